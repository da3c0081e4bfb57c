#pragma once
// DetMath's dB conversions for two values at once (the two channels of a stage).
// Each lane performs exactly the scalar functions' operations, in the same order, so
// the results are the same bits as dbToGain / gainToDb / reductionDb; only the two
// series run side by side in one vector register instead of one after the other,
// which halves the long chains of dependent multiply-adds that dominate the cost.
// The exact power-of-two scalings (ldexp, frexp) are done on the bit patterns where
// the operands are normal numbers and left to the library otherwise.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "DetMath.h"

namespace kalmor::limiter {

namespace detail {

typedef double PairLanes __attribute__((vector_size(2 * sizeof(double))));

inline double bitsToDouble(std::uint64_t b) noexcept {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

inline std::uint64_t doubleToBits(double v) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// ldexp(p, n) for the range exp2Det produces: p in [1, 2], n in [-1022, 1000], where
// 2^n is a normal number and the product is exact.
inline double scaleByPowerOfTwo(double p, int n) noexcept {
    return p * bitsToDouble(static_cast<std::uint64_t>(n + 1023) << 52);
}

// frexp for positive normal numbers straight from the bits; the library otherwise.
inline double splitMantissa(double v, int& e) noexcept {
    const std::uint64_t b = doubleToBits(v);
    const auto biased = static_cast<int>((b >> 52) & 0x7ff);
    if (v > 0.0 && biased != 0 && biased != 0x7ff) {
        e = biased - 1022;
        return bitsToDouble((b & 0x800fffffffffffffULL) | 0x3fe0000000000000ULL);
    }
    return std::frexp(v, &e);
}

}  // namespace detail

// exp2Det for two arguments.
inline void exp2DetPair(const double x[2], double out[2]) noexcept {
    double f[2], n[2];
    bool special[2];
    for (int i = 0; i < 2; ++i) {
        double v = x[i];
        special[i] = v != v || v <= -1022.0;
        if (special[i]) v = 0.0;  // the lane still runs the series; its result is replaced
        if (v > 1000.0) v = 1000.0;
        n[i] = std::floor(v);
        f[i] = (v - n[i]) * kLn2;
    }
    const detail::PairLanes fv = {f[0], f[1]};
    detail::PairLanes p = {detail::kInverseFactorials[14], detail::kInverseFactorials[14]};
    for (int k = 13; k >= 0; --k) p = p * fv + detail::kInverseFactorials[static_cast<std::size_t>(k)];
    for (int i = 0; i < 2; ++i) {
        if (special[i])
            out[i] = x[i] != x[i] ? x[i] : 0.0;
        else
            out[i] = detail::scaleByPowerOfTwo(p[i], static_cast<int>(n[i]));
    }
}

// log2Det for two arguments.
inline void log2DetPair(const double v[2], double out[2]) noexcept {
    double m[2];
    int e[2];
    for (int i = 0; i < 2; ++i) m[i] = detail::splitMantissa(v[i], e[i]);
    const detail::PairLanes mv = {m[0], m[1]};
    const detail::PairLanes s = (2.0 * mv - 1.0) / (2.0 * mv + 1.0);
    const detail::PairLanes s2 = s * s;
    detail::PairLanes p = {detail::kOddReciprocals[11], detail::kOddReciprocals[11]};
    for (int k = 10; k >= 0; --k) p = p * s2 + detail::kOddReciprocals[static_cast<std::size_t>(k)];
    const detail::PairLanes r = 2.8853900817779268 * s * p;
    for (int i = 0; i < 2; ++i) out[i] = r[i] + static_cast<double>(e[i] - 1);
}

// The pair functions below run the series only for the lanes that need it: both lanes
// at once, one lane by the scalar function (the same bits), or neither.

inline void dbToGainPair(const double db[2], double gain[2]) noexcept {
    const double x[2] = {db[0] * kLog2PerDb, db[1] * kLog2PerDb};
    exp2DetPair(x, gain);
}

inline void gainToDbPair(const double gain[2], double db[2]) noexcept {
    const bool series[2] = {gain[0] > 0.0, gain[1] > 0.0};
    if (series[0] && series[1]) {
        double l[2];
        log2DetPair(gain, l);
        db[0] = kDbPerLog2 * l[0];
        db[1] = kDbPerLog2 * l[1];
    } else {
        db[0] = gainToDb(gain[0]);
        db[1] = gainToDb(gain[1]);
    }
}

inline void reductionDbPair(const double gain[2], double db[2]) noexcept {
    if (gain[0] < 1.0 && gain[1] < 1.0) {
        gainToDbPair(gain, db);
    } else {
        db[0] = reductionDb(gain[0]);
        db[1] = reductionDb(gain[1]);
    }
}

}  // namespace kalmor::limiter
