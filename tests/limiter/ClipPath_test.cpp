#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "limiter/ClipBandTable.h"
#include "limiter/ClipCurve.h"
#include "limiter/ClipPath.h"
#include "limiter/FirKernels.h"
#include "limiter/HalfbandDown.h"
#include "limiter/HalfbandTables.h"
#include "limiter/HalfbandUp.h"

using namespace kalmor::limiter;

// ---------------------------------------------------------------------------- curve

TEST(ClipCurve, KneeIsLimitedToItsRange) {
    struct Case {
        double requested, expected;
    };
    const Case cases[] = {{0.001, 0.005},
                          {-1.0, 0.005},
                          {0.005, 0.005},
                          {0.2, 0.2},
                          {0.5, 0.5},
                          {2.0, 0.5},
                          {std::numeric_limits<double>::quiet_NaN(), 0.005}};
    for (const Case& c : cases) {
        ClipCurve curve;
        curve.setKnee(c.requested);
        EXPECT_EQ(curve.knee(), c.expected) << c.requested;
        EXPECT_EQ(curve.kneeStart(), 1.0 - c.expected) << c.requested;
    }
}

TEST(ClipCurve, ClippedValueIsUnityBelowTheKneeAndTheThresholdBeyondIt) {
    ClipCurve curve;
    curve.setKnee(0.25);
    const double cases[][2] = {{0.0, 0.0},
                               {0.5, 0.5},
                               {0.75, 0.75},
                               {-0.75, -0.75},
                               {1.25, 1.0},
                               {3.0, 1.0},
                               {-3.0, -1.0},
                               {1.0, 1.0 - 0.25 / 4.0},
                               {-1.0, -1.0 + 0.25 / 4.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c[0] + curve.residual(c[0]), c[1]) << c[0];
}

TEST(ClipCurve, AntiderivativeIsContinuousAtBothKneeEnds) {
    for (double k : {0.005, 0.1, 0.35, 0.5}) {
        ClipCurve curve;
        curve.setKnee(k);
        const double end = curve.kneeEnd();
        const double atEnd = -(2.0 / 3.0) * k * k;
        EXPECT_NEAR(curve.residualAntiderivative(std::nextafter(end, 0.0)), atEnd, 1e-15) << k;
        EXPECT_NEAR(curve.residualAntiderivative(end), atEnd, 1e-15) << k;
        EXPECT_NEAR(curve.residualAntiderivative(std::nextafter(end, 9.0)), atEnd, 1e-15) << k;
        EXPECT_EQ(curve.residualAntiderivative(curve.kneeStart()), 0.0) << k;
        EXPECT_EQ(curve.residualAntiderivative(-end), curve.residualAntiderivative(end)) << k;
    }
}

TEST(ClipCurve, AntiderivativeDifferentiatesToTheResidual) {
    ClipCurve curve;
    curve.setKnee(0.3);
    const double h = 1e-5;
    for (double x = -2.5; x <= 2.5; x += 0.0137) {
        const double slope = (curve.residualAntiderivative(x + h) - curve.residualAntiderivative(x - h)) / (2.0 * h);
        EXPECT_NEAR(slope, curve.residual(x), 1e-6) << x;
    }
}

TEST(ClipCurve, SegmentMeanOfAPointIsTheResidualThere) {
    ClipCurve curve;
    curve.setKnee(0.35);
    for (double a : {0.0, 0.3, 0.65, 0.8, 1.0, 1.2, 1.35, 1.5, 4.0, -0.8, -1.2, -4.0})
        EXPECT_EQ(curve.segmentMean(a, a), curve.residual(a)) << a;
}

TEST(ClipCurve, SegmentMeanIsTheAverageResidualOverTheSegment) {
    ClipCurve curve;
    curve.setKnee(0.35);
    EXPECT_EQ(curve.segmentMean(2.0, 3.0), -1.5);
    EXPECT_EQ(curve.segmentMean(-3.0, -2.0), 1.5);
    EXPECT_EQ(curve.segmentMean(0.2, -0.6), 0.0);
    // Segments across the knee, through zero and across the whole curve, against a
    // plain midpoint-rule integral of the residual; either direction gives the same mean.
    const double segments[][2] = {{0.5, 1.0}, {0.9, 1.6}, {-1.6, 1.6}, {1.2, 1.3}, {2.0, 0.7}, {-0.2, -1.4}};
    for (const auto& s : segments) {
        const int n = 200000;
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += curve.residual(s[0] + (s[1] - s[0]) * (i + 0.5) / n);
        EXPECT_NEAR(curve.segmentMean(s[0], s[1]), sum / n, 1e-9) << s[0] << ".." << s[1];
        EXPECT_NEAR(curve.segmentMean(s[1], s[0]), curve.segmentMean(s[0], s[1]), 1e-15);
    }
}

// ------------------------------------------------------------------------------ path

namespace {

class ClipPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        path.init();
        curve.setKnee(0.35);
    }

    // Runs n samples of a constant pair and returns the last output pair.
    std::array<double, 2> settle(double left, double right, double threshold, double link, int n = 600) {
        path.reset(threshold);
        double out[2] = {0.0, 0.0};
        for (int i = 0; i < n; ++i) {
            const double in[2] = {left, right};
            double energy = 0.0;
            path.process(in, threshold, link, curve, out, energy);
        }
        return {out[0], out[1]};
    }

    ClipPath path;
    ClipCurve curve;
};

}  // namespace

TEST_F(ClipPathTest, LatencyIs154Samples) { EXPECT_EQ(path.latency(), 154); }

TEST_F(ClipPathTest, ConstantOfTwiceTheThresholdLosesOneThreshold) {
    const double t = 0.37;
    const std::array<double, 2> out = settle(2.0 * t, -2.0 * t, t, 0.0);
    EXPECT_NEAR(out[0], -t, 1e-12);
    EXPECT_NEAR(out[1], t, 1e-12);
}

TEST_F(ClipPathTest, SteadyResidualArrivesAfterTheLatency) {
    // A step to 2T between samples 99 and 100: the residual passes half its final value
    // between 253 and 254, the step's position plus the latency.
    const double t = 0.5;
    path.reset(t);
    std::vector<double> out;
    for (int i = 0; i < 400; ++i) {
        const double x = i < 100 ? 0.0 : 2.0 * t;
        const double in[2] = {x, x};
        double o[2], energy = 0.0;
        path.process(in, t, 0.0, curve, o, energy);
        out.push_back(o[0]);
    }
    for (int i = 0; i < 100; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0) << i;
    for (int i = 100; i < 100 + 154 - 20; ++i) EXPECT_LT(std::fabs(out[static_cast<std::size_t>(i)]), 0.02 * t) << i;
    EXPECT_GT(out[253], -0.5 * t);
    EXPECT_LT(out[254], -0.5 * t);
    EXPECT_NEAR(out[399], -t, 1e-12);
}

TEST_F(ClipPathTest, IsolatedPeakComesOutAfterExactlyTheLatency) {
    const double t = 1.0;
    path.reset(t);
    int at = -1;
    double largest = 0.0;
    for (int i = 0; i < 600; ++i) {
        const double x = i == 200 ? 3.0 : 0.0;
        const double in[2] = {x, -x};
        double o[2], energy = 0.0;
        path.process(in, t, 0.0, curve, o, energy);
        if (std::fabs(o[0]) > largest) largest = std::fabs(o[0]), at = i;
    }
    EXPECT_EQ(at, 200 + 154);
}

TEST_F(ClipPathTest, BelowTheKneeResidualAndEnergyAreExactlyZero) {
    // Two sines whose sum stays under 0.6 T at every instant, below the knee start 0.65 T.
    const double t = 0.8;
    path.reset(t);
    for (int i = 0; i < 5000; ++i) {
        const double x = t * (0.35 * std::sin(0.31 * i) + 0.25 * std::sin(2.7 * i + 1.0));
        const double in[2] = {x, -0.9 * x};
        double o[2] = {1.0, 1.0}, energy = 0.0;
        path.process(in, t, 1.0, curve, o, energy);
        ASSERT_EQ(o[0], 0.0) << i;
        ASSERT_EQ(o[1], 0.0) << i;
        ASSERT_EQ(energy, 0.0) << i;
    }
}

// The path as defined, one sub-sample at a time and with no shortcut: the residual of a
// sub-sample is the mean of the curve's residual over the two segments around it, times
// the threshold it was taken at, one sub-sample late; a linked pair pulls the channel
// that loses the smaller fraction toward the other; the residual sub-samples are
// decimated and band-filtered however long they have been zero.
namespace {
class ReferencePath {
public:
    ReferencePath() {
        for (int c = 0; c < 2; ++c) {
            up1_[c] = HalfbandUp<88>(kHalfbandPhase1, kHalfbandCentre1);
            up2_[c] = HalfbandUp<18>(kHalfbandPhase2, kHalfbandCentre2);
            down1_[c] = HalfbandDown<18>(kHalfbandPhase2, kHalfbandCentre2);
            down2_[c] = HalfbandDown<88>(kHalfbandPhase1, kHalfbandCentre1);
            band_[c].reset();
        }
    }

    // One sample: returns the energy of its residual sub-samples and writes the output.
    double process(const double in[2], double t, double link, const ClipCurve& curve, double out[2]) {
        double sub[2][4], residual[2][4];
        for (int c = 0; c < 2; ++c) {
            double a, b;
            up1_[c].push(in[c], a, b);
            up2_[c].push(a, sub[c][0], sub[c][1]);
            up2_[c].push(b, sub[c][2], sub[c][3]);
        }
        double energy = 0.0;
        for (int j = 0; j < 4; ++j) {
            double r[2], value[2];
            for (int c = 0; c < 2; ++c) {
                const double n = sub[c][j] / t;
                const double mean = curve.segmentMean(n_[c], n);
                r[c] = 0.5 * (mean_[c] + mean) * t_;
                value[c] = value_[c];
                n_[c] = n;
                value_[c] = sub[c][j];
                mean_[c] = mean;
            }
            t_ = t;
            if (link > 0.0 && (r[0] != 0.0 || r[1] != 0.0)) {
                double q[2];
                for (int c = 0; c < 2; ++c) {
                    const double ratio = r[c] != 0.0 && std::fabs(value[c]) > 1e-12 ? r[c] / value[c] : 0.0;
                    q[c] = std::min(std::max(ratio, -1.0), 0.0);
                }
                const double lower = std::min(q[0], q[1]);
                for (int c = 0; c < 2; ++c)
                    if (q[c] > lower) r[c] = r[c] + value[c] * (lower - q[c]) * link;
            }
            energy += r[0] * r[0] + r[1] * r[1];
            residual[0][j] = r[0];
            residual[1][j] = r[1];
        }
        constexpr int kCentre = kClipBandTaps / 2;
        for (int c = 0; c < 2; ++c) {
            const double y1 = down1_[c].push(pending_[c][0], pending_[c][1]);
            const double y2 = down1_[c].push(pending_[c][2], residual[c][0]);
            for (int k = 0; k < 3; ++k) pending_[c][k] = residual[c][k + 1];
            band_[c].push(down2_[c].push(half_[c], y1));
            half_[c] = y2;
            out[c] = band_[c].silent()
                         ? 0.0
                         : band_[c].foldedDot(kClipBand.data()) + kClipBand[kCentre] * band_[c].newest()[kCentre];
        }
        return energy;
    }

private:
    HalfbandUp<88> up1_[2];
    HalfbandUp<18> up2_[2];
    HalfbandDown<18> down1_[2];
    HalfbandDown<88> down2_[2];
    fir::FirHistory<kClipBandTaps> band_[2];
    double n_[2] = {0.0, 0.0}, value_[2] = {0.0, 0.0}, mean_[2] = {0.0, 0.0}, t_ = 0.5;
    double pending_[2][3] = {}, half_[2] = {0.0, 0.0};
};
}  // namespace

// The path matches its definition to the bit, energy and output, on programmes that
// keep entering and leaving the knee (on either channel alone or both, with a moving
// threshold) and that rest between clips for every length around the decimators' memory.
TEST_F(ClipPathTest, MatchesTheClipTakenSubSampleBySubSample) {
    for (const bool bursts : {false, true}) {
        for (const double link : {0.0, 0.6}) {
            path.reset(0.5);
            ReferencePath reference;
            int nextBurst = 300, gap = ClipPath::kDecimatorMemory - 60;
            for (int i = 0; i < 30000; ++i) {
                const double t = bursts ? 0.5 : 0.5 + 0.05 * std::sin(0.0007 * i);
                double in[2];
                if (bursts) {
                    // A lone sample of twice the threshold on a tone below the knee; the
                    // gaps grow by one sample from clip to clip.
                    const double peak = i == nextBurst ? 2.0 * t : 0.0;
                    if (i == nextBurst) nextBurst += gap++;
                    in[0] = 0.2 * t * std::sin(0.05 * i) + peak;
                    in[1] = -0.3 * t * std::sin(0.03 * i) + 0.5 * peak;
                } else {
                    const double swell[2] = {0.9 * (1.0 - std::cos(0.0011 * i)),
                                             0.9 * (1.0 - std::cos(0.0011 * i + 2.0))};
                    in[0] = t * swell[0] * std::sin(0.07 * i);
                    in[1] = -t * swell[1] * std::sin(0.05 * i + 1.0);
                }
                double out[2], expectedOut[2], energy = 0.0;
                path.process(in, t, link, curve, out, energy);
                const double expected = reference.process(in, t, link, curve, expectedOut);
                ASSERT_EQ(energy, expected) << "link " << link << ", sample " << i;
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(out[c], expectedOut[c]) << "link " << link << ", sample " << i << ", channel " << c;
            }
        }
    }
}

TEST_F(ClipPathTest, EnergyAddsTheSquaredSubSamplesOfBothChannels) {
    const double t = 0.5;
    settle(2.0 * t, 2.0 * t, t, 0.0);
    const double in[2] = {2.0 * t, 2.0 * t};
    double o[2], energy = 1.0;
    path.process(in, t, 0.0, curve, o, energy);
    // Eight residual sub-samples of -T each, added to what was there.
    EXPECT_NEAR(energy, 1.0 + 8.0 * t * t, 1e-12);
}

TEST_F(ClipPathTest, LinkMovesTheQuieterChannelTowardTheSameFraction) {
    // 2T left loses half of itself; T right sits inside the knee and alone loses k/4 of itself.
    const double t = 0.6;
    const double k = curve.knee();
    struct Case {
        double link, rightFraction;
    };
    const Case cases[] = {{0.0, -k / 4.0}, {0.5, -k / 4.0 + 0.5 * (-0.5 + k / 4.0)}, {1.0, -0.5}};
    for (const Case& c : cases) {
        const std::array<double, 2> out = settle(2.0 * t, t, t, c.link);
        EXPECT_NEAR(out[0] / (2.0 * t), -0.5, 1e-12) << c.link;
        EXPECT_NEAR(out[1] / t, c.rightFraction, 1e-12) << c.link;
    }
}

TEST_F(ClipPathTest, LinkFollowsTheChannelThatLosesMore) {
    const double t = 0.6;
    const std::array<double, 2> out = settle(-t, 4.0 * t, t, 1.0);
    EXPECT_NEAR(out[1] / (4.0 * t), -0.75, 1e-12);
    EXPECT_NEAR(out[0] / -t, -0.75, 1e-12);
}

TEST_F(ClipPathTest, ResetRepeatsBitForBit) {
    std::vector<double> runs[2];
    for (auto& run : runs) {
        path.reset(0.5);
        for (int i = 0; i < 2000; ++i) {
            const double x = 0.9 * std::sin(0.05 * i) + 0.4 * std::sin(1.9 * i);
            const double in[2] = {x, 0.7 * x};
            double o[2], energy = 0.0;
            path.process(in, 0.5 + 0.1 * std::sin(0.001 * i), 0.5, curve, o, energy);
            run.push_back(o[0]);
            run.push_back(o[1]);
            run.push_back(energy);
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// Whoever skips the path for a while relies on this: after kMemory samples the path
// no longer depends on where it started, down to the ring positions of its filters.
TEST_F(ClipPathTest, ForgetsEverythingOlderThanItsMemory) {
    const auto input = [](int i) {
        const double x = 1.3 * std::sin(0.031 * i) + 0.6 * std::sin(2.3 * i);
        return std::array<double, 2>{x, -0.8 * x + 0.2 * std::sin(0.7 * i)};
    };
    ClipPath other;
    other.init();
    path.reset(0.5);
    other.reset(0.9);
    // Different histories of different lengths, so no ring is at the same position.
    for (int i = 0; i < 777; ++i) {
        const double in[2] = {2.0 * std::sin(0.2 * i), 1.5 * std::sin(0.11 * i)};
        double o[2], energy = 0.0;
        other.process(in, 0.4, 1.0, curve, o, energy);
    }
    double last[2][2] = {};
    for (int i = 0; i < ClipPath::kMemory + 2000; ++i) {
        const std::array<double, 2> in = input(i);
        const double t = 0.5 + 0.2 * std::sin(0.003 * i);
        double o[2][2], energy[2] = {0.0, 0.0};
        path.process(in.data(), t, 0.7, curve, o[0], energy[0]);
        other.process(in.data(), t, 0.7, curve, o[1], energy[1]);
        if (i >= ClipPath::kMemory) {
            ASSERT_EQ(o[0][0], o[1][0]) << i;
            ASSERT_EQ(o[0][1], o[1][1]) << i;
            ASSERT_EQ(energy[0], energy[1]) << i;
        }
        last[0][0] = o[0][0];
        last[1][0] = o[1][0];
    }
    EXPECT_NE(last[0][0], 0.0);  // the input did clip
}

TEST_F(ClipPathTest, AntiAliasedClipKeepsAFoldedToneFarBelowTheClippedTone) {
    // A 9 kHz tone at 48 kHz, 6 dB into the clipper: its high odd harmonics fold back
    // onto 3 kHz at the 4x rate, where only the anti-aliasing keeps them down.
    const double fs = 48000.0, f = 9000.0, t = 0.5;
    const int n = 9600;
    path.reset(t);
    std::vector<double> out;
    for (int i = 0; i < n + 154; ++i) {
        const double x = 2.0 * t * std::sin(2.0 * M_PI * f * i / fs);
        const double in[2] = {x, x};
        double o[2], energy = 0.0;
        path.process(in, t, 0.0, curve, o, energy);
        if (i >= 154 + 1000) out.push_back(o[0]);
    }
    auto level = [&](double hz) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / out.size());
            re += w * out[i] * std::cos(2.0 * M_PI * hz * i / fs);
            im += w * out[i] * std::sin(2.0 * M_PI * hz * i / fs);
        }
        return 20.0 * std::log10(std::sqrt(re * re + im * im) + 1e-300);
    };
    // Clipping the oversampled points without the segment means leaves the 3 kHz
    // fold-back only about 60 dB under the tone; with them it is more than 120 dB under.
    EXPECT_LT(level(3000.0) - level(f), -100.0);
}
