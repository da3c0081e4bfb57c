#pragma once
// The one mapping from the plug-in's controls to the engine's complete settings
// record. prepare, stream reset and every block go through it, so the engine can
// never see two different translations of the same knob positions.

#include "limiter/Params.h"
#include "parameters/ParameterTable.h"

namespace sheerstone {

// The controls that shape the engine, already sanitised by the processor (a value
// that was not finite has been replaced by its parameter's default). Choices are
// kept as the raw parameter values; engineSettings rounds and clamps them.
struct ControlValues {
    double style = param::defaultOf(param::Id::style);      // 0 Clear, 1 Punch, 2 Dense
    double drive = param::defaultOf(param::Id::drive);      // dB
    double ceiling = param::defaultOf(param::Id::ceiling);  // dBTP
    double release = param::defaultOf(param::Id::release);  // %
    double attack = param::defaultOf(param::Id::attack);    // ms
    double punch = param::defaultOf(param::Id::punch);      // %
    double link = param::defaultOf(param::Id::link);        // %
    double curve = param::defaultOf(param::Id::curve);      // 0 Smooth, 1 Converter
    bool contain = param::defaultOf(param::Id::contain) > 0.5f;
    bool codecMarginAuto = param::defaultOf(param::Id::codecMarginAuto) > 0.5f;
    bool live = param::defaultOf(param::Id::quality) > 0.5f;
};

// Pure: every Params field is set explicitly, so the engine's own defaults never
// reach the plug-in's sound. ditherHeadroomDb lowers the ceiling only while
// processing blocks with a quantised output; it is 0 everywhere else.
kalmor::limiter::Params engineSettings(const ControlValues& values, double ditherHeadroomDb) noexcept;

// Halves away from zero, to 0.01 and to 0.1: the resolutions the knobs are applied at.
double roundTo2(double x) noexcept;
double roundTo1(double x) noexcept;

}  // namespace sheerstone
