#pragma once

namespace kalmor::limiter {

// The clip stage's soft clip, in units of the threshold: unity up to the knee start
// 1 - k, a quadratic knee, and hard limiting at 1 beyond 1 + k. It is described by
// its residual (the clipped value minus the input), because the clip path outputs
// what clipping removes, and by that residual's antiderivative, which the path uses
// for first-order anti-aliasing.
class ClipCurve {
public:
    static constexpr double kMinKnee = 0.005;
    static constexpr double kMaxKnee = 0.5;

    ClipCurve() noexcept { setKnee(0.35); }

    void setKnee(double k) noexcept;
    double knee() const noexcept { return knee_; }
    double kneeStart() const noexcept { return kneeStart_; }
    double kneeEnd() const noexcept { return kneeEnd_; }

    // Clipped value minus x: 0 below the knee, -(a - (1 - k))^2 / (4k) in it, 1 - a beyond (for a = |x|, odd in x).
    double residual(double x) const noexcept;
    // The antiderivative of residual() that is 0 below the knee (even in x).
    double residualAntiderivative(double x) const noexcept;
    // Mean of the residual over the segment from a to b.
    double segmentMean(double a, double b) const noexcept;

private:
    double knee_ = 0.35;
    double kneeStart_ = 0.65;
    double kneeEnd_ = 1.35;
};

}  // namespace kalmor::limiter
