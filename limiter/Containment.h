#pragma once

#include <vector>

#include "FirKernels.h"

namespace kalmor::limiter {

// Fixed linear-phase low-pass that removes the band just below half the sample rate,
// where a limited signal builds its largest inter-sample peaks and where the true-peak
// detectors' 8x interpolation stops being exact (above about 0.46 of the rate), and
// leaves the audible band flat. 44100 Hz has its own table; every other rate takes the
// 48 kHz design, whose edges scale with the rate (flat to 0.43, -3 dB at 0.45, 60 dB
// down from 0.494 of it). Below 44.1 kHz music fills the band up to half the rate and
// above 48 kHz synthetic edges (squares, steps) do, so no rate goes without it. The
// latency belongs to the rate, not to the enable flag, so the engine's total latency
// does not change when the filter is switched off.
class Containment {
public:
    void prepare(double fs, bool enable);
    void reset() noexcept;

    static constexpr int kMaxRun = 64;

    // `count` consecutive samples through the filter, in place, kMaxRun at a time; only
    // called while enabled(). Each output is the same bits as one sample at a time.
    void processRun(double* x, int count) noexcept;
    // One sample through the filter; only called while enabled().
    double process(double x) noexcept {
        processRun(&x, 1);
        return x;
    }

    int latency() const noexcept { return latency_; }
    bool enabled() const noexcept { return enabled_; }

private:
    struct Dispatch;
    friend struct Dispatch;
    // processRun's body for a table of Taps taps, built once per instruction set.
    template <int Taps>
    void run(double* x, int count) noexcept;

    // The last taps - 1 inputs, oldest first, then room for a run padded to whole groups
    // of four: one plain array, so a run's outputs come from fir::foldedDotRun.
    std::vector<double> line_;
    const double* coefficients_ = nullptr;  // newest sample first; null when disabled
    int taps_ = 0;
    int latency_ = 0;
    bool enabled_ = false;
};

}  // namespace kalmor::limiter
