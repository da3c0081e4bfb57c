#include "Containment.h"

#include <algorithm>

#include "ContainmentTables.h"
#include "FirKernels.h"

namespace kalmor::limiter {

void Containment::prepare(double fs, bool enable) {
    const double* table = nullptr;
    int taps = 0;
    if (fs == 44100.0) {
        table = kContain44100.data();
        taps = static_cast<int>(kContain44100.size());
    } else if (fs == 48000.0) {
        table = kContain48000.data();
        taps = static_cast<int>(kContain48000.size());
    }
    latency_ = taps > 0 ? (taps - 1) / 2 : 0;
    enabled_ = enable && table != nullptr;
    coefficients_ = enabled_ ? table : nullptr;
    taps_ = enabled_ ? taps : 0;
    length_ = std::max({taps_, latency_ + 1, 1});
    ring_.assign(static_cast<std::size_t>(2 * length_), 0.0);
    reversed_.assign(static_cast<std::size_t>(2 * length_), 0.0);
    head_.reset();
    position_ = 0;
}

void Containment::reset() noexcept {
    std::fill(ring_.begin(), ring_.end(), 0.0);
    std::fill(reversed_.begin(), reversed_.end(), 0.0);
    head_.reset();
    position_ = 0;
}

KALMOR_INLINE double Containment::run(double x) noexcept {
    position_ = (position_ == 0 ? length_ : position_) - 1;
    double* const r = ring_.data() + position_;
    r[0] = x;
    r[length_] = x;
    double* const o = reversed_.data() + (length_ - position_);
    o[-1] = x;
    o[length_ - 1] = x;
    // The tables are symmetric with an odd length: folded pairs, then the centre tap.
    head_.push(x);
    fir::Lanes head;
    head_.get(head);
    const int pairs = taps_ / 2;
    return fir::foldedDot(coefficients_, head, r, o, pairs) + coefficients_[pairs] * r[pairs];
}

struct Containment::Dispatch {
    KALMOR_TARGET_AVX2 static double avx2(Containment& c, double x) noexcept { return c.run(x); }
    static double baseline(Containment& c, double x) noexcept { return c.run(x); }
};

double Containment::process(double x) noexcept {
    if (!enabled_) return x;
    return fir::avx2Enabled() ? Dispatch::avx2(*this, x) : Dispatch::baseline(*this, x);
}

}  // namespace kalmor::limiter
