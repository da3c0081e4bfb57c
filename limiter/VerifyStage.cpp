#include "VerifyStage.h"

#include <algorithm>
#include <cmath>

#include "DetMath.h"

namespace kalmor::limiter {

void VerifyStage::prepare(double fs) {
    mode_ = fs < 96000.0 ? 1 : (fs < 192000.0 ? 2 : 0);
    // The gain multiplies the audio after the last check, so its own movement must stay
    // slow beside the sample rate: a dip a few samples wide spreads the signal into the
    // top of the band, where the detectors cannot follow it. Below 44.1 kHz half a
    // millisecond is only a few samples, so smoothing and hold never get shorter, in
    // samples, than they are at 44.1 kHz.
    const std::int64_t smoothing = std::max<std::int64_t>(msToSamples(0.5, fs), kMinSmoothing);
    const int a = static_cast<int>(smoothing);
    smoother_.prepare(a, 2, kBoxRatios2);
    support_ = smoother_.support();
    holdSamples_ = static_cast<int>(std::max<std::int64_t>(msToSamples(1.0, fs), kMinHold));

    const int detector = TruePeakDetector::kLatency;
    audioLeft_.prepare(detector + support_ - 1, detector + support_ - 1, 0.0);
    audioRight_.prepare(detector + support_ - 1, detector + support_ - 1, 0.0);
    request_.prepare(support_ - 1, support_ - 1, 1.0);
    hold_.prepare(support_ + holdSamples_ + 2);
    reset();
}

void VerifyStage::reset() noexcept {
    detectorLeft_.reset();
    detectorRight_.reset();
    audioLeft_.reset(0.0);
    audioRight_.reset(0.0);
    request_.reset(1.0);
    hold_.reset();
    smoother_.reset(1.0);
    gain_ = 1.0;
    for (double& v : historyLeft_) v = 0.0;
    for (double& v : historyRight_) v = 0.0;
    for (double& v : peaks_) v = 0.0;
    position_ = 0;
    counter_ = 0;
}

KALMOR_INLINE double VerifyStage::smoothGain(MinHold& hold, double& state, BoxStack& smoother,
                                             double request) noexcept {
    // The hold keeps the lowest request for the whole smoothing span plus the hold
    // time, so the smoothed gain is already down when the overshooting sample leaves.
    const double held = hold.push(request, support_ + holdSamples_);
    if (held < state) {
        state = held;
    } else {
        const double released = state + (1.0 - state) * kRelease + kReleaseNudge;
        state = held < released ? held : released;
    }
    const double g = smoother.process(state);
    return g > 0.0 ? g : 0.0;
}

KALMOR_INLINE void VerifyStage::run(double& left, double& right, CeilingAt ceilingAt, const void* context) noexcept {
    // Anything not finite would stay in the detectors' rings for good.
    const double xl = std::isfinite(left) ? left : 0.0;
    const double xr = std::isfinite(right) ? right : 0.0;

    const double x[2] = {xl, xr};
    double estimate[2] = {0.0, 0.0};
    bool ready[2];
    TruePeakDetector::pushInStep(detectorLeft_, detectorRight_, x, estimate, ready);
    const bool both = ready[0] && ready[1];
    const double request =
        requestFor(xl, xr, both ? estimate[0] : 0.0, both ? estimate[1] : 0.0, ceilingOf(counter_, ceilingAt, context));
    applyRun(&xl, &xr, &request, 1, &left, &right);
}

double VerifyStage::ceilingOf(std::int64_t pushes, CeilingAt ceilingAt, const void* context) noexcept {
    const std::int64_t m = pushes - TruePeakDetector::kLatency;
    if (m < 0) return 1.0;  // nothing leaves the detectors yet
    const double c = ceilingAt != nullptr ? ceilingAt(context, m) : 1.0;
    return c > 0.0 ? c : 0.0;
}

KALMOR_INLINE void VerifyStage::runChunk(double* left, double* right, int count, CeilingAt ceilingAt,
                                         const void* context) noexcept {
    double xl[kChunk] = {}, xr[kChunk] = {};
    double estimateLeft[kChunk], estimateRight[kChunk];
    bool readyLeft[kChunk], readyRight[kChunk];
    double ceilings[kChunk] = {};
    for (int i = 0; i < count; ++i) {
        xl[i] = std::isfinite(left[i]) ? left[i] : 0.0;
        xr[i] = std::isfinite(right[i]) ? right[i] : 0.0;
        ceilings[i] = ceilingOf(counter_ + i, ceilingAt, context);
    }
    // An estimate at or under its sample's ceiling asks for nothing, whatever its
    // exact value, so the detectors only refine those that may pass it.
    detectorLeft_.pushRunCapped(xl, count, ceilings, estimateLeft, readyLeft);
    detectorRight_.pushRunCapped(xr, count, ceilings, estimateRight, readyRight);
    double requests[kChunk];
    for (int i = 0; i < count; ++i) {
        const bool both = readyLeft[i] && readyRight[i];
        requests[i] =
            requestFor(xl[i], xr[i], both ? estimateLeft[i] : 0.0, both ? estimateRight[i] : 0.0, ceilings[i]);
    }
    applyRun(xl, xr, requests, count, left, right);
}

KALMOR_INLINE double VerifyStage::requestFor(double xl, double xr, double estimateLeft, double estimateRight,
                                             double ceiling) noexcept {
    double f = 0.0;
    if (mode_ != 0) {
        position_ = (position_ == 0 ? kAnnex2Taps : position_) - 1;
        historyLeft_[position_] = historyLeft_[position_ + kAnnex2Taps] = xl;
        historyRight_[position_] = historyRight_[position_ + kAnnex2Taps] = xr;
        // All four phases cost one pass of vector lanes; at 2x only every other one counts.
        double yl[4], yr[4];
        annex2InterpolateAll(historyLeft_ + position_, yl);
        annex2InterpolateAll(historyRight_ + position_, yr);
        const int step = mode_ == 1 ? 1 : 2;
        for (int phase = 0; phase < 4; phase += step) {
            const double l = std::fabs(yl[phase]);
            const double r = std::fabs(yr[phase]);
            if (l > f) f = l;
            if (r > f) f = r;
        }
    }

    // The interpolated points lie between the samples six and five back; each
    // sample's entry ends as the larger of the peaks on its two sides.
    const std::int64_t n = counter_++;
    double& earlier = peaks_[(n - 6) & (kPeakRing - 1)];
    if (f > earlier) earlier = f;
    peaks_[(n - 5) & (kPeakRing - 1)] = f;

    // The sample leaving the detector delay and its request.
    const std::int64_t m = n - TruePeakDetector::kLatency;
    double request = 1.0;
    if (m >= 0) {
        double t = estimateLeft > estimateRight ? estimateLeft : estimateRight;
        const double o = peaks_[m & (kPeakRing - 1)];
        if (o > t) t = o;
        if (ceiling < t) {
            // Asked for a little more than the over, in proportion to it (to first order
            // 1/16 more in dB): the gain that answers it moves across the samples the
            // meters' interpolation spans, and moving gain times audio reads above the
            // gain times the audio's reading (see kMovementShare).
            const double fit = ceiling / t;
            request = fit * (1.0 - kMovementShare * (1.0 - fit));
        }
    }
    return request;
}

KALMOR_INLINE void VerifyStage::applyRun(const double* xl, const double* xr, const double* requests, int count,
                                         double* left, double* right) noexcept {
    // The delays take the whole run in block copies; the smoothing goes sample by sample.
    double alignedLeft[kChunk], alignedRight[kChunk], delayedRequests[kChunk];
    audioLeft_.pushRun(xl, count, alignedLeft);
    audioRight_.pushRun(xr, count, alignedRight);
    request_.pushRun(requests, count, delayedRequests);
    for (int i = 0; i < count; ++i) {
        // Both channels receive the same request, so the stage is linked: one hold,
        // smoother and request delay serve both.
        const double g = smoothGain(hold_, gain_, smoother_, requests[i]);
        const double r = delayedRequests[i];
        const double applied = r < g ? r : g;
        left[i] = alignedLeft[i] * applied;
        right[i] = alignedRight[i] * applied;
    }
}

struct VerifyStage::Dispatch {
    KALMOR_TARGET_AVX2 static void avx2Run(VerifyStage& v, double* left, double* right, int count, CeilingAt ceilingAt,
                                           const void* context) noexcept {
        v.runChunk(left, right, count, ceilingAt, context);
    }
    static void baselineRun(VerifyStage& v, double* left, double* right, int count, CeilingAt ceilingAt,
                            const void* context) noexcept {
        v.runChunk(left, right, count, ceilingAt, context);
    }
    KALMOR_TARGET_AVX2 static void avx2(VerifyStage& v, double& left, double& right, CeilingAt ceilingAt,
                                        const void* context) noexcept {
        v.run(left, right, ceilingAt, context);
    }
    static void baseline(VerifyStage& v, double& left, double& right, CeilingAt ceilingAt,
                         const void* context) noexcept {
        v.run(left, right, ceilingAt, context);
    }
};

void VerifyStage::process(double& left, double& right, CeilingAt ceilingAt, const void* context) noexcept {
    if (support_ < 1) return;
    if (fir::avx2Enabled())
        Dispatch::avx2(*this, left, right, ceilingAt, context);
    else
        Dispatch::baseline(*this, left, right, ceilingAt, context);
}

void VerifyStage::processRun(double* left, double* right, int count, CeilingAt ceilingAt,
                             const void* context) noexcept {
    if (support_ < 1) return;
    const bool avx2 = fir::avx2Enabled();
    for (int at = 0; at < count; at += kChunk) {
        const int n = count - at < kChunk ? count - at : kChunk;
        if (avx2)
            Dispatch::avx2Run(*this, left + at, right + at, n, ceilingAt, context);
        else
            Dispatch::baselineRun(*this, left + at, right + at, n, ceilingAt, context);
    }
}

}  // namespace kalmor::limiter
