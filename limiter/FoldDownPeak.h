#pragma once

#include "TruePeakDetector.h"

namespace kalmor::limiter {

// True peak of the mono fold-down of a stereo pair, measured with the engine's
// own detector: what a listener on a mono device gets. Keeps the running maximum
// since the last reset. The detector answers 50 samples late, so a caller ending
// a measurement feeds some zeros to let the last samples count.
class FoldDownPeak {
public:
    void prepare(double fs);
    void reset() noexcept;

    // Uses the first two channels; with one channel the fold-down is that channel.
    // A null channel pointer counts as silence.
    void process(const float* const* channels, int numChannels, int numSamples) noexcept;

    // The half-sum folds each channel in at -6 dB; the pan-sum (x sqrt 2) at -3 dB.
    double maxLinear() const noexcept { return maximum_; }
    double maxLinearPanSum() const noexcept { return maximum_ * kSqrt2; }
    double maxDbTPHalfSum() const noexcept;  // kSilenceDb when the maximum is 0
    double maxDbTPPanSum() const noexcept;

private:
    static constexpr double kSqrt2 = 1.4142135623730951;

    TruePeakDetector detector_;
    double maximum_ = 0.0;
};

}  // namespace kalmor::limiter
