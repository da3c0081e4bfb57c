#include "ClipCurve.h"

#include <cmath>

namespace kalmor::limiter {

namespace {
// Below this segment width the difference quotient of the antiderivative loses more
// to cancellation than the midpoint value is off by.
constexpr double kMinSegment = 1e-7;
}  // namespace

void ClipCurve::setKnee(double k) noexcept {
    // Written so that a NaN knee falls to the smallest one instead of poisoning the curve.
    knee_ = k > kMinKnee ? (k < kMaxKnee ? k : kMaxKnee) : kMinKnee;
    kneeStart_ = 1.0 - knee_;
    kneeEnd_ = 1.0 + knee_;
}

double ClipCurve::residual(double x) const noexcept {
    const double s = x < 0.0 ? -1.0 : 1.0;
    const double a = std::fabs(x);
    if (a <= kneeStart_) return 0.0;
    if (a >= kneeEnd_) return s * (1.0 - a);
    const double d = a - kneeStart_;
    return -s * (d * d) / (4.0 * knee_);
}

double ClipCurve::residualAntiderivative(double x) const noexcept {
    const double a = std::fabs(x);
    if (a <= kneeStart_) return 0.0;
    if (a < kneeEnd_) {
        const double d = a - kneeStart_;
        return -(d * d * d) / (12.0 * knee_);
    }
    return 0.5 * kneeEnd_ * kneeEnd_ - (2.0 / 3.0) * knee_ * knee_ - kneeEnd_ + a - 0.5 * a * a;
}

double ClipCurve::segmentMean(double a, double b) const noexcept {
    if (std::fabs(a) <= kneeStart_ && std::fabs(b) <= kneeStart_) return 0.0;
    // Entirely in a hard-limited region the residual is linear: its mean is its midpoint value.
    if (a >= kneeEnd_ && b >= kneeEnd_) return 1.0 - (a + b) / 2.0;
    if (a <= -kneeEnd_ && b <= -kneeEnd_) return -1.0 - (a + b) / 2.0;
    if (std::fabs(b - a) >= kMinSegment) return (residualAntiderivative(b) - residualAntiderivative(a)) / (b - a);
    return residual((a + b) / 2.0);
}

}  // namespace kalmor::limiter
