#include "TruePeakDetector.h"

#include <cmath>

namespace kalmor::limiter {

TruePeakDetector::TruePeakDetector() noexcept
    : stage1_(kHalfbandPhase1, kHalfbandCentre1),
      stage2_(kHalfbandPhase2, kHalfbandCentre2),
      stage3_(kHalfbandPhase3, kHalfbandCentre2) {
    reset();
}

void TruePeakDetector::reset() noexcept {
    stage1_.reset();
    stage2_.reset();
    stage3_.reset();
    for (double& m : magnitudes_) m = 0.0;
    oversampledPosition_ = 0;
    pushed_ = 0;
}

KALMOR_INLINE bool TruePeakDetector::estimate(double& peak) noexcept {
    const std::int64_t d = pushed_++;
    if (d < kLatency) return false;

    const std::int64_t j = 8 * (d - kLatency) + kWindowCentre;
    std::int64_t at = j - 4;
    double q = magnitudes_[at & 31];
    // The first largest of the nine, without branches: which one wins is as good as random.
    for (std::int64_t i = j - 3; i <= j + 4; ++i) {
        const double m = magnitudes_[i & 31];
        const bool larger = m > q;
        q = larger ? m : q;
        at = larger ? i : at;
    }
    const double o = magnitudes_[(at - 1) & 31];
    const double p = magnitudes_[(at + 1) & 31];
    const double r = o - 2.0 * q + p;
    const double s = q - (o - p) * (o - p) / (8.0 * r);
    // & rather than &&: one select instead of a chain of unpredictable branches.
    const bool refine = (r < 0.0) & (o <= q) & (p <= q) & (s > q);
    peak = refine ? s : q;
    return true;
}

template <int N>
KALMOR_INLINE void TruePeakDetector::run(TruePeakDetector* const* detectors, const double* x, double* peak,
                                         bool* ready) noexcept {
    double a[N], b[N], a1[N], a2[N], b1[N], b2[N];
    double v[N][8];
    for (int i = 0; i < N; ++i) detectors[i]->stage1_.push(x[i], a[i], b[i]);
    for (int i = 0; i < N; ++i) {
        detectors[i]->stage2_.push(a[i], a1[i], a2[i]);
        detectors[i]->stage2_.push(b[i], b1[i], b2[i]);
    }
    for (int i = 0; i < N; ++i) {
        HalfbandUp<18>& stage3 = detectors[i]->stage3_;
        stage3.push(a1[i], v[i][0], v[i][1]);
        stage3.push(a2[i], v[i][2], v[i][3]);
        stage3.push(b1[i], v[i][4], v[i][5]);
        stage3.push(b2[i], v[i][6], v[i][7]);
    }
    for (int i = 0; i < N; ++i) {
        TruePeakDetector& d = *detectors[i];
        const std::int64_t base = d.oversampledPosition_;
        for (int k = 0; k < 8; ++k) d.magnitudes_[(base + k) & 31] = std::fabs(v[i][k]);
        d.oversampledPosition_ += 8;
        ready[i] = d.estimate(peak[i]);
    }
}

struct TruePeakDetector::Dispatch {
    template <int N>
    KALMOR_TARGET_AVX2 static void avx2(TruePeakDetector* const* d, const double* x, double* peak,
                                        bool* ready) noexcept {
        run<N>(d, x, peak, ready);
    }
    template <int N>
    static void baseline(TruePeakDetector* const* d, const double* x, double* peak, bool* ready) noexcept {
        run<N>(d, x, peak, ready);
    }
};

bool TruePeakDetector::push(double x, double& peak) noexcept {
    TruePeakDetector* const detectors[1] = {this};
    bool ready = false;
    if (fir::avx2Enabled())
        Dispatch::avx2<1>(detectors, &x, &peak, &ready);
    else
        Dispatch::baseline<1>(detectors, &x, &peak, &ready);
    return ready;
}

void TruePeakDetector::pushInStep(TruePeakDetector& first, TruePeakDetector& second, const double x[2], double peak[2],
                                  bool ready[2]) noexcept {
    TruePeakDetector* const detectors[2] = {&first, &second};
    if (fir::avx2Enabled())
        Dispatch::avx2<2>(detectors, x, peak, ready);
    else
        Dispatch::baseline<2>(detectors, x, peak, ready);
}

}  // namespace kalmor::limiter
