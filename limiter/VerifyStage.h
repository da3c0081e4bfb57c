#pragma once

#include <cstdint>

#include "Annex2Coefficients.h"
#include "BoxStack.h"
#include "DelayLine.h"
#include "MinHold.h"
#include "TruePeakDetector.h"

namespace kalmor::limiter {

// The last stage of the true-peak chain. The cores work from true-peak estimates of
// their input; the filters after them and the crossfade of two cores can still
// overshoot a little. This stage measures its own input again, with the engine's 8x
// detector and with the BS.1770-4 Annex 2 interpolator, and applies a short, linked,
// look-ahead gain that keeps both measures under the ceiling. Its time constants are
// short (0.5 ms smoothing, 1 ms hold, about 10 ms release; never fewer samples than at
// 44.1 kHz), so on well-limited material it passes the signal through untouched, only
// delayed.
class VerifyStage {
public:
    // Linear ceiling for a sample index of the stage's own count (samples since reset).
    using CeilingAt = double (*)(const void* context, std::int64_t index) noexcept;

    void prepare(double fs);
    void reset() noexcept;

    // One stereo sample in place. Until prepare() the samples pass untouched.
    void process(double& left, double& right, CeilingAt ceilingAt, const void* context) noexcept;

    // process() for each pair of a run in turn, with the same results; the detectors
    // take the run in one pass, which only a stage that feeds nothing back can do.
    void processRun(double* left, double* right, int count, CeilingAt ceilingAt, const void* context) noexcept;

    // Detector latency plus the smoothing support minus one: 73 samples at 48 kHz.
    int latency() const noexcept { return support_ > 0 ? TruePeakDetector::kLatency + support_ - 1 : 0; }

private:
    struct Dispatch;
    friend struct Dispatch;
    // process's body, built once per instruction set.
    void run(double& left, double& right, CeilingAt ceilingAt, const void* context) noexcept;
    static constexpr int kChunk = 64;
    void runChunk(double* left, double* right, int count, CeilingAt ceilingAt, const void* context) noexcept;
    // The ceiling of the sample leaving the detectors after `pushes` pushes since reset,
    // never negative (a ceiling that is no level silences rather than passes).
    static double ceilingOf(std::int64_t pushes, CeilingAt ceilingAt, const void* context) noexcept;
    // The gain one pair asks for, from its estimates (0 until both are ready), the
    // Annex 2 peaks and the ceiling of the sample they belong to.
    double requestFor(double xl, double xr, double estimateLeft, double estimateRight, double ceiling) noexcept;
    // Smooths a run's requests and applies them to its delayed pairs.
    void applyRun(const double* xl, const double* xr, const double* requests, int count, double* left,
                  double* right) noexcept;

    static constexpr int kMinSmoothing = 22;  // samples: half a millisecond at 44.1 kHz
    static constexpr int kMinHold = 44;       // samples: a millisecond at 44.1 kHz
    static constexpr int kPeakRing = 128;     // must exceed the detector latency plus the Annex 2 delay
    // The share of its own reduction each request adds to it. A gain that dips to
    // answer an over is not constant across the hundred or so samples the 8x
    // interpolation reads around the peak, and the audio times a moving gain reads
    // higher than the gain times the audio's reading, by an amount that grows with the
    // depth of the dip: measured at most 4.7 % of the reduction (naive squares at
    // 11.025 kHz in live quality, harmonics up to half the rate, 1.75 dB over at this
    // stage), about 0.2 % on music at 44.1 kHz. 1/16 covers that, so the output as the
    // meters read it stays under the ceiling, and costs nothing where the stage is idle.
    static constexpr double kMovementShare = 0.0625;
    static constexpr double kRelease = 0.002;      // share of the distance to unity per sample
    static constexpr double kReleaseNudge = 1e-9;  // lets the release reach unity exactly

    double smoothGain(MinHold& hold, double& state, BoxStack& smoother, double request) noexcept;

    TruePeakDetector detectorLeft_;
    TruePeakDetector detectorRight_;
    DelayLine audioLeft_;  // detector latency + smoothing support - 1
    DelayLine audioRight_;
    DelayLine request_;  // smoothing support - 1, filled with 1
    MinHold hold_;
    BoxStack smoother_;
    double historyLeft_[2 * kAnnex2Taps] = {};  // stored twice so a phase never wraps
    double historyRight_[2 * kAnnex2Taps] = {};
    int position_ = 0;
    double peaks_[kPeakRing] = {};  // Annex 2 inter-sample peak on either side of each sample
    int mode_ = 1;                  // 1: four phases, 2: two phases, 0: no Annex 2 check
    std::int64_t counter_ = 0;
    double gain_ = 1.0;
    int support_ = 0;      // K
    int holdSamples_ = 0;  // H
};

}  // namespace kalmor::limiter
