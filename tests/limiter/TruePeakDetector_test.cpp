#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "limiter/DetMath.h"
#include "limiter/TruePeakDetector.h"

using namespace kalmor::limiter;

TEST(TruePeakDetector, ReadyAfterFiftyPushes) {
    TruePeakDetector d;
    double peak = -1.0;
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(d.push(0.5, peak));
        EXPECT_EQ(peak, -1.0);
    }
    EXPECT_TRUE(d.push(0.5, peak));
}

TEST(TruePeakDetector, ConstantSettlesToItsValue) {
    TruePeakDetector d;
    double peak = 0.0;
    for (int i = 0; i < 400; ++i) d.push(1.0, peak);
    EXPECT_NEAR(peak, 1.0, 1e-9);
}

TEST(TruePeakDetector, QuarterRateSineAtFortyFiveDegreesReadsFullScale) {
    TruePeakDetector d;
    double peak = 0.0, worst = 0.0;
    for (int i = 0; i < 2000; ++i) {
        const double x = std::sin(M_PI / 2.0 * i + M_PI / 4.0);
        if (d.push(x, peak) && i > 200) worst = std::max(worst, std::fabs(gainToDb(peak)));
    }
    EXPECT_LT(worst, 0.05);
}

TEST(TruePeakDetector, NeverBelowTheSampleMagnitude) {
    TruePeakDetector d;
    std::vector<double> input;
    unsigned s = 12345;
    for (int i = 0; i < 20000; ++i) {
        s = s * 1664525u + 1013904223u;
        input.push_back(((s >> 8) / 16777216.0 - 0.5) * 2.0);
    }
    double peak = 0.0;
    for (int i = 0; i < 20000; ++i)
        if (d.push(input[static_cast<std::size_t>(i)], peak)) {
            ASSERT_GE(peak, std::fabs(input[static_cast<std::size_t>(i - 50)])) << i;
        }
}

TEST(TruePeakDetector, ResetRepeatsBitForBit) {
    TruePeakDetector d;
    std::vector<double> first, second;
    double peak;
    for (int pass = 0; pass < 2; ++pass) {
        d.reset();
        for (int i = 0; i < 300; ++i)
            if (d.push(std::sin(i * 0.3) * 0.9, peak)) (pass == 0 ? first : second).push_back(peak);
    }
    EXPECT_EQ(first, second);
}
