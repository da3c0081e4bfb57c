#pragma once
// The engine's own exponential, logarithm and conversions. Every stage and meter
// computes through these instead of <cmath>'s exp/log so that results are
// bit-identical on every platform, compiler and optimisation level.

#include <array>
#include <cmath>
#include <cstdint>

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
}  // namespace detail

inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kSilenceDb = -12041.199826559248;  // the level of 2^-2000
inline constexpr double kDbPerLog2 = 6.020599913279624;     // 20 log10(2)
inline constexpr double kLog2PerDb = 0.1660964047443681;    // 1 / kDbPerLog2
inline constexpr double kSmallestNormalFloat = 1.1754943508222875e-38;
inline constexpr double kLargestFloat = 3.4028234663852886e38;

// 2^x by a 15-term Taylor series of e^f on the fractional part.
inline double exp2Det(double x) noexcept {
    if (x != x) return x;
    if (x <= -1022.0) return 0.0;
    if (x > 1000.0) x = 1000.0;
    const double n = std::floor(x);
    const double f = (x - n) * kLn2;
    double p = detail::kInverseFactorials[14];
    for (int k = 13; k >= 0; --k) p = p * f + detail::kInverseFactorials[static_cast<std::size_t>(k)];
    return std::ldexp(p, static_cast<int>(n));
}

// log2 v for v > 0, by the atanh series on the mantissa (|s| < 1/3, twelve terms).
inline double log2Det(double v) noexcept {
    int e = 0;
    const double m = std::frexp(v, &e);
    const double s = (2.0 * m - 1.0) / (2.0 * m + 1.0);
    const double s2 = s * s;
    double p = detail::kOddReciprocals[11];
    for (int k = 10; k >= 0; --k) p = p * s2 + detail::kOddReciprocals[static_cast<std::size_t>(k)];
    return 2.8853900817779268 * s * p + static_cast<double>(e - 1);
}

inline double dbToGain(double db) noexcept { return exp2Det(db * kLog2PerDb); }

inline double gainToDb(double gain) noexcept {
    return gain > 0.0 ? kDbPerLog2 * log2Det(gain) : kSilenceDb;
}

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
