/*
 * Keeps the largest detector estimate of a mono fold-down of the input. Each block's channels are
 * averaged into a half-sum and fed to the detector in runs of at most 256 samples, with the
 * running maximum carried across runs and calls. Both getters read that one maximum in dB.
 */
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
    // Only the largest estimate counts, so the detector takes the block in runs and
    // reports just that.
    constexpr int kChunk = 256;
    double folded[kChunk];
    for (int at = 0; at < numSamples; at += kChunk) {
        const int n = numSamples - at < kChunk ? numSamples - at : kChunk;
        for (int i = 0; i < n; ++i) {
            const double l = left != nullptr ? sanitise(static_cast<double>(left[at + i])) : 0.0;
            double m = l;
            if (numChannels >= 2) {
                const double r = right != nullptr ? sanitise(static_cast<double>(right[at + i])) : 0.0;
                // Only the first two channels are averaged: full scale in both gives 1.0, in one
                // alone 0.5.
                m = (l + r) * 0.5;
            }
            folded[i] = m;
        }
        // Passing maximum_ in carries the largest value across runs and blocks until reset().
        maximum_ = detector_.pushRunLargest(folded, n, maximum_);
    }
}

double FoldDownPeak::maxDbTPHalfSum() const noexcept { return gainToDb(maximum_); }

// The pan-sum figure is the half-sum peak scaled by sqrt2, so it reads about 3.01 dB higher.
double FoldDownPeak::maxDbTPPanSum() const noexcept { return gainToDb(maximum_ * kSqrt2); }

}  // namespace kalmor::limiter
