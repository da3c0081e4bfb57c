#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "limiter/BassTracker.h"

using namespace kalmor::limiter;

namespace {

constexpr double kFs = 48000.0;
constexpr int kPeriod = 960;    // 50 Hz at 48000 Hz
constexpr int kProposal = 552;  // trunc(0.575 * 960)
constexpr int kLongestPeriod = 2400;

double bass(int n, double amplitude = 0.5) { return amplitude * std::sin(2.0 * M_PI * 50.0 / kFs * n); }

// Samples at which the tracker accepted a new period, with what it reported there.
struct Crossing {
    int sample;
    int period;
    int stableCount;
};

class FiftyHertz : public ::testing::Test {
protected:
    void SetUp() override { tracker.prepare(kFs, 0, 4800); }

    // Pushes n samples of the 50 Hz sine from sample `start`; records proposals and crossings.
    void run(int start, int n) {
        for (int i = start; i < start + n; ++i) {
            const int before = tracker.stableCount();
            const int beforePeriod = tracker.lastPeriod();
            proposals.push_back(tracker.push(bass(i)));
            if (tracker.stableCount() != before || tracker.lastPeriod() != beforePeriod)
                crossings.push_back({i, tracker.lastPeriod(), tracker.stableCount()});
        }
    }

    BassTracker tracker;
    std::vector<int> proposals;
    std::vector<Crossing> crossings;
};

}  // namespace

TEST_F(FiftyHertz, CrossingsEveryPeriodProposeJustOverHalfOfIt) {
    run(0, 48000);
    ASSERT_GT(crossings.size(), 40u);
    // Once the envelopes have settled (a few 50 ms time constants) every cycle is
    // accepted 960 samples after the previous one and counts as one more stable cycle.
    for (std::size_t i = 8; i < crossings.size(); ++i) {
        EXPECT_EQ(crossings[i].sample - crossings[i - 1].sample, kPeriod) << i;
        EXPECT_EQ(crossings[i].period, kPeriod) << i;
        EXPECT_EQ(crossings[i].stableCount, crossings[i - 1].stableCount + 1) << i;
    }
    for (std::size_t i = 24000; i < proposals.size(); ++i) ASSERT_EQ(proposals[i], kProposal) << "sample " << i;
    EXPECT_FALSE(tracker.stable()) << "no requirement set: never counts as stable";
}

TEST_F(FiftyHertz, RequirementHoldsTheLowerBoundUntilEnoughStableCycles) {
    tracker.setStableCycles(2);
    int firstStable = -1;
    for (int i = 0; i < 48000; ++i) {
        const int p = tracker.push(bass(i));
        if (tracker.stableCount() < 2) {
            ASSERT_EQ(p, 0) << "sample " << i << " with " << tracker.stableCount() << " stable cycles";
            ASSERT_FALSE(tracker.stable());
        } else if (firstStable < 0) {
            firstStable = i;
            EXPECT_TRUE(tracker.stable());
            // The first accepted proposal is taken at once, not approached.
            EXPECT_EQ(p, kProposal);
        }
    }
    ASSERT_GT(firstStable, 0);
    EXPECT_TRUE(tracker.stable());
}

TEST_F(FiftyHertz, StoppedBassFallsBackAndStepsDownOneSamplePerEightCalls) {
    // Bass up to and including an accepted crossing, then silence.
    int stop = 0;
    while (crossings.size() < 20) run(stop++, 1);
    ASSERT_EQ(proposals.back(), kProposal);
    const int lastCrossing = crossings.back().sample;
    for (int i = stop; i < stop + kLongestPeriod + 8 * kProposal + 100; ++i) proposals.push_back(tracker.push(0.0));

    int firstDrop = -1;
    for (int i = stop; i < static_cast<int>(proposals.size()); ++i)
        if (proposals[static_cast<std::size_t>(i)] < kProposal) {
            firstDrop = i;
            break;
        }
    ASSERT_GT(firstDrop, 0);
    const int silentFor = firstDrop - lastCrossing;
    EXPECT_GT(silentFor, kLongestPeriod);
    EXPECT_LE(silentFor, kLongestPeriod + 8);
    EXPECT_EQ(tracker.lastPeriod(), 0);
    EXPECT_EQ(tracker.stableCount(), 0);

    for (int k = 0; k < kProposal; ++k)
        for (int j = 0; j < 8; ++j)
            ASSERT_EQ(proposals[static_cast<std::size_t>(firstDrop + 8 * k + j)], kProposal - 1 - k)
                << "step " << k << " call " << j;
    EXPECT_EQ(proposals.back(), 0);
}

struct ProposalCase {
    const char* name;
    double bassAmplitude;
    double trebleAmplitude;  // a 2 kHz tone on top
    int lower, upper;
    int expected;
    int period;  // the period the tracker has measured, whether or not it is used
};

class TrackerProposal : public ::testing::TestWithParam<ProposalCase> {};

TEST_P(TrackerProposal, SettlesWithinItsBounds) {
    const ProposalCase& c = GetParam();
    BassTracker tracker;
    tracker.prepare(kFs, 0, 4800);
    tracker.setBounds(c.lower, c.upper);
    int p = -1;
    for (int i = 0; i < 96000; ++i)
        p = tracker.push(bass(i, c.bassAmplitude) + c.trebleAmplitude * std::sin(2.0 * M_PI * 2000.0 / kFs * i));
    EXPECT_EQ(p, c.expected);
    EXPECT_EQ(tracker.lastPeriod(), c.period);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackerProposal,
                         ::testing::Values(ProposalCase{"BassAlone", 0.5, 0.0, 0, 4800, kProposal, kPeriod},
                                           ProposalCase{"CappedByTheUpperBound", 0.5, 0.0, 0, 300, 300, kPeriod},
                                           ProposalCase{"RaisedToTheLowerBound", 0.5, 0.0, 600, 4800, 600, kPeriod},
                                           ProposalCase{"BassUnderTreble", 0.5, 0.3, 0, 4800, kProposal, kPeriod},
                                           ProposalCase{"WeakBassGivesTheLowerBound", 0.05, 0.5, 10, 4800, 10, kPeriod},
                                           ProposalCase{"SilenceGivesTheLowerBound", 0.0, 0.0, 25, 4800, 25, 0},
                                           ProposalCase{"UpperBelowLowerMeansLower", 0.5, 0.0, 40, 20, 40, kPeriod}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BassTracker, PeriodsOutsideTheBassRangeAreNotTracked) {
    // 200 Hz is faster than the shortest accepted period (150 Hz); 15 Hz is slower than the longest (20 Hz).
    for (const double hz : {200.0, 15.0}) {
        BassTracker tracker;
        tracker.prepare(kFs, 0, 4800);
        int p = -1;
        for (int i = 0; i < 96000; ++i) p = tracker.push(0.5 * std::sin(2.0 * M_PI * hz / kFs * i));
        EXPECT_EQ(tracker.stableCount(), 0) << hz;
        EXPECT_EQ(p, 0) << hz;
    }
}
