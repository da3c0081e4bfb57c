#pragma once

#include <vector>

#include "FirKernels.h"

namespace kalmor::limiter {

// Fixed linear-phase low-pass that removes the band just below half the sample rate,
// where a limited signal builds its largest inter-sample peaks, and leaves the audible
// band flat. Tables exist for 44100 and 48000 Hz only; at any other rate the filter is
// disabled and reports no latency. The latency belongs to the rate, not to the enable
// flag, so the engine's total latency does not change when the filter is switched off.
class Containment {
public:
    void prepare(double fs, bool enable);
    void reset() noexcept;

    // One sample through the filter; only called while enabled().
    double process(double x) noexcept;

    int latency() const noexcept { return latency_; }
    bool enabled() const noexcept { return enabled_; }

private:
    struct Dispatch;
    friend struct Dispatch;
    double run(double x) noexcept;  // process's body, built once per instruction set

    // The last L inputs, newest first and oldest first, each stored twice so both
    // windows of the folded dot product are contiguous.
    std::vector<double> ring_;
    std::vector<double> reversed_;
    fir::Head head_;
    const double* coefficients_ = nullptr;  // newest sample first; null when disabled
    int taps_ = 0;
    int length_ = 1;
    int position_ = 0;
    int latency_ = 0;
    bool enabled_ = false;
};

}  // namespace kalmor::limiter
