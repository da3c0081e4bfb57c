#pragma once

#include <array>

#include "ClipBandTable.h"
#include "ClipCurve.h"
#include "FirKernels.h"
#include "HalfbandDown.h"
#include "HalfbandUp.h"

namespace kalmor::limiter {

// The residual of a soft clip for a stereo pair: what clipping at the threshold
// removes, band-limited and delayed by a fixed 154 samples. The pair is oversampled
// by 4, clipped with first-order antiderivative anti-aliasing, optionally linked so
// both channels lose the same fraction, decimated and closed by the 115-tap band
// filter. Only the residual leaves, so the caller decides how much of it to apply.
class ClipPath {
public:
    // Builds the filters of both channels; call once before reset().
    void init();
    // Clears every ring and state; the previous thresholds become `threshold`.
    void reset(double threshold) noexcept;

    // One stereo sample: writes each channel's band-limited residual, delayed by the
    // latency, and adds the squares of the residual sub-samples of both channels to energy.
    void process(const double in[2], double threshold, double link, const ClipCurve& curve, double out[2],
                 double& energy) noexcept;

    int latency() const noexcept { return latency_; }

private:
    struct Dispatch;
    friend struct Dispatch;
    // process's body, built once per instruction set.
    void run(const double in[2], double threshold, double link, const ClipCurve& curve, double out[2],
             double& energy) noexcept;

    // 115-tap symmetric FIR: 57 folded pairs and the centre tap.
    struct BandFilter {
        fir::FirHistory<kClipBandTaps> history;
        void reset() noexcept { history.reset(); }
        double push(double z) noexcept;
    };

    // Anti-aliasing state of one channel: the previous normalised input, sub-sample
    // value, segment mean and threshold.
    struct Segment {
        double normalised = 0.0;
        double value = 0.0;
        double mean = 0.0;
        double threshold = 1.0;
    };

    std::array<HalfbandUp<88>, 2> up1_{};
    std::array<HalfbandUp<18>, 2> up2_{};
    std::array<HalfbandDown<18>, 2> down1_{};
    std::array<HalfbandDown<88>, 2> down2_{};
    std::array<BandFilter, 2> band_{};
    int latency_ = 0;
    std::array<Segment, 2> segment_{};
    // The decimators run one sub-sample late: the last three residual sub-samples of
    // the previous sample and its second 2x value wait here for the next call.
    std::array<std::array<double, 3>, 2> pendingResidual_{};
    std::array<double, 2> pendingHalf_{};
};

}  // namespace kalmor::limiter
