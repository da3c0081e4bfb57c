/*
 * Runs the containment low-pass in place over blocks of samples. prepare picks a coefficient table
 * by rate and sizes one line for the history plus a block. processRun cuts the input into kMaxRun
 * blocks, and each block goes through run, either as an AVX2 build or a baseline build of the same
 * code. reset clears the history but keeps the table, so prepare must come first.
 */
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
    } else if (fs > 0.0) {
        // The 48 kHz design at every other rate: its edges sit at the same fractions of
        // the rate, where the detectors stop being exact, whatever the rate is.
        table = kContain48000.data();
        taps = static_cast<int>(kContain48000.size());
    }
    // The latency depends only on the table length, e.g. (131 - 1) / 2 = 65 or (75 - 1) / 2 = 37,
    // even when the filter is disabled.
    latency_ = taps > 0 ? (taps - 1) / 2 : 0;
    enabled_ = enable && table != nullptr;
    coefficients_ = enabled_ ? table : nullptr;
    taps_ = enabled_ ? taps : 0;
    // History plus one block, e.g. 130 + 64 = 194 doubles at 44.1 kHz.
    line_.assign(static_cast<std::size_t>(std::max(taps_ - 1, 0) + kMaxRun), 0.0);
}

void Containment::reset() noexcept { std::fill(line_.begin(), line_.end(), 0.0); }

template <int Taps>
KALMOR_INLINE void Containment::run(double* x, int count) noexcept {
    // The tables are symmetric with an odd length: folded pairs, then the centre tap.
    constexpr int kHistory = Taps - 1;
    constexpr int kCentre = Taps / 2;
    static_assert(kMaxRun % 4 == 0);
    double* const line = line_.data();
    const int groups = (count + 3) / 4;
    std::copy(x, x + count, line + kHistory);
    // A count of 5 makes 2 groups, so three zeros pad the run and foldedDotRun reads no stale
    // samples.
    std::fill(line + kHistory + count, line + kHistory + 4 * groups, 0.0);
    double out[kMaxRun];
    fir::foldedDotRun<Taps>(coefficients_, line, groups, out);
    for (int j = 0; j < count; ++j) x[j] = out[j] + coefficients_[kCentre] * line[j + kCentre];
    // Only the last kHistory real inputs move to the front for the next run, and the padding is
    // dropped.
    std::copy(line + count, line + count + kHistory, line);
}

struct Containment::Dispatch {
    template <int Taps>
    KALMOR_TARGET_AVX2 static void avx2(Containment& c, double* x, int count) noexcept {
        c.run<Taps>(x, count);
    }
    template <int Taps>
    static void baseline(Containment& c, double* x, int count) noexcept {
        c.run<Taps>(x, count);
    }
    template <int Taps>
    static void any(Containment& c, double* x, int count) noexcept {
        if (fir::avx2Enabled())
            avx2<Taps>(c, x, count);
        else
            baseline<Taps>(c, x, count);
    }
};

void Containment::processRun(double* x, int count) noexcept {
    if (!enabled_) return;
    static_assert(std::tuple_size_v<decltype(kContain44100)> == 131 &&
                  std::tuple_size_v<decltype(kContain48000)> == 75);
    for (int start = 0; start < count; start += kMaxRun) {
        const int n = std::min(kMaxRun, count - start);
        // While enabled, prepare leaves taps_ at either 131 or 75.
        if (taps_ == 131)
            Dispatch::any<131>(*this, x + start, n);
        else
            Dispatch::any<75>(*this, x + start, n);
    }
}

}  // namespace kalmor::limiter
