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
    for (double& m : lastMagnitudes_) m = 0.0;
    pushed_ = 0;
}

// The estimate of the sample whose window is centred on index j of a plain array of
// magnitudes: the first largest of the nine around it, refined by the parabola through
// it and its neighbours where that is a true maximum above it.
//
// The refinement adds at most an eighth of q: with a = q - o and b = q - p, both
// between 0 and q as magnitudes are never negative, it adds (a - b)^2 / (8 (a + b)),
// which is at most max(a, b) / 8. So an estimate never exceeds kRefineBound times the
// largest of its nine magnitudes; the bound leaves room for rounding, and lets callers
// rule samples out without refining them.
constexpr double kRefineBound = 1.13;

KALMOR_INLINE double TruePeakDetector::refineAt(const double* magnitude, int j) noexcept {
    int at = j - 4;
    double q = magnitude[at];
    for (int i = j - 3; i <= j + 4; ++i) {
        const double m = magnitude[i];
        const bool larger = m > q;
        q = larger ? m : q;
        at = larger ? i : at;
    }
    const double o = magnitude[at - 1];
    const double p = magnitude[at + 1];
    const double r = o - 2.0 * q + p;
    const double s = q - (o - p) * (o - p) / (8.0 * r);
    // & rather than &&: one select instead of a chain of unpredictable branches.
    const bool refine = (r < 0.0) & (o <= q) & (p <= q) & (s > q);
    return refine ? s : q;
}

// The largest of the nine magnitudes around index j (which of equal ones does not
// matter here): two groups of four lanes, then the ninth.
KALMOR_INLINE double TruePeakDetector::largestOfNine(const double* magnitude, int j) noexcept {
    fir::Lanes a, b;
    fir::load(a, magnitude + j - 4);
    fir::load(b, magnitude + j);
    const fir::Lanes m = a > b ? a : b;
    const double low = m[0] > m[1] ? m[0] : m[1];
    const double high = m[2] > m[3] ? m[2] : m[3];
    const double q = low > high ? low : high;
    return magnitude[j + 4] > q ? magnitude[j + 4] : q;
}

KALMOR_INLINE void TruePeakDetector::runChunk(const double* x, int count, double* peak, bool* ready, double* largest,
                                              const double* caps) noexcept {
    // The last stage's input array: its older inputs, then the run's 4x values (a
    // whole number of groups of four).
    double in3[17 + 4 * kRun];
    // Oversampled magnitudes: the eight of the push before the run, then eight per push.
    double magnitude[8 + 8 * kRun];
    stage3_.history(in3);
    halfband::interpolateTwiceRun<kRun>(stage1_, stage2_, x, 1, count, in3 + 17);
    double v[8 * kRun];
    stage3_.pushRun<4 * kRun>(in3, 4 * count, v);

    for (int k = 0; k < 8; ++k) magnitude[k] = lastMagnitudes_[k];
    for (int k = 0; k < 8 * count; ++k) magnitude[8 + k] = std::fabs(v[k]);
    // Sample d's window is centred on oversampled position 8 d - 1, index 8 i + 7 here.
    if (largest == nullptr && caps == nullptr) {
        for (int i = 0; i < count; ++i) {
            const std::int64_t d = pushed_ + i;
            ready[i] = d >= kLatency;
            peak[i] = d >= kLatency ? refineAt(magnitude, 8 * i + 7) : 0.0;
        }
    } else if (largest == nullptr) {
        // A sample whose kRefineBound q is at or under its cap keeps q: its estimate
        // cannot pass the cap either.
        for (int i = 0; i < count; ++i) {
            const std::int64_t d = pushed_ + i;
            ready[i] = d >= kLatency;
            if (!ready[i]) {
                peak[i] = 0.0;
                continue;
            }
            const int j = 8 * i + 7;
            const double q = largestOfNine(magnitude, j);
            peak[i] = q * kRefineBound <= caps[i] ? q : refineAt(magnitude, j);
        }
    } else {
        // Only the largest estimate above *largest is wanted. An estimate is at least the
        // largest of its nine magnitudes, q, and at most kRefineBound q, so only samples
        // whose q comes within that of the largest q, and of *largest, can hold the
        // answer; the others are not refined.
        double nine[kRun];
        const int first = pushed_ >= kLatency ? 0 : static_cast<int>(kLatency - pushed_);
        double top = 0.0;
        for (int i = first; i < count; ++i) {
            const double q = largestOfNine(magnitude, 8 * i + 7);
            nine[i] = q;
            top = q > top ? q : top;
        }
        const double bar = top > *largest ? top : *largest;
        double result = *largest;
        for (int i = first; i < count; ++i)
            if (nine[i] * kRefineBound >= bar) {
                const double estimate = refineAt(magnitude, 8 * i + 7);
                result = estimate > result ? estimate : result;
            }
        *largest = result;
    }
    pushed_ += count;
    for (int k = 0; k < 8; ++k) lastMagnitudes_[k] = magnitude[8 * count + k];
}

template <int N>
KALMOR_INLINE void TruePeakDetector::run(TruePeakDetector* const* detectors, const double* x, double* peak,
                                         bool* ready) noexcept {
    double a[N], b[N];
    double v[N][8];
    for (int i = 0; i < N; ++i) detectors[i]->stage1_.push(x[i], a[i], b[i]);
    double quarter[N][4];
    for (int i = 0; i < N; ++i) {
        const double half[2] = {a[i], b[i]};
        detectors[i]->stage2_.push(half, quarter[i]);
    }
    for (int i = 0; i < N; ++i) detectors[i]->stage3_.push(quarter[i], v[i]);
    for (int i = 0; i < N; ++i) {
        TruePeakDetector& d = *detectors[i];
        // The push before's magnitudes, then this push's: the window of the sample now
        // answered is centred on index 7.
        double magnitude[16];
        for (int k = 0; k < 8; ++k) magnitude[k] = d.lastMagnitudes_[k];
        for (int k = 0; k < 8; ++k) magnitude[8 + k] = std::fabs(v[i][k]);
        for (int k = 0; k < 8; ++k) d.lastMagnitudes_[k] = magnitude[8 + k];
        ready[i] = d.pushed_++ >= kLatency;
        if (ready[i]) peak[i] = refineAt(magnitude, 7);
    }
}

struct TruePeakDetector::Dispatch {
    KALMOR_TARGET_AVX2 static void avx2Run(TruePeakDetector& d, const double* x, int count, double* peak, bool* ready,
                                           double* largest, const double* caps) noexcept {
        d.runChunk(x, count, peak, ready, largest, caps);
    }
    static void baselineRun(TruePeakDetector& d, const double* x, int count, double* peak, bool* ready, double* largest,
                            const double* caps) noexcept {
        d.runChunk(x, count, peak, ready, largest, caps);
    }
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

void TruePeakDetector::pushRun(const double* x, int count, double* peak, bool* ready) noexcept {
    pushRunCapped(x, count, nullptr, peak, ready);
}

void TruePeakDetector::pushRunCapped(const double* x, int count, const double* caps, double* peak,
                                     bool* ready) noexcept {
    const bool avx2 = fir::avx2Enabled();
    for (int at = 0; at < count; at += kRun) {
        const int n = count - at < kRun ? count - at : kRun;
        const double* const chunkCaps = caps != nullptr ? caps + at : nullptr;
        if (avx2)
            Dispatch::avx2Run(*this, x + at, n, peak + at, ready + at, nullptr, chunkCaps);
        else
            Dispatch::baselineRun(*this, x + at, n, peak + at, ready + at, nullptr, chunkCaps);
    }
}

double TruePeakDetector::pushRunLargest(const double* x, int count, double floor) noexcept {
    const bool avx2 = fir::avx2Enabled();
    double largest = floor;
    for (int at = 0; at < count; at += kRun) {
        const int n = count - at < kRun ? count - at : kRun;
        if (avx2)
            Dispatch::avx2Run(*this, x + at, n, nullptr, nullptr, &largest, nullptr);
        else
            Dispatch::baselineRun(*this, x + at, n, nullptr, nullptr, &largest, nullptr);
    }
    return largest;
}

}  // namespace kalmor::limiter
