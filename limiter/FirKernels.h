#pragma once
// The dot product shared by the engine's symmetric FIR filters, with one order of
// operations written out in full, so every compiler, optimisation level and
// instruction set gives the same bits:
//
//   pair k contributes h[k] * (newest[k] + oldest[k]);
//   pairs are taken in blocks of eight: pairs 8m..8m+3 go to the four lanes of the
//   accumulator A, pairs 8m+4..8m+7 to those of B; four pairs left after the blocks
//   go to A; lanes start at +0.0 and add their pairs in increasing k;
//   the sum is ((A0 + B0) + (A1 + B1)) + ((A2 + B2) + (A3 + B3)), then the one to
//   three pairs left over are added one by one in increasing k.
//
// Folding the two mirrored taps before the multiply halves the multiplies; the two
// four-lane accumulators give the processor independent chains of additions without
// asking the compiler to reassociate anything. Lanes are GCC/clang vector extensions:
// one AVX register where the caller is compiled for AVX, two SSE2 registers
// otherwise, with the same lane-wise IEEE arithmetic either way. Every sum starts at
// +0.0, so a window of zeros of either sign gives +0.0, which lets callers skip the
// dot product on silent input without changing a bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The stages that run these kernels are built twice, for AVX2 and for the baseline
// instruction set, and pick one at run time (fir::avx2Enabled). Both give the same
// bits: the lanes do the same IEEE operations either way, and contraction into fused
// multiply-adds is switched off for the library. Everything on the path from a
// stage's entry to the kernel is inlined, so the AVX2 build of the stage reaches it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KALMOR_AVX2_PATH 1
#define KALMOR_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define KALMOR_AVX2_PATH 0
#define KALMOR_TARGET_AVX2
#endif
#define KALMOR_INLINE __attribute__((always_inline)) inline

namespace kalmor::limiter::fir {

typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));

inline bool cpuHasAvx2() noexcept {
#if KALMOR_AVX2_PATH
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

namespace detail {
inline bool& avx2Flag() noexcept {
    static bool on = cpuHasAvx2();
    return on;
}
}  // namespace detail

// Whether the stages take their AVX2 build.
inline bool avx2Enabled() noexcept { return detail::avx2Flag(); }
// Lets tests run the baseline build on an AVX2 processor; AVX2 is never enabled on a
// processor without it. Not for use while audio is running.
inline void setAvx2Enabled(bool on) noexcept { detail::avx2Flag() = on && cpuHasAvx2(); }

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

inline void load(Lanes& v, const double* p) noexcept { std::memcpy(&v, p, sizeof v); }

// Sum over `pairs` (at least four) pairs in the order described above; `head` holds
// newest[0..3], which are not read from `newest`. The arrays need not be aligned.
KALMOR_INLINE double foldedDot(const double* h, const Lanes& head, const double* newest, const double* oldest,
                               int pairs) noexcept {
    Lanes a = {0.0, 0.0, 0.0, 0.0};
    Lanes b = {0.0, 0.0, 0.0, 0.0};
    Lanes c, n, o;
    for (int k = 0; k + 8 <= pairs; k += 8) {
        load(c, h + k);
        if (k == 0)
            n = head;
        else
            load(n, newest + k);
        load(o, oldest + k);
        a += c * (n + o);
        load(c, h + k + 4);
        load(n, newest + k + 4);
        load(o, oldest + k + 4);
        b += c * (n + o);
    }
    if (pairs % 8 >= 4) {
        const int k = pairs - pairs % 4 - 4;
        load(c, h + k);
        if (k == 0)
            n = head;
        else
            load(n, newest + k);
        load(o, oldest + k);
        a += c * (n + o);
    }
    const Lanes s = a + b;
    double sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (int k = pairs - pairs % 4; k < pairs; ++k) sum += h[k] * (newest[k] + oldest[k]);
    return sum;
}

// foldedDot for consecutive windows of a signal held oldest first in one plain array,
// four windows at a time with one window per lane: lane j of every accumulator does
// exactly the operations, in exactly the order, that foldedDot does in its own lane
// for window j, so out[n] equals foldedDot of the window ending at in[Taps - 1 + n]
// bit for bit. Where no sample ties one output to the previous one, a run of a
// filter's outputs then costs no horizontal sums and no ring writes.
// `in` holds Taps - 1 + 4 * groups values; out receives 4 * groups outputs.
namespace detail {
// acc += h[k] * (newest[k] + oldest[k]) for the four windows starting at base: newest[k]
// of window j is base[Taps - 1 - k + j], oldest[k] is base[k + j].
template <int Taps>
KALMOR_INLINE void addPairRun(Lanes& acc, const double* h, const double* base, int k) noexcept {
    Lanes n, o;
    load(n, base + (Taps - 1 - k));
    load(o, base + k);
    const Lanes c = {h[k], h[k], h[k], h[k]};
    acc += c * (n + o);
}
}  // namespace detail

template <int Taps>
KALMOR_INLINE void foldedDotRun(const double* h, const double* in, int groups, double* out) noexcept {
    constexpr int kPairs = Taps / 2;
    static_assert(kPairs >= 4, "the folded dot product takes at least four pairs");
    for (int g = 0; g < groups; ++g) {
        const double* const base = in + 4 * g;
        Lanes a[4], b[4];
        for (int i = 0; i < 4; ++i) a[i] = b[i] = Lanes{0.0, 0.0, 0.0, 0.0};
        for (int k = 0; k + 8 <= kPairs; k += 8)
            for (int i = 0; i < 4; ++i) {
                detail::addPairRun<Taps>(a[i], h, base, k + i);
                detail::addPairRun<Taps>(b[i], h, base, k + 4 + i);
            }
        if constexpr (kPairs % 8 >= 4) {
            constexpr int k = kPairs - kPairs % 4 - 4;
            for (int i = 0; i < 4; ++i) detail::addPairRun<Taps>(a[i], h, base, k + i);
        }
        Lanes s[4];
        for (int i = 0; i < 4; ++i) s[i] = a[i] + b[i];
        Lanes sum = (s[0] + s[1]) + (s[2] + s[3]);
        for (int k = kPairs - kPairs % 4; k < kPairs; ++k) detail::addPairRun<Taps>(sum, h, base, k);
        std::memcpy(out + 4 * g, &sum, sizeof sum);
    }
}

// The four latest inputs of a filter, newest first, kept beside its ring. A value
// just written to the ring and read back at once by a wider vector load would stall
// the processor until the write completes; this copy is written and read whole.
class Head {
public:
    void reset() noexcept { std::memset(values_, 0, sizeof values_); }

    KALMOR_INLINE void push(double x) noexcept {
        Lanes v;
        load(v, values_);
        const Lanes shifted = {x, v[0], v[1], v[2]};
        std::memcpy(values_, &shifted, sizeof shifted);
    }

    KALMOR_INLINE void get(Lanes& v) const noexcept { load(v, values_); }

private:
    double values_[4] = {0.0, 0.0, 0.0, 0.0};
};

// The last `Taps` inputs of a filter, kept twice over: newest first and oldest first,
// each ring stored twice so both windows are contiguous and the folded dot product
// reads them front to back. Also counts how many of the latest inputs were zero.
template <int Taps>
class FirHistory {
public:
    static_assert(Taps >= 8, "the folded dot product takes at least four pairs");

    void reset() noexcept {
        newest_.fill(0.0);
        oldest_.fill(0.0);
        head_.reset();
        position_ = 0;
        zeros_ = Taps;
    }

    KALMOR_INLINE void push(double x) noexcept {
        // Written as selects: the wrap once per period would otherwise cost a mispredicted branch.
        const int previous = position_ - 1;
        position_ = previous < 0 ? Taps - 1 : previous;
        const auto p = static_cast<std::size_t>(position_);
        const auto q = static_cast<std::size_t>(Taps - 1 - position_);
        newest_[p] = newest_[p + Taps] = x;
        oldest_[q] = oldest_[q + Taps] = x;
        head_.push(x);
        // == also holds for -0.0: a window of zeros of either sign still sums to +0.0.
        // The count is 64 bits wide, so it needs no cap: it would take millennia to overflow.
        zeros_ = x == 0.0 ? zeros_ + 1 : 0;
    }

    // The state `timeForward` (Taps values, oldest first) leaves when pushed in order,
    // whatever came before.
    void load(const double* timeForward) noexcept {
        position_ = 0;
        for (int k = 0; k < Taps; ++k) newest_[static_cast<std::size_t>(Taps - 1 - k)] = timeForward[k];
        std::memcpy(newest_.data() + Taps, newest_.data(), sizeof(double) * Taps);
        std::memcpy(oldest_.data(), timeForward, sizeof(double) * Taps);
        std::memcpy(oldest_.data() + Taps, timeForward, sizeof(double) * Taps);
        // The zeros pushed last, as pushing them would have counted.
        int zeros = 0;
        while (zeros < Taps && timeForward[Taps - 1 - zeros] == 0.0) ++zeros;
        zeros_ = zeros;
        head_.reset();
        for (int k = Taps - 4; k < Taps; ++k) head_.push(timeForward[k]);
    }
    // The window oldest first: timeForward[Taps - 1] is the newest input.
    void copyTo(double* timeForward) const noexcept { std::memcpy(timeForward, oldest(), sizeof(double) * Taps); }

    // The folded dot product of the window with the first half of symmetric taps h.
    KALMOR_INLINE double foldedDot(const double* h) const noexcept {
        Lanes head;
        head_.get(head);
        return fir::foldedDot(h, head, newest(), oldest(), Taps / 2);
    }

    // newest()[k] is the input k pushes back; oldest()[k] the input Taps - 1 - k back.
    const double* newest() const noexcept { return newest_.data() + position_; }
    const double* oldest() const noexcept { return oldest_.data() + (Taps - position_); }
    // True when every input in the window is zero.
    bool silent() const noexcept { return zeros_ >= Taps; }

private:
    std::array<double, 2 * Taps> newest_{};
    std::array<double, 2 * Taps> oldest_{};
    Head head_;
    int position_ = 0;
    std::int64_t zeros_ = Taps;
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace kalmor::limiter::fir
