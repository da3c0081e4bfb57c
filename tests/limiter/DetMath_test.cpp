/*
 * Checks the deterministic math helpers against the standard library and pins their edge values,
 * then checks DelayLine. Each grid test walks a wide range in a fixed step, keeps the worst error
 * and where it occurred, prints both and bounds the worst. The delay-line tests compare
 * one-at-a-time pushes with runs and with what peek reports before a run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>

#include "limiter/DelayLine.h"
#include "limiter/DetMath.h"
#include "limiter/TrigMath.h"

using namespace kalmor::limiter;

namespace {
// The error is divided by want, so callers must skip points where want is zero, as the tan test
// does at x = 0.
double relativeError(double got, double want) { return std::fabs(got - want) / std::fabs(want); }
}  // namespace

TEST(DetMath, Exp2MatchesLibraryOverGrid) {
    double worst = 0.0, worstAt = 0.0;
    // Repeated adding of 0.0137 drifts by rounding, but both functions see the same x, so the
    // drift does not matter.
    for (double x = -1000.0; x <= 1000.0; x += 0.0137) {
        const double e = relativeError(exp2Det(x), std::exp2(x));
        if (e > worst) {
            worst = e;
            worstAt = x;
        }
    }
    std::printf("exp2Det worst relative error %.3g at x = %.4f\n", worst, worstAt);
    EXPECT_LT(worst, 3e-15);  // the series stops at f^14/14!
}

TEST(DetMath, Log2MatchesLibraryOverGrid) {
    double worst = 0.0, worstAt = 0.0;
    for (double e = -1000.0; e <= 1000.0; e += 0.0137) {
        const double v = std::exp2(e);
        // The error is absolute while |log2 v| is below 1 and relative above it; at v = 2^-500, an
        // absolute error of 1e-10 counts as 2e-13.
        const double err = std::fabs(log2Det(v) - std::log2(v)) / std::max(1.0, std::fabs(std::log2(v)));
        if (err > worst) {
            worst = err;
            worstAt = v;
        }
    }
    std::printf("log2Det worst error (absolute below 1, relative above) %.3g at v = %.6g\n", worst, worstAt);
    EXPECT_LT(worst, 2e-13);  // the series stops at s^22/23
}

TEST(DetMath, Exp2Limits) {
    // Results at and below -1022 flush to zero; the grid above stops at -1000, so it never reaches
    // this flush.
    EXPECT_EQ(exp2Det(-1022.0), 0.0);
    EXPECT_EQ(exp2Det(-5000.0), 0.0);
    EXPECT_EQ(exp2Det(0.0), 1.0);
    // Inputs past the top saturate: 2000 gives the same result as 1000.
    EXPECT_EQ(exp2Det(2000.0), exp2Det(1000.0));
    EXPECT_TRUE(std::isnan(exp2Det(std::nan(""))));
}

TEST(DetMath, DbConversions) {
    EXPECT_NEAR(gainToDb(1.0), 0.0, 1e-15);
    // Zero and negative gains both map to the same finite floor, so the log never sees a
    // non-positive value.
    EXPECT_EQ(gainToDb(0.0), -12041.199826559248);
    EXPECT_EQ(gainToDb(-0.5), -12041.199826559248);
    // -6.0206 dB is 20·log10(0.5), so dbToGain must invert it to 0.5.
    EXPECT_NEAR(dbToGain(-6.020599913279624), 0.5, 1e-15);
    EXPECT_NEAR(gainToDb(dbToGain(-3.7)), -3.7, 1e-13);
    EXPECT_EQ(reductionDb(1.5), 0.0);
    // This matches the BS.1770 loudness offset of -0.691 plus 10·log10 of the power, which is 0 at
    // power 1.
    EXPECT_NEAR(powerToLufs(1.0), -0.691, 1e-15);
}

TEST(DetMath, OnePoleAndRounding) {
    // 20 ms at 48 kHz is 960 samples, giving the coefficient 1 - e^(-1/960).
    EXPECT_NEAR(onePoleMs(20.0, 48000.0), 1.0 - std::exp(-1.0 / 960.0), 1e-14);
    // A zero or negative time gives coefficient 1, meaning the filter follows its input at once.
    EXPECT_EQ(onePole(0.0), 1.0);
    EXPECT_EQ(onePole(-3.0), 1.0);
    EXPECT_EQ(msToSamples(0.5, 48000.0), 24);
    EXPECT_EQ(msToSamples(1.0 / 96.0, 48000.0), 1);  // 0.5 sample rounds up
    // 48000/97000 is about 0.495 of a sample, which rounds down to 0.
    EXPECT_EQ(msToSamples(1.0 / 97.0, 48000.0), 0);
    EXPECT_EQ(msToSamplesClamped(1e300, 48000.0, 0, 4800), 4800);
    // NaN falls to the lower bound rather than propagating into a sample count.
    EXPECT_EQ(msToSamplesClamped(std::nan(""), 48000.0, 0, 4800), 0);
}

TEST(TrigMath, TanMatchesLibraryAndIsContinuousAtQuarterPi) {
    double worst = 0.0;
    for (double x = 0.0; x < 1.5; x += 0.001) {
        const double want = std::tan(x);
        if (want != 0.0) worst = std::max(worst, relativeError(trigmath::tanDet(x), want));
    }
    EXPECT_LT(worst, 1e-14);
    // This is π/4 as a double; the next lines step one ulp above it and require tanDet not to fall
    // and not to jump by more than a few ulps.
    const double quarter = 0.7853981633974483;
    EXPECT_NEAR(trigmath::tanDet(quarter), 1.0, 4e-16);
    const double above = std::nextafter(quarter, 1.0);
    const double jump = trigmath::tanDet(above) - trigmath::tanDet(quarter);
    EXPECT_GE(jump, 0.0);
    EXPECT_LT(jump, 2e-15);
}

TEST(DelayLine, DelaysByItsLengthAndFills) {
    DelayLine line;
    // Storage is 4 and the delay is 3, with fill 1.0: the first three pushes return the fill, and
    // the fourth returns the first input.
    line.prepare(4, 3, 1.0);
    EXPECT_EQ(line.push(10.0), 1.0);
    EXPECT_EQ(line.push(11.0), 1.0);
    EXPECT_EQ(line.push(12.0), 1.0);
    EXPECT_EQ(line.push(13.0), 10.0);
    EXPECT_EQ(line.push(14.0), 11.0);
    // reset refills the line with the given value, so the next push returns 0 rather than a stored
    // 12 or 13.
    line.reset(0.0);
    EXPECT_EQ(line.push(1.0), 0.0);

    DelayLine none;
    // With delay 0, push hands back its own input.
    none.prepare(1, 0, 0.0);
    EXPECT_EQ(none.push(5.0), 5.0);
}

TEST(DelayLine, RunsGiveWhatOnePushAtATimeGives) {
    // Runs shorter than, equal to and longer than the delay, from every write position,
    // and a delay shorter than the storage.
    for (const int delay : {0, 1, 3, 7}) {
        DelayLine single, runs;
        single.prepare(8, delay, -1.0);
        runs.prepare(8, delay, -1.0);
        double next = 0.0;
        // Inputs count up through next, so any slot read out of order shows as a mismatch.
        for (const int count : {1, 2, 3, 5, 7, 8, 13, 1, 4, 6, 20, 2}) {
            // The arrays are sized 20, the largest count in the list.
            double in[20], out[20], ahead[20];
            for (int i = 0; i < count; ++i) in[i] = next++;
            // What a delay hands back before this run's own inputs come out is known ahead.
            const int known = std::min(count, delay);
            // peek is called before pushRun, so it reads the state the run starts from.
            runs.peek(known, ahead);
            runs.pushRun(in, count, out);
            for (int i = 0; i < known; ++i) ASSERT_EQ(ahead[i], out[i]) << "delay " << delay << ", peek " << i;
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(out[i], single.push(in[i])) << "delay " << delay << ", run of " << count << ", at " << i;
        }
    }
}
