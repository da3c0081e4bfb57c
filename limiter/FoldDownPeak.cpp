#include "FoldDownPeak.h"

#include "DetMath.h"

namespace kalmor::limiter {

void FoldDownPeak::prepare(double) { reset(); }

void FoldDownPeak::reset() noexcept {
    detector_.reset();
    maximum_ = 0.0;
}

void FoldDownPeak::process(const float* const* channels, int numChannels, int numSamples) noexcept {
    if (channels == nullptr || numChannels < 1 || numSamples < 1) return;
    const float* left = channels[0];
    const float* right = numChannels >= 2 ? channels[1] : nullptr;
    for (int i = 0; i < numSamples; ++i) {
        const double l = left != nullptr ? sanitise(static_cast<double>(left[i])) : 0.0;
        double m = l;
        if (numChannels >= 2) {
            const double r = right != nullptr ? sanitise(static_cast<double>(right[i])) : 0.0;
            m = (l + r) * 0.5;
        }
        double peak = 0.0;
        if (detector_.push(m, peak) && peak > maximum_) maximum_ = peak;
    }
}

double FoldDownPeak::maxDbTPHalfSum() const noexcept { return gainToDb(maximum_); }

double FoldDownPeak::maxDbTPPanSum() const noexcept { return gainToDb(maximum_ * kSqrt2); }

}  // namespace kalmor::limiter
