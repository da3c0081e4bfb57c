#pragma once
// The engine's own exponential, logarithm and conversions. Every stage and meter
// computes through these instead of <cmath>'s exp/log so that results are
// bit-identical on every platform, compiler and optimisation level.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kalmor::limiter {

namespace detail {
constexpr std::array<double, 15> makeInverseFactorials() {
    std::array<double, 15> c{};
    double factorial = 1.0;
    for (int k = 0; k < 15; ++k) {
        if (k > 0) factorial *= k;  // exact: 14! < 2^53
        c[static_cast<std::size_t>(k)] = 1.0 / factorial;
    }
    return c;
}
inline constexpr auto kInverseFactorials = makeInverseFactorials();

constexpr std::array<double, 12> makeOddReciprocals() {
    std::array<double, 12> c{};
    for (int k = 0; k < 12; ++k) c[static_cast<std::size_t>(k)] = 1.0 / (2 * k + 1);
    return c;
}
inline constexpr auto kOddReciprocals = makeOddReciprocals();

// The exact power-of-two scalings (ldexp, frexp) and the floor of the series are done
// on the bit patterns where the operands are normal numbers, instead of library calls.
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

// floor for the arguments exp2Det passes on, [-1022, 1000], without the library call.
// It gives +0.0 where floor(-0.0) is -0.0; the series only sees that zero through
// (x - n), and a fraction of either zero sign yields the same p, so the result is the same.
inline double floorInRange(double v) noexcept {
    const double t = static_cast<double>(static_cast<std::int64_t>(v));
    return t > v ? t - 1.0 : t;
}
}  // namespace detail

inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kSilenceDb = -12041.199826559248;  // the level of 2^-2000
inline constexpr double kDbPerLog2 = 6.020599913279624;    // 20 log10(2)
inline constexpr double kLog2PerDb = 0.1660964047443681;   // 1 / kDbPerLog2
inline constexpr double kSmallestNormalFloat = 1.1754943508222875e-38;
inline constexpr double kLargestFloat = 3.4028234663852886e38;

// 2^x by a 15-term Taylor series of e^f on the fractional part.
inline double exp2Det(double x) noexcept {
    if (x != x) return x;
    if (x <= -1022.0) return 0.0;
    if (x > 1000.0) x = 1000.0;
    const double n = detail::floorInRange(x);
    const double f = (x - n) * kLn2;
    double p = detail::kInverseFactorials[14];
    for (int k = 13; k >= 0; --k) p = p * f + detail::kInverseFactorials[static_cast<std::size_t>(k)];
    return detail::scaleByPowerOfTwo(p, static_cast<int>(n));
}

// log2 v for v > 0, by the atanh series on the mantissa (|s| < 1/3, twelve terms).
inline double log2Det(double v) noexcept {
    int e = 0;
    const double m = detail::splitMantissa(v, e);
    const double s = (2.0 * m - 1.0) / (2.0 * m + 1.0);
    const double s2 = s * s;
    double p = detail::kOddReciprocals[11];
    for (int k = 10; k >= 0; --k) p = p * s2 + detail::kOddReciprocals[static_cast<std::size_t>(k)];
    return 2.8853900817779268 * s * p + static_cast<double>(e - 1);
}

inline double dbToGain(double db) noexcept { return exp2Det(db * kLog2PerDb); }

inline double gainToDb(double gain) noexcept { return gain > 0.0 ? kDbPerLog2 * log2Det(gain) : kSilenceDb; }

// Gain to dB where a gain at or above unity counts as no reduction.
inline double reductionDb(double gain) noexcept { return gain >= 1.0 ? 0.0 : gainToDb(gain); }

inline double powerToLufs(double power) noexcept { return 3.010299956639812 * log2Det(power) - 0.691; }

// Coefficient c of y += (x - y) * c for a time constant of t samples: 1 - e^(-1/t).
inline double onePole(double samples) noexcept {
    if (!(samples > 0.0)) return 1.0;
    return 1.0 - exp2Det(-1.0 / (samples * kLn2));
}

inline double onePoleMs(double ms, double fs) noexcept { return onePole(ms * 0.001 * fs); }

// A time in milliseconds as whole samples, rounded half up. Saturates instead of overflowing.
inline std::int64_t msToSamples(double ms, double fs) noexcept {
    const double s = std::floor(ms * 0.001 * fs + 0.5);
    if (!(s > -9.0e18)) return s != s ? 0 : INT64_MIN / 2;
    if (s > 9.0e18) return INT64_MAX / 2;
    return static_cast<std::int64_t>(s);
}

// msToSamples limited to [lo, hi].
inline int msToSamplesClamped(double ms, double fs, int lo, int hi) noexcept {
    const std::int64_t s = msToSamples(ms, fs);
    return static_cast<int>(s < lo ? lo : (s > hi ? hi : s));
}

// True for values the engine treats as signal: normal, finite single-precision magnitudes.
inline bool isAudible(double x) noexcept {
    const double a = std::fabs(x);
    return a >= kSmallestNormalFloat && a <= kLargestFloat;
}

inline double sanitise(double x) noexcept { return isAudible(x) ? x : 0.0; }

}  // namespace kalmor::limiter
