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

    // Up to kMaxInStep paths at once, each exactly as its own process() call: paths[i]
    // takes in[i] and threshold[i], writes out[i] and adds to energy[i]. The paths go
    // through each step side by side, so their long chains of dependent operations
    // overlap instead of running one after the other.
    // Where sharesFirst[i] is true (sharesFirst may be null), path i takes the
    // oversampled input of path 0 instead of running its own interpolators: the caller
    // promises in[i] equals in[0] and that path i's interpolators would give what path
    // 0's give (see adoptInterpolators). Path i's own interpolators are then left as
    // they are.
    // Where firstOversampled is given, it holds path 0's oversampled input for this
    // step, from upsampleRun, and path 0's interpolators are not run again.
    static constexpr int kMaxInStep = 3;
    static void processInStep(ClipPath* const* paths, int count, const double (*in)[2], const double* threshold,
                              double link, const ClipCurve& curve, double (*out)[2], double* energy,
                              const bool* sharesFirst = nullptr,
                              const double (*firstOversampled)[4] = nullptr) noexcept;

    // The oversampling of the next `count` steps ahead of them, with the same values:
    // sub[i] is what step i's interpolators give for in[i]. The oversampling depends on
    // the input alone, and a run of it at once is far cheaper than one step at a time
    // (kMaxRun at a time); the steps then take sub[i] as firstOversampled.
    static constexpr int kMaxRun = 64;
    void upsampleRun(const double (*in)[2], int count, double (*sub)[2][4]) noexcept;

    // Takes over the interpolator state of `other`, which has been fed the same input.
    void adoptInterpolators(const ClipPath& other) noexcept {
        up1_ = other.up1_;
        up2_ = other.up2_;
    }
    // Consecutive samples of zero residual after which every window of the decimators
    // and the band filter holds only zeros: the sample the decimators are held back,
    // both decimators' windows (the 4x-rate one takes two pairs a sample) and the band
    // filter.
    static constexpr int kDecimatorMemory = 1 + 18 / 2 + 88 + kClipBandTaps;
    // Consecutive pushes after which the interpolators' outputs depend on nothing older:
    // the first stage's window plus the second's, counted in input samples.
    static constexpr int kInterpolatorMemory = 88 + 18 / 2;
    // Consecutive process() calls after which nothing in the path depends on anything
    // older, whatever its state before: the interpolators, the anti-aliasing's previous
    // sub-sample, the sample the decimators are held back, both decimators' windows
    // (the 4x-rate one takes two pairs a sample) and the band filter.
    static constexpr int kMemory = kInterpolatorMemory + 1 + kDecimatorMemory;

    int latency() const noexcept { return latency_; }

private:
    struct Dispatch;
    friend struct Dispatch;
    // processInStep's body, built once per instruction set.
    static void run(ClipPath* const* paths, int count, const double (*in)[2], const double* threshold, double link,
                    const ClipCurve& curve, double (*out)[2], double* energy, const bool* sharesFirst,
                    const double (*firstOversampled)[4]) noexcept;
    // upsampleRun's body, built once per instruction set.
    void upsampleChunk(const double (*in)[2], int count, double (*sub)[2][4]) noexcept;
    // The three steps of one sample: 4x oversampling, the clip of sub-sample j, and the
    // decimation of the residual.
    void upsample(const double in[2], double sub[2][4]) noexcept;
    void clipSubSample(int j, const double sub[2][4], double t, double link, const ClipCurve& curve,
                       double residual[2][4], double& energy) noexcept;
    // The four clips of a sample at once where nothing reaches the knee: true when no
    // sub-sample of either channel does, nor the last one before them, and no mean is
    // left from it; every residual is then +0 and the segments only move on (as the four
    // clipSubSample calls would leave them). False, with nothing changed, otherwise.
    bool clipBelowKnee(const double sub[2][4], double t, double kneeStart, double residual[2][4],
                       double& energy) noexcept;
    void decimate(const double residual[2][4], double out[2]) noexcept;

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
    // Samples in a row whose residuals were all +0, counted up to kDecimatorMemory + 1.
    // Past kDecimatorMemory the decimators and the band filter hold only zeros and give
    // +0 for more of them, so they are left as they are (pushing zeros into windows of
    // zeros changes nothing but where their rings start).
    int resting_ = 0;
    // The decimators run one sub-sample late: the last three residual sub-samples of
    // the previous sample and its second 2x value wait here for the next call.
    std::array<std::array<double, 3>, 2> pendingResidual_{};
    std::array<double, 2> pendingHalf_{};
};

}  // namespace kalmor::limiter
