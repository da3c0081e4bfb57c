// The paired dB conversions must be the scalar ones to the bit, for every input the
// engine can meet and for the edge cases (zero, negative, subnormal, huge, NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "limiter/DetMath.h"
#include "limiter/DetMathPair.h"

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
    return {0.0,     -0.0,    1.0,    -1.0,    0.5,      1.0 - 1e-16, 1.0 + 1e-15, 2.0,     1e-300,  4.9e-324,
            2.2e-308, 1e-310, 1e300,  -1e300,  inf,      -inf,        nan,         -6145.0, -6144.0, -6200.0,
            6020.0,  6030.0, -1e-18, 1e-18,   -120.0,   -0.01,       -3.0,        3.0,     1e-5,    0.999999};
}

std::vector<double> randomValues(std::mt19937_64& rng, int n) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> scale(-1100, 40), sign(0, 3);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v) x = (sign(rng) == 0 ? -1.0 : 1.0) * std::ldexp(u(rng), scale(rng) / 10);
    return v;
}

TEST(DetMathPair, ConversionsMatchTheScalarFunctionsBitForBit) {
    std::mt19937_64 rng(3);
    std::vector<double> values = edgeCases();
    const auto random = randomValues(rng, 200000);
    values.insert(values.end(), random.begin(), random.end());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value meets a random partner, so a lane's result cannot lean on the other's.
        const double pair[2] = {values[i], values[(i * 7919 + 13) % values.size()]};
        double gain[2], db[2], reduction[2];
        const double asDb[2] = {pair[0] * 100.0, pair[1] * 100.0};
        dbToGainPair(asDb, gain);
        gainToDbPair(pair, db);
        reductionDbPair(pair, reduction);
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(bits(gain[c]), bits(dbToGain(asDb[c]))) << asDb[c];
            ASSERT_EQ(bits(db[c]), bits(gainToDb(pair[c]))) << pair[c];
            ASSERT_EQ(bits(reduction[c]), bits(reductionDb(pair[c]))) << pair[c];
        }
    }
}

TEST(DetMathPair, PowersOfTwoMatchTheScalarFunctionsAtEveryExponent) {
    for (int e = -1100; e <= 1030; ++e) {
        const double x[2] = {static_cast<double>(e) + 0.25, static_cast<double>(e)};
        double p[2];
        exp2DetPair(x, p);
        const double v[2] = {std::ldexp(1.5, e), std::ldexp(1.0, e)};
        double l[2];
        log2DetPair(v, l);
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(bits(p[c]), bits(exp2Det(x[c]))) << x[c];
            if (v[c] > 0.0) ASSERT_EQ(bits(l[c]), bits(log2Det(v[c]))) << v[c];
        }
    }
}

}  // namespace
