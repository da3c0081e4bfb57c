#include "BassTracker.h"

#include <algorithm>
#include <cmath>

#include "DetMath.h"

namespace kalmor::limiter {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kLowPassHz = 120.0;
constexpr double kEnvelopeMs = 50.0;
constexpr double kSustainReleaseMs = 20.0;
constexpr double kShortestPeriodHz = 150.0;
constexpr double kLongestPeriodHz = 20.0;
constexpr double kHysteresis = 0.05;      // of the bass envelope
constexpr double kWeakBass = 0.25;        // bass envelope below this share of the full one
constexpr double kHoldPerPeriod = 0.575;  // a little over half a cycle
constexpr int kStablePercent = 12;        // period drift still counted as the same note
constexpr int kDecayInterval = 8;
}  // namespace

void BassTracker::prepare(double fs, int lowerBound, int upperBound) {
    fs_ = fs > 0.0 ? fs : 48000.0;
    lowPass_ = onePole(fs_ / (2.0 * kPi * kLowPassHz));
    fullCoefficient_ = onePoleMs(kEnvelopeMs, fs_);
    lowAttack_ = fullCoefficient_;
    lowRelease_ = fullCoefficient_;
    l1_ = l2_ = 0.0;
    lowEnvelope_ = fullEnvelope_ = 0.0;
    armed_ = false;
    sinceCrossing_ = 0;
    shortestPeriod_ = static_cast<int>(fs_ / kShortestPeriodHz);
    longestPeriod_ = static_cast<int>(fs_ / kLongestPeriodHz);
    setBounds(lowerBound, upperBound);
    output_ = lower_;
    candidate_ = lower_;
    decayCounter_ = 0;
    decayInterval_ = kDecayInterval;
    stableCount_ = 0;
    lastPeriod_ = 0;
}

void BassTracker::setBounds(int lower, int upper) noexcept {
    lower_ = lower;
    upper_ = std::max(lower, upper);
}

void BassTracker::setSustain(double ms) noexcept {
    if (ms > kEnvelopeMs) {
        lowAttack_ = onePoleMs(ms, fs_);
        lowRelease_ = onePoleMs(kSustainReleaseMs, fs_);
    } else {
        lowAttack_ = fullCoefficient_;
        lowRelease_ = fullCoefficient_;
    }
}

void BassTracker::setStableCycles(int cycles) noexcept { stableRequirement_ = std::max(cycles, 0); }

int BassTracker::push(double x) noexcept {
    l1_ += (x - l1_) * lowPass_;
    l2_ += (l1_ - l2_) * lowPass_;
    const double b = l2_;

    const double lowLevel = std::fabs(b);
    lowEnvelope_ += (lowLevel - lowEnvelope_) * (lowLevel > lowEnvelope_ ? lowAttack_ : lowRelease_);
    fullEnvelope_ += (std::fabs(x) - fullEnvelope_) * fullCoefficient_;

    if (sinceCrossing_ <= longestPeriod_) ++sinceCrossing_;
    const double h = kHysteresis * lowEnvelope_;

    if (b < -h) {
        armed_ = true;
    } else if (armed_ && b > h) {
        armed_ = false;
        const int f = sinceCrossing_;
        if (f > longestPeriod_ || f < shortestPeriod_) {
            // Too fast to be bass, or the bass had already been given up: no usable period.
            stableCount_ = 0;
            lastPeriod_ = 0;
            candidate_ = lower_;
        } else {
            const int l = lastPeriod_;
            if (l >= 1 && std::abs(f - l) * 100 <= kStablePercent * l)
                ++stableCount_;
            else
                stableCount_ = 0;
            lastPeriod_ = f;
            const bool waiting = stableRequirement_ >= 1 && stableCount_ < stableRequirement_;
            candidate_ = waiting ? lower_ : static_cast<int>(kHoldPerPeriod * f);
        }
        sinceCrossing_ = 0;
    }

    if (sinceCrossing_ > longestPeriod_) {
        candidate_ = lower_;
        stableCount_ = 0;
        lastPeriod_ = 0;
    }

    int proposal;
    if (lowEnvelope_ < kWeakBass * fullEnvelope_) {
        candidate_ = lower_;
        proposal = std::min(lower_, upper_);
    } else {
        proposal = std::clamp(candidate_, lower_, upper_);
    }

    if (proposal >= output_) {
        output_ = proposal;
        decayCounter_ = 0;
    } else if (++decayCounter_ >= decayInterval_) {
        decayCounter_ = 0;
        --output_;
    }
    return output_;
}

}  // namespace kalmor::limiter
