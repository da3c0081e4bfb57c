#pragma once
// DetMath's dB conversions for several values at once (the channels of one or two
// limiter cores). Each lane performs exactly the scalar functions' operations, in the
// same order, so the results are the same bits as dbToGain / gainToDb / reductionDb;
// only the series run side by side in vector registers instead of one after the
// other, which shortens the long chains of dependent multiply-adds that dominate a
// core's cost.
// Lanes that do not need the series (no reduction, no positive gain) skip it; a single
// such lane takes the scalar function, which gives the same bits.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "DetMath.h"
#include "FirKernels.h"

namespace kalmor::limiter {

namespace detail {

template <int N>
struct LaneVector {
    typedef double Type __attribute__((vector_size(N * sizeof(double))));
};

template <int N>
inline int countTrue(const bool* b) noexcept {
    int n = 0;
    for (int i = 0; i < N; ++i) n += b[i] ? 1 : 0;
    return n;
}

}  // namespace detail

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// exp2Det for N arguments.
template <int N>
KALMOR_INLINE void exp2DetLanes(const double* x, double* out) noexcept {
    using V = typename detail::LaneVector<N>::Type;
    V f, n;
    bool special[N];
    for (int i = 0; i < N; ++i) {
        double v = x[i];
        special[i] = v != v || v <= -1022.0;
        if (special[i]) v = 0.0;  // the lane still runs the series; its result is replaced
        if (v > 1000.0) v = 1000.0;
        n[i] = detail::floorInRange(v);
        f[i] = (v - n[i]) * kLn2;
    }
    V p;
    for (int i = 0; i < N; ++i) p[i] = detail::kInverseFactorials[14];
    for (int k = 13; k >= 0; --k) p = p * f + detail::kInverseFactorials[static_cast<std::size_t>(k)];
    for (int i = 0; i < N; ++i)
        out[i] = special[i] ? (x[i] != x[i] ? x[i] : 0.0) : detail::scaleByPowerOfTwo(p[i], static_cast<int>(n[i]));
}

// log2Det for N arguments.
template <int N>
KALMOR_INLINE void log2DetLanes(const double* v, double* out) noexcept {
    using V = typename detail::LaneVector<N>::Type;
    V m;
    int e[N];
    for (int i = 0; i < N; ++i) m[i] = detail::splitMantissa(v[i], e[i]);
    const V s = (2.0 * m - 1.0) / (2.0 * m + 1.0);
    const V s2 = s * s;
    V p;
    for (int i = 0; i < N; ++i) p[i] = detail::kOddReciprocals[11];
    for (int k = 10; k >= 0; --k) p = p * s2 + detail::kOddReciprocals[static_cast<std::size_t>(k)];
    const V r = 2.8853900817779268 * s * p;
    for (int i = 0; i < N; ++i) out[i] = r[i] + static_cast<double>(e[i] - 1);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// dbToGain where negative (`gain` is 1 elsewhere), as a limiter's gain stage needs it.
template <int N>
KALMOR_INLINE void reductionGainLanes(const double* db, double* gain) noexcept {
    bool series[N];
    for (int i = 0; i < N; ++i) series[i] = db[i] < 0.0;
    const int count = detail::countTrue<N>(series);
    if (count >= 2) {
        double x[N];
        for (int i = 0; i < N; ++i) x[i] = (series[i] ? db[i] : 0.0) * kLog2PerDb;
        double g[N];
        exp2DetLanes<N>(x, g);
        for (int i = 0; i < N; ++i) gain[i] = series[i] ? g[i] : 1.0;
    } else {
        for (int i = 0; i < N; ++i) gain[i] = series[i] ? dbToGain(db[i]) : 1.0;
    }
}

// reductionDb for N gains.
template <int N>
KALMOR_INLINE void reductionDbLanes(const double* gain, double* db) noexcept {
    bool series[N];
    for (int i = 0; i < N; ++i) series[i] = gain[i] < 1.0 && gain[i] > 0.0;
    const int count = detail::countTrue<N>(series);
    if (count >= 2) {
        double v[N];
        for (int i = 0; i < N; ++i) v[i] = series[i] ? gain[i] : 0.5;
        double l[N];
        log2DetLanes<N>(v, l);
        // A lane without the series has no reduction (gain >= 1) or no level at all.
        for (int i = 0; i < N; ++i) db[i] = series[i] ? kDbPerLog2 * l[i] : (gain[i] >= 1.0 ? 0.0 : kSilenceDb);
    } else {
        for (int i = 0; i < N; ++i) db[i] = reductionDb(gain[i]);
    }
}

}  // namespace kalmor::limiter
