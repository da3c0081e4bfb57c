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

// Runs of every length, mixed with single pushes, over signal, exact silence, -0.0 and
// a full-scale step: a detector fed in runs must give the bits a detector fed sample by
// sample gives, including the ready flags of the first 50 samples and the state it
// leaves for the pushes after a run.
TEST(TruePeakDetector, RunsGiveThePushResultsBitForBit) {
    std::vector<double> x(3000);
    unsigned s = 7;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const double noise = static_cast<double>(s >> 8) / 8388608.0 - 1.0;
        const std::size_t part = i / 300;
        x[i] = part % 4 == 1 ? 0.0 : (part % 4 == 2 ? -0.0 : noise * (part % 3 == 0 ? 1.0 : 1e-3));
        if (i > 2600) x[i] = i % 2 == 0 ? 1.0 : -1.0;
    }
    TruePeakDetector single, runs;
    std::vector<double> peaks(x.size()), runPeaks(x.size());
    std::vector<char> ready(x.size());
    bool runReady[200];
    std::size_t at = 0;
    for (int length = 1; at < x.size(); length = length % 150 + 7) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(length), x.size() - at));
        for (int i = 0; i < n; ++i) {
            peaks[at + i] = 0.0;
            ready[at + i] = single.push(x[at + i], peaks[at + i]);
        }
        if (length % 3 == 0) {
            // A single push between runs keeps both paths on the same state.
            for (int i = 0; i < n; ++i) {
                runPeaks[at + i] = 0.0;
                runReady[i] = runs.push(x[at + i], runPeaks[at + i]);
            }
        } else {
            runs.pushRun(x.data() + at, n, runPeaks.data() + at, runReady);
        }
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(static_cast<bool>(ready[at + i]), runReady[i]) << "sample " << at + i;
            ASSERT_EQ(std::signbit(peaks[at + i]), std::signbit(runPeaks[at + i])) << "sample " << at + i;
            ASSERT_EQ(peaks[at + i], runPeaks[at + i]) << "sample " << at + i;
        }
        at += static_cast<std::size_t>(n);
    }
}

// A caller that keeps only the largest estimate gets, for any floor, exactly the larger
// of the floor and every estimate of the run, and the detector's state goes on as if each
// sample had been pushed: across the first 50 samples, silence, -0.0 and levels that make
// the refinement decide the answer, with floors below, between and above the estimates.
TEST(TruePeakDetector, LargestOfARunIsTheLargestEstimateAboveTheFloor) {
    std::vector<double> x(2400);
    unsigned s = 11;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const double noise = static_cast<double>(s >> 8) / 8388608.0 - 1.0;
        const std::size_t part = i / 160;
        x[i] = part % 5 == 3 ? (part % 2 == 0 ? 0.0 : -0.0)
                             : 0.3 * std::sin(0.7 * static_cast<double>(i)) + noise * (part % 3 == 0 ? 0.5 : 0.01);
    }
    const double floors[] = {0.0, 0.05, 0.3, 0.45, 2.0};
    for (const double floor : floors) {
        TruePeakDetector single, runs;
        std::size_t at = 0;
        for (int length = 3; at < x.size(); length = length % 300 + 29) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(length), x.size() - at));
            double expected = floor;
            for (int i = 0; i < n; ++i) {
                double peak = 0.0;
                if (single.push(x[at + i], peak)) expected = std::max(expected, peak);
            }
            const double largest = runs.pushRunLargest(x.data() + at, n, floor);
            ASSERT_EQ(largest, expected) << "floor " << floor << ", run at " << at;
            at += static_cast<std::size_t>(n);
        }
        // The states agree afterwards.
        double a = 0.0, b = 0.0;
        for (int i = 0; i < 60; ++i) {
            single.push(0.25, a);
            runs.push(0.25, b);
            ASSERT_EQ(a, b);
        }
    }
}

// With caps, an estimate that passes its cap comes out exact, and any other comes out
// at or below both the cap and the estimate: across the first 50 samples, silence and
// levels around the caps, which move from sample to sample; the state goes on as if
// each sample had been pushed.
TEST(TruePeakDetector, CappedRunsAreExactWhereAnEstimatePassesItsCap) {
    std::vector<double> x(2400), caps(x.size());
    unsigned s = 5;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const double noise = static_cast<double>(s >> 8) / 8388608.0 - 1.0;
        const std::size_t part = i / 170;
        x[i] =
            part % 5 == 3 ? 0.0 : 0.4 * std::sin(0.9 * static_cast<double>(i)) + noise * (part % 2 == 0 ? 0.4 : 0.02);
        caps[i] = i % 7 == 0 ? 0.0 : 0.2 + 0.3 * std::fabs(std::sin(0.013 * static_cast<double>(i)));
    }
    TruePeakDetector single, runs;
    double peaks[300];
    bool ready[300];
    int exact = 0, kept = 0;
    std::size_t at = 0;
    for (int length = 3; at < x.size(); length = length % 280 + 31) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(length), x.size() - at));
        runs.pushRunCapped(x.data() + at, n, caps.data() + at, peaks, ready);
        for (int i = 0; i < n; ++i) {
            double estimate = 0.0;
            const bool isReady = single.push(x[at + i], estimate);
            ASSERT_EQ(ready[i], isReady) << "sample " << at + i;
            if (!isReady) continue;
            const double cap = caps[at + i];
            if (estimate > cap) {
                ASSERT_EQ(peaks[i], estimate) << "sample " << at + i;
                ++exact;
            } else {
                ASSERT_LE(peaks[i], estimate) << "sample " << at + i;
                ASSERT_LE(peaks[i], cap) << "sample " << at + i;
                kept += peaks[i] != estimate;
            }
        }
        at += static_cast<std::size_t>(n);
    }
    EXPECT_GT(exact, 100);
    EXPECT_GT(kept, 100);
    double a = 0.0, b = 0.0;
    for (int i = 0; i < 60; ++i) {
        single.push(0.25, a);
        runs.push(0.25, b);
        ASSERT_EQ(a, b);
    }
}
