#include "ClipPath.h"

#include <cmath>
#include <cstring>

#include "HalfbandTables.h"

namespace kalmor::limiter {

namespace {
// Below this magnitude a sub-sample's ratio of residual to value is meaningless.
constexpr double kRatioFloor = 1e-12;
// Guards the division by the threshold against zero and NaN.
constexpr double kMinThreshold = 1e-9;
}  // namespace

KALMOR_INLINE double ClipPath::BandFilter::push(double z) noexcept {
    history.push(z);
    // The residual is exactly zero whenever nothing clips; a window of zeros gives +0.0.
    if (history.silent()) return 0.0;
    constexpr int kPairs = kClipBandTaps / 2;
    static_assert(kClipBandTaps % 2 == 1, "the band filter has a centre tap");
    return history.foldedDot(kClipBand.data()) + kClipBand[kPairs] * history.newest()[kPairs];
}

void ClipPath::init() {
    for (int c = 0; c < 2; ++c) {
        up1_[static_cast<std::size_t>(c)] = HalfbandUp<88>(kHalfbandPhase1, kHalfbandCentre1);
        up2_[static_cast<std::size_t>(c)] = HalfbandUp<18>(kHalfbandPhase2, kHalfbandCentre2);
        down1_[static_cast<std::size_t>(c)] = HalfbandDown<18>(kHalfbandPhase2, kHalfbandCentre2);
        down2_[static_cast<std::size_t>(c)] = HalfbandDown<88>(kHalfbandPhase1, kHalfbandCentre1);
    }
    // The 4x-rate interpolator and decimator pair ((2 x 8 + 2) / 2 input samples), the
    // 2x-rate pair (2 x 43), half the band filter, and two samples for the sub-sample
    // lateness of the anti-aliasing together with the decimator input held back a call.
    latency_ = (2 * kHalfbandCentre2 + 2) / 2 + 2 * kHalfbandCentre1 + (kClipBandTaps - 1) / 2 + 2;
    reset(1.0);
}

void ClipPath::reset(double threshold) noexcept {
    const double t = threshold > kMinThreshold ? threshold : kMinThreshold;
    for (int c = 0; c < 2; ++c) {
        const auto i = static_cast<std::size_t>(c);
        up1_[i].reset();
        up2_[i].reset();
        down1_[i].reset();
        down2_[i].reset();
        band_[i].reset();
        segment_[i] = Segment{0.0, 0.0, 0.0, t};
        pendingResidual_[i].fill(0.0);
        pendingHalf_[i] = 0.0;
    }
    resting_ = kDecimatorMemory + 1;
}

KALMOR_INLINE void ClipPath::upsample(const double in[2], double sub[2][4]) noexcept {
    for (int c = 0; c < 2; ++c) {
        const auto i = static_cast<std::size_t>(c);
        double a = 0.0, b = 0.0;
        up1_[i].push(in[c], a, b);
        up2_[i].push(a, sub[c][0], sub[c][1]);
        up2_[i].push(b, sub[c][2], sub[c][3]);
    }
}

KALMOR_INLINE void ClipPath::clipSubSample(int j, const double sub[2][4], double t, double link, const ClipCurve& curve,
                                           double residual[2][4], double& energy) noexcept {
    double r[2], previous[2];
    for (int c = 0; c < 2; ++c) {
        Segment& s = segment_[static_cast<std::size_t>(c)];
        const double n = sub[c][j] / t;
        // Most segments lie below the knee, where the mean is 0 (the curve's own first
        // test, taken here without the call).
        const double knee = curve.kneeStart();
        const double mu =
            std::fabs(s.normalised) <= knee && std::fabs(n) <= knee ? 0.0 : curve.segmentMean(s.normalised, n);
        // Averaging the means of the two segments around the previous sub-sample
        // gives that sub-sample's residual, one sub-sample late.
        r[c] = 0.5 * (s.mean + mu) * s.threshold;
        previous[c] = s.value;
        s.normalised = n;
        s.value = sub[c][j];
        s.mean = mu;
        s.threshold = t;
    }
    // Without the link, or with neither channel clipped (both fractions 0), nothing is
    // pulled and no fraction is needed.
    if (link > 0.0 && (r[0] != 0.0 || r[1] != 0.0)) {
        // Pull the channel that loses the smaller fraction toward the other one, so
        // a linked pair keeps its balance through the clip. A zero residual has a zero
        // fraction (its sign does not matter here).
        double q[2];
        for (int c = 0; c < 2; ++c) {
            const double ratio = r[c] != 0.0 && std::fabs(previous[c]) > kRatioFloor ? r[c] / previous[c] : 0.0;
            q[c] = ratio < -1.0 ? -1.0 : (ratio > 0.0 ? 0.0 : ratio);
        }
        const double qMin = q[0] < q[1] ? q[0] : q[1];
        for (int c = 0; c < 2; ++c) {
            const double pulled = r[c] + previous[c] * (qMin - q[c]) * link;
            r[c] = q[c] > qMin ? pulled : r[c];
        }
    }
    energy += r[0] * r[0] + r[1] * r[1];
    residual[0][j] = r[0];
    residual[1][j] = r[1];
}

KALMOR_INLINE bool ClipPath::clipBelowKnee(const double sub[2][4], double t, double kneeStart, double residual[2][4],
                                           double& energy) noexcept {
    const Segment& s0 = segment_[0];
    const Segment& s1 = segment_[1];
    if (!(s0.mean == 0.0 && s1.mean == 0.0 && std::fabs(s0.normalised) <= kneeStart &&
          std::fabs(s1.normalised) <= kneeStart))
        return false;
    // Each channel's four sub-samples in the lanes of one vector: the same divisions, and
    // a lane is below the knee when -k <= n <= k (false for NaN, as |n| <= k is).
    fir::Lanes a, b;
    fir::load(a, sub[0]);
    fir::load(b, sub[1]);
    const fir::Lanes tl = {t, t, t, t};
    const fir::Lanes k = {kneeStart, kneeStart, kneeStart, kneeStart};
    const fir::Lanes na = a / tl;
    const fir::Lanes nb = b / tl;
    const auto inside = (na <= k) & (na >= -k) & (nb <= k) & (nb >= -k);
    if (!(inside[0] & inside[1] & inside[2] & inside[3])) return false;
    // Each residual is half the sum of two zero means (+0 whatever their signs) times a
    // positive threshold, and the energy takes their squares, +0 as well.
    segment_[0] = Segment{na[3], sub[0][3], 0.0, t};
    segment_[1] = Segment{nb[3], sub[1][3], 0.0, t};
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 4; ++j) residual[c][j] = 0.0;
    energy += 0.0;
    return true;
}

KALMOR_INLINE void ClipPath::decimate(const double residual[2][4], double out[2]) noexcept {
    for (int c = 0; c < 2; ++c) {
        const auto i = static_cast<std::size_t>(c);
        std::array<double, 3>& pending = pendingResidual_[i];
        // The residual is one sub-sample late, so the 4x frame of this sample is the last
        // three sub-samples of the previous call and the first of this one.
        const double y1 = down1_[i].push(pending[0], pending[1]);
        const double y2 = down1_[i].push(pending[2], residual[c][0]);
        pending = {residual[c][1], residual[c][2], residual[c][3]};
        const double z = down2_[i].push(pendingHalf_[i], y1);
        pendingHalf_[i] = y2;
        out[c] = band_[i].push(z);
    }
}

KALMOR_INLINE void ClipPath::upsampleChunk(const double (*in)[2], int count, double (*sub)[2][4]) noexcept {
    double v[4 * kMaxRun];
    for (int c = 0; c < 2; ++c) {
        const auto i = static_cast<std::size_t>(c);
        halfband::interpolateTwiceRun<kMaxRun>(up1_[i], up2_[i], &in[0][c], 2, count, v);
        for (int k = 0; k < count; ++k)
            for (int j = 0; j < 4; ++j) sub[k][c][j] = v[4 * k + j];
    }
}

KALMOR_INLINE void ClipPath::run(ClipPath* const* paths, int count, const double (*in)[2], const double* threshold,
                                 double link, const ClipCurve& curve, double (*out)[2], double* energy,
                                 const bool* sharesFirst, const double (*firstOversampled)[4]) noexcept {
    const int n = count < kMaxInStep ? count : kMaxInStep;
    double t[kMaxInStep];
    double sub[kMaxInStep][2][4];
    double residual[kMaxInStep][2][4];
    for (int p = 0; p < n; ++p) {
        t[p] = threshold[p] > kMinThreshold ? threshold[p] : kMinThreshold;
        if (p == 0 && firstOversampled != nullptr)
            std::memcpy(sub[0], firstOversampled, sizeof sub[0]);
        else if (p > 0 && sharesFirst != nullptr && sharesFirst[p])
            std::memcpy(sub[p], sub[0], sizeof sub[p]);
        else
            paths[p]->upsample(in[p], sub[p]);
    }
    bool clipped[kMaxInStep];
    bool anyClipped = false;
    for (int p = 0; p < n; ++p) {
        clipped[p] = !paths[p]->clipBelowKnee(sub[p], t[p], curve.kneeStart(), residual[p], energy[p]);
        anyClipped = anyClipped || clipped[p];
    }
    if (anyClipped)
        for (int j = 0; j < 4; ++j)
            for (int p = 0; p < n; ++p)
                if (clipped[p]) paths[p]->clipSubSample(j, sub[p], t[p], link, curve, residual[p], energy[p]);
    for (int p = 0; p < n; ++p) {
        ClipPath& path = *paths[p];
        path.resting_ = clipped[p] ? 0 : (path.resting_ <= kDecimatorMemory ? path.resting_ + 1 : path.resting_);
        if (path.resting_ > kDecimatorMemory) {
            out[p][0] = out[p][1] = 0.0;
            continue;
        }
        path.decimate(residual[p], out[p]);
    }
}

struct ClipPath::Dispatch {
    KALMOR_TARGET_AVX2 static void avx2(ClipPath* const* paths, int count, const double (*in)[2],
                                        const double* threshold, double link, const ClipCurve& curve, double (*out)[2],
                                        double* energy, const bool* sharesFirst,
                                        const double (*firstOversampled)[4]) noexcept {
        run(paths, count, in, threshold, link, curve, out, energy, sharesFirst, firstOversampled);
    }
    static void baseline(ClipPath* const* paths, int count, const double (*in)[2], const double* threshold, double link,
                         const ClipCurve& curve, double (*out)[2], double* energy, const bool* sharesFirst,
                         const double (*firstOversampled)[4]) noexcept {
        run(paths, count, in, threshold, link, curve, out, energy, sharesFirst, firstOversampled);
    }
    KALMOR_TARGET_AVX2 static void avx2Upsample(ClipPath& path, const double (*in)[2], int count,
                                                double (*sub)[2][4]) noexcept {
        path.upsampleChunk(in, count, sub);
    }
    static void baselineUpsample(ClipPath& path, const double (*in)[2], int count, double (*sub)[2][4]) noexcept {
        path.upsampleChunk(in, count, sub);
    }
};

void ClipPath::processInStep(ClipPath* const* paths, int count, const double (*in)[2], const double* threshold,
                             double link, const ClipCurve& curve, double (*out)[2], double* energy,
                             const bool* sharesFirst, const double (*firstOversampled)[4]) noexcept {
    if (fir::avx2Enabled())
        Dispatch::avx2(paths, count, in, threshold, link, curve, out, energy, sharesFirst, firstOversampled);
    else
        Dispatch::baseline(paths, count, in, threshold, link, curve, out, energy, sharesFirst, firstOversampled);
}

void ClipPath::upsampleRun(const double (*in)[2], int count, double (*sub)[2][4]) noexcept {
    for (int at = 0; at < count; at += kMaxRun) {
        const int n = count - at < kMaxRun ? count - at : kMaxRun;
        if (fir::avx2Enabled())
            Dispatch::avx2Upsample(*this, in + at, n, sub + at);
        else
            Dispatch::baselineUpsample(*this, in + at, n, sub + at);
    }
}

void ClipPath::process(const double in[2], double threshold, double link, const ClipCurve& curve, double out[2],
                       double& energy) noexcept {
    ClipPath* const paths[1] = {this};
    const double inputs[1][2] = {{in[0], in[1]}};
    double outputs[1][2];
    processInStep(paths, 1, inputs, &threshold, link, curve, outputs, &energy);
    out[0] = outputs[0][0];
    out[1] = outputs[0][1];
}

}  // namespace kalmor::limiter
