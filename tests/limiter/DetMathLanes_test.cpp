// The dB conversions in vector lanes must be the scalar ones to the bit, for every input the
// engine can meet and for the edge cases (zero, negative, subnormal, huge, NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "limiter/DetMath.h"
#include "limiter/DetMathLanes.h"

using namespace kalmor::limiter;

namespace {

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::vector<double> edgeCases() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {0.0,      -0.0,   1.0,    -1.0,   0.5,    1.0 - 1e-16, 1.0 + 1e-15, 2.0,     1e-300,  4.9e-324,
            2.2e-308, 1e-310, 1e300,  -1e300, inf,    -inf,        nan,         -6145.0, -6144.0, -6200.0,
            6020.0,   6030.0, -1e-18, 1e-18,  -120.0, -0.01,       -3.0,        3.0,     1e-5,    0.999999};
}

std::vector<double> randomValues(std::mt19937_64& rng, int n) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> scale(-1100, 40), sign(0, 3);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v) x = (sign(rng) == 0 ? -1.0 : 1.0) * std::ldexp(u(rng), scale(rng) / 10);
    return v;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void avx2Lanes(const double* gain, const double* db, double* reduction,
                                               double* fromDb) {
    reductionDbLanes<4>(gain, reduction);
    reductionGainLanes<4>(db, fromDb);
}
#endif

template <int N>
void checkLanes(const std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value meets random partners, so a lane's result cannot lean on another's.
        double gain[N], asDb[N], fromDb[N], reduction[N];
        for (int c = 0; c < N; ++c) {
            gain[c] = values[(i * (7919 + c) + 13 * c) % values.size()];
            asDb[c] = gain[c] * 100.0;
        }
        reductionGainLanes<N>(asDb, fromDb);
        reductionDbLanes<N>(gain, reduction);
        for (int c = 0; c < N; ++c) {
            ASSERT_EQ(bits(fromDb[c]), bits(asDb[c] < 0.0 ? dbToGain(asDb[c]) : 1.0)) << asDb[c];
            ASSERT_EQ(bits(reduction[c]), bits(reductionDb(gain[c]))) << gain[c];
        }
#if defined(__x86_64__)
        if constexpr (N == 4) {
            if (__builtin_cpu_supports("avx2")) {
                double wideReduction[4], wideFromDb[4];
                avx2Lanes(gain, asDb, wideReduction, wideFromDb);
                for (int c = 0; c < N; ++c) {
                    ASSERT_EQ(bits(wideFromDb[c]), bits(fromDb[c])) << asDb[c] << ", AVX2";
                    ASSERT_EQ(bits(wideReduction[c]), bits(reduction[c])) << gain[c] << ", AVX2";
                }
            }
        }
#endif
    }
}

TEST(DetMathLanes, ConversionsMatchTheScalarFunctionsBitForBit) {
    std::mt19937_64 rng(3);
    std::vector<double> values = edgeCases();
    const auto random = randomValues(rng, 100000);
    values.insert(values.end(), random.begin(), random.end());
    checkLanes<1>(values);
    checkLanes<2>(values);
    checkLanes<4>(values);
}

TEST(DetMathLanes, SeriesMatchTheScalarFunctionsAtEveryExponent) {
    for (int e = -1100; e <= 1030; ++e) {
        const double x[4] = {static_cast<double>(e) + 0.25, static_cast<double>(e), -0.75 * e, std::nan("")};
        double p[4];
        exp2DetLanes<4>(x, p);
        const double v[4] = {std::ldexp(1.5, e), std::ldexp(1.0, e), std::ldexp(1.9999, e), std::ldexp(1.0000001, -e)};
        double l[4];
        log2DetLanes<4>(v, l);
        for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(bits(p[c]), bits(exp2Det(x[c]))) << x[c];
            if (v[c] > 0.0) ASSERT_EQ(bits(l[c]), bits(log2Det(v[c]))) << v[c];
        }
    }
}

}  // namespace
