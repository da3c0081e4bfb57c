#pragma once
// The one mapping from the plug-in's controls to the engine's complete settings
// record. prepare, stream reset and every block go through it, so the engine can
// never see two different translations of the same knob positions.

#include "limiter/Params.h"

namespace sheerstone {

// The controls that shape the engine, already sanitised by the processor (a value
// that was not finite has been replaced by its parameter's default). Choices are
// kept as the raw parameter values; engineSettings rounds and clamps them.
struct ControlValues {
    double style = 1.0;   // 0 Clear, 1 Punch, 2 Dense
    double drive = 0.0;   // dB
    double ceiling = -1.0;  // dBTP
    double release = 50.0;  // %
    double attack = 0.3;    // ms
    double punch = 50.0;    // %
    double link = 75.0;     // %
    double curve = 1.0;     // 0 Smooth, 1 Converter
    bool contain = true;
    bool codecMarginAuto = false;
    bool live = false;
};

// Pure: every Params field is set explicitly, so the engine's own defaults never
// reach the plug-in's sound. ditherHeadroomDb lowers the ceiling only while
// processing blocks with a quantised output; it is 0 everywhere else.
kalmor::limiter::Params engineSettings(const ControlValues& values, double ditherHeadroomDb) noexcept;

// Halves away from zero, to 0.01 and to 0.1: the resolutions the knobs are applied at.
double roundTo2(double x) noexcept;
double roundTo1(double x) noexcept;

}  // namespace sheerstone
