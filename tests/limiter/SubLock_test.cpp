#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "limiter/BoxStack.h"
#include "limiter/DetMath.h"
#include "limiter/FirKernels.h"
#include "limiter/SubLock.h"
#include "limiter/TransientLink.h"

using namespace kalmor::limiter;

namespace {

enum class Mode { Default, Wideband, LowFirst };

void allocateIn(Mode mode, double a, double b, double c, double share, double power, double lowExtra, double& gl,
                double& gh) {
    switch (mode) {
        case Mode::Default: SubLock::allocate(a, b, c, share, power, gl, gh); break;
        case Mode::Wideband: SubLock::allocateWideband(a, b, c, gl, gh); break;
        case Mode::LowFirst: SubLock::allocateLowFirst(a, b, c, lowExtra, gl, gh); break;
    }
}

struct AllocationCase {
    const char* name;
    Mode mode;
    double low, high, ceiling, share, power, lowExtra;
    double gainLow, gainHigh;
};

const double kSixDbOver = 2.0 / dbToGain(6.0);  // ceiling 6 dB under a sum of 2

const AllocationCase kAllocations[] = {
    {"BelowCeilingUntouched", Mode::Default, 0.4, 0.5, 1.0, 0.5, 1.0, 1.0, 1.0, 1.0},
    {"InPhaseEqualSplitsTheExcessEqually", Mode::Default, 1.0, 1.0, kSixDbOver, 0.5, 1.0, 1.0, kSixDbOver / 2.0,
     kSixDbOver / 2.0},
    {"NegativeSumIsMirrored", Mode::Default, -1.0, -1.0, kSixDbOver, 0.5, 1.0, 1.0, kSixDbOver / 2.0, kSixDbOver / 2.0},
    {"LowAgainstTheSumLeavesItAllToHigh", Mode::Default, -0.5, 1.5, 0.8, 0.5, 1.0, 1.0, 1.0, 1.3 / 1.5},
    {"HighAgainstTheSumLeavesItAllToLow", Mode::Default, 1.5, -0.3, 0.5, 0.5, 1.0, 1.0, 0.8 / 1.5, 1.0},
    {"PowerFavoursTheLargerBand", Mode::Default, 2.0, 1.0, 2.0, 0.5, 2.0, 1.0, 0.6, 0.8},
    {"ShareZeroLeavesItToHigh", Mode::Default, 1.0, 1.0, 1.5, 0.0, 1.0, 1.0, 1.0, 0.5},
    {"WhatTheHighCannotGiveGoesBackToLow", Mode::Default, 1.0, 0.2, 0.3, 0.0, 1.0, 1.0, 0.2875, 0.0625},
    {"NeitherBandBelowMinus24Db", Mode::Default, 1.0, 1.0, 0.05, 0.5, 8.0, 1.0, 0.0625, 0.0625},
    {"WidebandScalesBothAlike", Mode::Wideband, 1.2, 0.6, 0.9, 0.5, 1.0, 1.0, 0.5, 0.5},
    {"WidebandOnANegativeSum", Mode::Wideband, -1.2, 0.2, 0.5, 0.5, 1.0, 1.0, 0.5, 0.5},
    {"LowFirstLandsOnTheCeiling", Mode::LowFirst, 1.0, 0.5, 1.0, 0.5, 1.0, 0.25, 0.5, 1.0},
    {"LowFirstFloorLimitsTheLowCut", Mode::LowFirst, 1.0, 0.5, 1.0, 0.5, 1.0, 1.0, 1.0 / 1.5, 1.0},
    {"LowFirstNotWhenHighAloneIsTooLoud", Mode::LowFirst, 0.5, 1.2, 1.0, 0.5, 1.0, 0.25, 1.0, 1.0},
    {"LowFirstNotWhenLowWorksAgainstTheSum", Mode::LowFirst, -0.2, 1.5, 1.0, 0.5, 1.0, 0.25, 1.0, 1.0},
    {"LowFirstNotBelowMinus24Db", Mode::LowFirst, 4.0, 0.01, 0.2, 0.5, 1.0, 0.01, 0.0625, 1.0},
};

class Allocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(Allocation, GivesTheExpectedGains) {
    const AllocationCase& c = GetParam();
    double gl = -1.0, gh = -1.0;
    allocateIn(c.mode, c.low, c.high, c.ceiling, c.share, c.power, c.lowExtra, gl, gh);
    EXPECT_NEAR(gl, c.gainLow, 1e-12);
    EXPECT_NEAR(gh, c.gainHigh, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Rules, Allocation, ::testing::ValuesIn(kAllocations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Allocation, GainsStayInRangeAndLandOnTheCeilingOverRandomInputs) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Magnitudes from 1e-300 to 4 with either sign, so ratios of the bands reach overflow.
    auto value = [&] {
        const double r = u(rng);
        if (r < 0.02) return 0.0;
        const double magnitude = r < 0.05 ? 1e-300 : 4.0 * std::pow(10.0, -12.0 * u(rng) * u(rng));
        return u(rng) < 0.5 ? -magnitude : magnitude;
    };
    const double powers[] = {1.0, 2.0, 4.0, 8.0};
    for (int i = 0; i < 200000; ++i) {
        const double a = value(), b = value();
        const double c = 0.05 + 0.95 * u(rng);
        const double share = u(rng) < 0.1 ? (u(rng) < 0.5 ? 0.0 : 1.0) : u(rng);
        const double power = powers[i % 4];
        const double lowExtra = dbToGain(-12.0 * u(rng));
        const double level = std::fabs(a + b);

        double gl, gh;
        SubLock::allocate(a, b, c, share, power, gl, gh);
        ASSERT_TRUE(gl >= 0.0625 && gl <= 1.0 && gh >= 0.0625 && gh <= 1.0)
            << "allocate(" << a << ", " << b << ", " << c << ", " << share << ", " << power << ") = " << gl << ", "
            << gh;
        if (gl > 0.0625 + 1e-12 && gh > 0.0625 + 1e-12)
            ASSERT_LE(std::fabs(a * gl + b * gh), c + 1e-12) << a << " " << b << " " << c << " " << share;
        if (level > c && gl > 0.0625 + 1e-12 && gh > 0.0625 + 1e-12)
            ASSERT_NEAR(std::fabs(a * gl + b * gh), c, 1e-12) << a << " " << b << " " << c << " " << share;

        SubLock::allocateLowFirst(a, b, c, lowExtra, gl, gh);
        ASSERT_TRUE(gl >= 0.0625 && gl <= 1.0 && gh == 1.0) << a << " " << b << " " << c << " " << lowExtra;

        SubLock::allocateWideband(a, b, c, gl, gh);
        ASSERT_EQ(gl, gh);
        ASSERT_TRUE(gl > 0.0 && gl <= 1.0);
        if (level > c)
            ASSERT_NEAR(std::fabs(a * gl + b * gh), c, 1e-15 * (std::fabs(a) + std::fabs(b)))
                << a << " " << b << " " << c;
    }
}

struct LinkCase {
    const char* name;
    double left, right, amount;
    double linkedLeft, linkedRight;
};

const double kHalfwayDown = std::sqrt(0.5);  // halfway in dB from 1 to 0.5

const LinkCase kLinks[] = {
    {"ZeroLeavesBoth", 1.0, 0.5, 0.0, 1.0, 0.5},
    {"NegativeLeavesBoth", 1.0, 0.5, -1.0, 1.0, 0.5},
    {"OneMakesThemEqual", 1.0, 0.5, 1.0, 0.5, 0.5},
    {"MoreThanOneMakesThemEqual", 0.3, 0.9, 2.5, 0.3, 0.3},
    {"HalfMovesHalfwayInDb", 1.0, 0.5, 0.5, kHalfwayDown, 0.5},
    {"HalfMovesTheRightChannelToo", 0.25, 0.5, 0.5, 0.25, kHalfwayDown * 0.5},
    {"EqualGainsStay", 0.8, 0.8, 0.5, 0.8, 0.8},
};

class LinkGains : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkGains, MovesTheLargerTowardTheSmaller) {
    const LinkCase& c = GetParam();
    double l = c.left, r = c.right;
    linkGains(l, r, c.amount);
    EXPECT_NEAR(l, c.linkedLeft, 1e-12);
    EXPECT_NEAR(r, c.linkedRight, 1e-12);
    EXPECT_LE(l, c.left);
    EXPECT_LE(r, c.right);
    EXPECT_EQ(std::min(l, r), std::min(c.left, c.right)) << "the smaller gain never moves";
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkGains, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// A sub lock as the engine sets it up at 48000 Hz: 3 ms look-ahead, 100 ms window.
class SubLockFixture : public ::testing::Test {
protected:
    static constexpr double kFs = 48000.0;
    static constexpr int kLookAhead = 144;

    void SetUp() override {
        lock.prepare(kLookAhead, 4800);
        lock.configure(kLookAhead, 2, kBoxRatios2);
        settings.low.release = onePoleMs(20.0, kFs);
        settings.high.release = onePoleMs(5.0, kFs);
        settings.low.link = 1.0;
        settings.lowHold = 200;
        settings.highHold = 10;
    }

    struct Frame {
        double out[2];
        double lowDb, highDb;
    };

    Frame step(const double low[2], const double high[2], double ceiling = 1.0) {
        Frame f{};
        lock.process(low, high, ceiling, settings, f.out, f.lowDb, f.highDb);
        return f;
    }

    SubLock lock;
    SubLock::Settings settings;
};

TEST_F(SubLockFixture, QuietSignalPassesUnchangedAfterResetDelayedByTheLatency) {
    ASSERT_EQ(lock.latency(), kLookAhead - 1);
    settings.transientAttack = onePoleMs(5.0, kFs);
    settings.transientRelease = onePoleMs(50.0, kFs);
    // A loud passage first, so that reset has state to clear.
    for (int n = 0; n < 4800; ++n) {
        const double low[2] = {1.5, -1.2}, high[2] = {0.7, -0.9};
        step(low, high);
    }
    lock.reset();

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    std::vector<double> sums[2];
    for (int n = 0; n < 9600; ++n) {
        const double low[2] = {0.5 * std::sin(2.0 * M_PI * 60.0 / kFs * n),
                               0.5 * std::cos(2.0 * M_PI * 45.0 / kFs * n)};
        const double high[2] = {u(rng), u(rng)};
        const Frame f = step(low, high);
        for (int c = 0; c < 2; ++c) {
            sums[c].push_back(low[c] + high[c]);
            const double expected = n < lock.latency() ? 0.0 : sums[c][static_cast<std::size_t>(n - lock.latency())];
            ASSERT_EQ(f.out[c], expected) << "channel " << c << " sample " << n;
        }
        ASSERT_EQ(f.lowDb, 0.0);
        ASSERT_EQ(f.highDb, 0.0);
    }
}

struct CeilingCase {
    const char* name;
    Mode mode;
    double share, power, link, lowExtra;
};

class SubLockCeiling : public SubLockFixture, public ::testing::WithParamInterface<CeilingCase> {};

// Both bands carry the same sign here, so any gain at or below each band's request
// keeps their sum under the ceiling: the cores must apply at least what was asked,
// on the very sample it was asked for.
TEST_P(SubLockCeiling, OutputNeverAboveTheCeilingAfterTheLatency) {
    const CeilingCase& c = GetParam();
    settings.share = c.share;
    settings.power = c.power;
    settings.link = c.link;
    settings.wideband = c.mode == Mode::Wideband;
    settings.lowFirst = c.mode == Mode::LowFirst;
    settings.lowExtraGain = c.lowExtra;
    const double ceiling = 0.9;
    double worst = 0.0, deepest = 0.0;
    for (int n = 0; n < 48000; ++n) {
        const double swell = 0.75 + 0.25 * std::sin(2.0 * M_PI * 0.7 / kFs * n);
        const double bass = std::fabs(std::sin(2.0 * M_PI * 55.0 / kFs * n));
        const double low[2] = {0.8 * swell * bass, 0.6 * bass};
        const double high[2] = {0.5 * std::fabs(std::sin(2.0 * M_PI * 1234.0 / kFs * n)),
                                0.45 * std::fabs(std::sin(2.0 * M_PI * 3456.0 / kFs * n + 1.0))};
        const Frame f = step(low, high, ceiling);
        if (n >= lock.latency()) worst = std::max({worst, std::fabs(f.out[0]), std::fabs(f.out[1])});
        deepest = std::max({deepest, f.lowDb, f.highDb});
    }
    EXPECT_LE(worst, ceiling * (1.0 + 1e-12));
    EXPECT_GT(worst, ceiling * 0.95) << "the case must actually reach the ceiling";
    EXPECT_GT(deepest, 1.0) << "and need reduction to stay under it";
}

INSTANTIATE_TEST_SUITE_P(Modes, SubLockCeiling,
                         ::testing::Values(CeilingCase{"EvenShare", Mode::Default, 0.5, 1.0, 0.0, 1.0},
                                           CeilingCase{"LowLeaningPower8", Mode::Default, 0.3, 8.0, 0.0, 1.0},
                                           CeilingCase{"LinkedHigh", Mode::Default, 0.5, 2.0, 1.0, 1.0},
                                           CeilingCase{"HalfLinkedHigh", Mode::Default, 0.7, 4.0, 0.5, 1.0},
                                           CeilingCase{"Wideband", Mode::Wideband, 0.5, 1.0, 0.0, 1.0},
                                           CeilingCase{"LowFirst", Mode::LowFirst, 0.5, 1.0, 0.0, 0.25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubLockFixture, LowBandTakesTheDeeperCutOfBothChannels) {
    settings.low.release = 1.0;
    settings.high.release = 1.0;
    // Left needs reduction, right alone would not.
    const double low[2] = {0.9, 0.3}, high[2] = {0.5, 0.0};
    double gl, gh;
    SubLock::allocate(low[0], high[0], 1.0, settings.share, settings.power, gl, gh);
    ASSERT_LT(gl, 0.99);
    Frame f{};
    for (int n = 0; n < 2000; ++n) f = step(low, high);
    EXPECT_NEAR(f.out[0], 1.0, 1e-12);
    EXPECT_NEAR(f.out[1], 0.3 * gl, 1e-12);
    EXPECT_NEAR(f.lowDb, -gainToDb(gl), 1e-9);
    EXPECT_NEAR(f.highDb, -gainToDb(gh), 1e-9);
}

TEST_F(SubLockFixture, TransientModeCatchesOnsetsAndLetsSteadyBassThrough) {
    struct Case {
        double attackMs;  // 0 = transient mode off
        double steadyReductionDb;
    };
    const double allocated = -gainToDb(1.0 / 1.5);  // a low band of 1.5 under a ceiling of 1
    for (const Case c : {Case{0.0, allocated}, Case{10.0, 0.0}}) {
        SetUp();
        lock.reset();
        settings.transientAttack = c.attackMs > 0.0 ? onePoleMs(c.attackMs, kFs) : 0.0;
        settings.transientRelease = c.attackMs > 0.0 ? onePoleMs(10.0 * c.attackMs, kFs) : 0.0;
        const double low[2] = {1.5, 1.5}, high[2] = {0.0, 0.0};
        double onset = 0.0;
        Frame f{};
        for (int n = 0; n < 48000; ++n) {
            f = step(low, high);
            if (n == lock.latency()) onset = f.lowDb;
        }
        EXPECT_NEAR(onset, allocated, 1e-9) << "attack " << c.attackMs;
        EXPECT_NEAR(f.lowDb, c.steadyReductionDb, 0.01) << "attack " << c.attackMs;
    }
}

// Kept up without output through a stretch, the sub lock carries on bit for bit as one
// that was heard throughout: outputs, and both bands' reductions.
TEST_F(SubLockFixture, KeptUpWithoutOutputItCarriesOnAsIfHeard) {
    settings.transientAttack = onePoleMs(5.0, kFs);
    settings.transientRelease = onePoleMs(50.0, kFs);
    for (const int pause : {1, 150, 6000}) {
        SubLock kept;
        kept.prepare(kLookAhead, 4800);
        kept.configure(kLookAhead, 2, kBoxRatios2);
        lock.reset();
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int n = 0; n < 12000 + pause; ++n) {
            const double swell = (n / 1000) % 2 == 0 ? 1.6 : 0.6;
            const double low[2] = {swell * std::sin(2.0 * M_PI * 50.0 / kFs * n),
                                   swell * std::sin(2.0 * M_PI * 70.0 / kFs * n)};
            const double high[2] = {0.5 * u(rng), 0.5 * u(rng)};
            const Frame heard = step(low, high);
            if (n >= 4000 && n < 4000 + pause) {
                kept.keepUp(low, high, 1.0, settings);
                continue;
            }
            Frame f{};
            kept.process(low, high, 1.0, settings, f.out, f.lowDb, f.highDb);
            ASSERT_EQ(f.lowDb, heard.lowDb) << "pause " << pause << " sample " << n;
            ASSERT_EQ(f.highDb, heard.highDb) << "pause " << pause << " sample " << n;
            for (int c = 0; c < 2; ++c) ASSERT_EQ(f.out[c], heard.out[c]) << "pause " << pause << " sample " << n;
        }
    }
}

TEST_F(SubLockFixture, KeptUpInRunsItCarriesOnAsIfKeptUpSampleBySample) {
    // Runs of every length up to the most one call takes, a low-band hold that moves
    // from sample to sample, and then heard again: both locks give the same bits.
    struct Case {
        const char* name;
        int floorHold;
        bool transient;
        bool lowFirst;
    };
    const Case cases[] = {{"plain", 0, false, false},
                          {"floor_hold", 30, false, false},
                          {"transient", 0, true, false},
                          {"low_first", 0, false, true}};
    for (const Case& c : cases) {
        settings.low.floorHold = settings.high.floorHold = c.floorHold;
        settings.transientAttack = c.transient ? onePoleMs(5.0, kFs) : 0.0;
        settings.transientRelease = c.transient ? onePoleMs(50.0, kFs) : 0.0;
        settings.lowFirst = c.lowFirst;
        settings.lowExtraGain = 0.7;
        SubLock runs;
        runs.prepare(kLookAhead, 4800);
        runs.configure(kLookAhead, 2, kBoxRatios2);
        lock.reset();
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        double low[Core::kMaxRun][2], high[Core::kMaxRun][2], ceiling[Core::kMaxRun];
        int lowHold[Core::kMaxRun];
        const int lengths[] = {1, 7, 64, 33, 2, 64};
        int n = 0;
        for (int r = 0; n < 8000; ++r) {
            const int count = lengths[r % 6];
            for (int i = 0; i < count; ++i, ++n) {
                const double swell = (n / 700) % 2 == 0 ? 1.7 : 0.5;
                low[i][0] = swell * std::sin(2.0 * M_PI * 45.0 / kFs * n);
                low[i][1] = swell * std::sin(2.0 * M_PI * 65.0 / kFs * n);
                high[i][0] = 0.6 * u(rng);
                high[i][1] = 0.6 * u(rng);
                ceiling[i] = (n / 1500) % 2 == 0 ? 1.0 : 0.8;
                lowHold[i] = n % 300;
                settings.lowHold = lowHold[i];
                // Sample by sample in the baseline build, so the AVX2 build of the runs
                // is checked against it too.
                fir::setAvx2Enabled(false);
                lock.keepUp(low[i], high[i], ceiling[i], settings);
                fir::setAvx2Enabled(true);
            }
            runs.keepUpRun(low, high, ceiling, lowHold, count, settings);
        }
        settings.lowHold = 120;
        for (int k = 0; k < 3000; ++k, ++n) {
            const double l[2] = {1.4 * std::sin(2.0 * M_PI * 55.0 / kFs * n), 0.0};
            const double h[2] = {0.7 * u(rng), 0.7 * u(rng)};
            const Frame heard = step(l, h);
            Frame f{};
            runs.process(l, h, 1.0, settings, f.out, f.lowDb, f.highDb);
            ASSERT_EQ(f.lowDb, heard.lowDb) << c.name << " sample " << n;
            ASSERT_EQ(f.highDb, heard.highDb) << c.name << " sample " << n;
            for (int ch = 0; ch < 2; ++ch) ASSERT_EQ(f.out[ch], heard.out[ch]) << c.name << " sample " << n;
        }
    }
}

}  // namespace
