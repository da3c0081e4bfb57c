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

KALMOR_INLINE bool TruePeakDetector::run(double x, double& peak) noexcept {
    double a, b, a1, a2, b1, b2;
    stage1_.push(x, a, b);
    stage2_.push(a, a1, a2);
    stage2_.push(b, b1, b2);
    double v[8];
    stage3_.push(a1, v[0], v[1]);
    stage3_.push(a2, v[2], v[3]);
    stage3_.push(b1, v[4], v[5]);
    stage3_.push(b2, v[6], v[7]);
    const std::int64_t base = oversampledPosition_;
    for (int i = 0; i < 8; ++i) magnitudes_[(base + i) & 31] = std::fabs(v[i]);
    oversampledPosition_ += 8;

    const std::int64_t d = pushed_++;
    if (d < kLatency) return false;

    const std::int64_t j = 8 * (d - kLatency) + kWindowCentre;
    std::int64_t at = j - 4;
    double q = magnitudes_[at & 31];
    for (std::int64_t i = j - 3; i <= j + 4; ++i) {
        if (magnitudes_[i & 31] > q) {
            q = magnitudes_[i & 31];
            at = i;
        }
    }
    const double o = magnitudes_[(at - 1) & 31];
    const double p = magnitudes_[(at + 1) & 31];
    const double r = o - 2.0 * q + p;
    const double s = q - (o - p) * (o - p) / (8.0 * r);
    peak = (r < 0.0 && o <= q && p <= q && s > q) ? s : q;
    return true;
}

struct TruePeakDetector::Dispatch {
    KALMOR_TARGET_AVX2 static bool avx2(TruePeakDetector& d, double x, double& peak) noexcept { return d.run(x, peak); }
    static bool baseline(TruePeakDetector& d, double x, double& peak) noexcept { return d.run(x, peak); }
};

bool TruePeakDetector::push(double x, double& peak) noexcept {
    return fir::avx2Enabled() ? Dispatch::avx2(*this, x, peak) : Dispatch::baseline(*this, x, peak);
}

}  // namespace kalmor::limiter
