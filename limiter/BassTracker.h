#pragma once

namespace kalmor::limiter {

// Follows the period of the bass in the mid signal and proposes a hold for the limiter
// cores of a little over half that period, so that the gain does not ripple with each
// low-frequency cycle. Periods are measured between upward zero crossings of a 120 Hz
// low-passed copy, with hysteresis relative to the bass envelope so that ripple riding
// on the bass does not count as a crossing. A longer proposal is taken at once; a
// shorter one is approached one sample per 8 calls, so the hold never collapses
// abruptly when the bass stops.
class BassTracker {
public:
    void prepare(double fs, int lowerBound, int upperBound);
    void setBounds(int lower, int upper) noexcept;
    // Longer than 50 ms: the bass envelope rises with this time and falls in 20 ms.
    void setSustain(double ms) noexcept;
    void setStableCycles(int cycles) noexcept;

    // One sample of the mid signal, (left + right) / 2; returns the proposed hold in samples.
    int push(double x) noexcept;

    int stableCount() const noexcept { return stableCount_; }
    int lastPeriod() const noexcept { return lastPeriod_; }
    // The period has repeated within 12 % for at least the required number of cycles.
    bool stable() const noexcept {
        return stableRequirement_ >= 1 && stableCount_ >= stableRequirement_ && lastPeriod_ >= 1;
    }

private:
    double fs_ = 48000.0;
    double lowPass_ = 1.0;
    double fullCoefficient_ = 1.0;
    double lowAttack_ = 1.0;
    double lowRelease_ = 1.0;
    double l1_ = 0.0;
    double l2_ = 0.0;
    double lowEnvelope_ = 0.0;
    double fullEnvelope_ = 0.0;
    bool armed_ = false;
    int sinceCrossing_ = 0;
    int shortestPeriod_ = 1;
    int longestPeriod_ = 1;
    int lower_ = 0;
    int upper_ = 0;
    int output_ = 0;
    int candidate_ = 0;
    int decayCounter_ = 0;
    int decayInterval_ = 8;
    int stableRequirement_ = 0;
    int stableCount_ = 0;
    int lastPeriod_ = 0;
};

}  // namespace kalmor::limiter
