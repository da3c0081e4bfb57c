#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "limiter/BoxStack.h"
#include "limiter/ClipPath.h"
#include "limiter/DelayLine.h"
#include "limiter/StereoClip.h"

using namespace kalmor::limiter;

namespace {

constexpr double kFs = 48000.0;

double tone(double hz, int i, double amplitude, double phase = 0.0) {
    return amplitude * std::sin(2.0 * M_PI * hz * i / kFs + phase);
}

// Runs the stage over a stereo signal and returns, per sample, the output minus the
// input delayed by the stage latency: what the clip stage changed (left channel).
template <class Signal>
std::vector<double> changes(StereoClip& clip, int n, Signal signal) {
    std::vector<double> input, change;
    const int latency = clip.latency();
    for (int i = 0; i < n; ++i) {
        double l = signal(i), r = l;
        input.push_back(l);
        clip.process(l, r);
        change.push_back(i >= latency ? l - input[static_cast<std::size_t>(i - latency)] : l);
    }
    return change;
}

double largest(const std::vector<double>& v, int from, int to) {
    double m = 0.0;
    for (int i = from; i < to && i < static_cast<int>(v.size()); ++i)
        m = std::fmax(m, std::fabs(v[static_cast<std::size_t>(i)]));
    return m;
}

}  // namespace

// ------------------------------------------------------------------- filter sizing

TEST(StereoClipSizing, BandFilterLengthFollowsTheCrossover) {
    struct Case {
        double hz;
        int length;
        int boxes[3];
    };
    const Case cases[] = {{120.0, 431, {175, 145, 113}}, {300.0, 173, {71, 59, 45}}, {20000.0, 3, {3, 0, 0}}};
    for (const Case& c : cases) {
        const int h = StereoClip::bandFilterLength(kFs, c.hz);
        EXPECT_EQ(h, c.length) << c.hz;
        BoxStack filter;
        filter.prepare(h, 3, kBoxRatios3);
        const int layers = c.boxes[1] == 0 ? 1 : 3;
        ASSERT_EQ(filter.layers(), layers) << c.hz;
        for (int i = 0; i < layers; ++i) EXPECT_EQ(filter.length(i), c.boxes[i]) << c.hz << " box " << i;
        EXPECT_EQ(filter.support(), h) << c.hz;
    }
    // Even lengths become odd, so every band filter delays by whole samples.
    EXPECT_EQ(StereoClip::bandFilterLength(kFs, 1074.0 * 48.0 / 100.0), 101);
}

TEST(StereoClipSizing, LatencyAddsThePathAndHalfOfEachBandFilter) {
    struct Case {
        double split, top, residual;
        int latency;
        bool split_;
    };
    const Case cases[] = {
        {120.0, 0.0, 300.0, 455, true},  // 154 + 215 + 86
        {0.0, 0.0, 0.0, 154, false},
        {20000.0, 0.0, 0.0, 155, true},  // a single box of 3 delays by one sample
        {120.0, 20000.0, 300.0, 456, true},
    };
    for (const Case& c : cases) {
        StereoClip clip;
        clip.prepare(kFs, c.split, c.top, c.residual);
        EXPECT_EQ(clip.latency(), c.latency) << c.split << " " << c.top << " " << c.residual;
        EXPECT_EQ(clip.hasSplit(), c.split_);
    }
}

// ---------------------------------------------------------------------- the stage

class StereoClipTest : public ::testing::Test {
protected:
    void SetUp() override {
        clip.curve().setKnee(0.1);
        clip.setThreshold(1.0);
        clip.setLowClip(1.0, false, 0.0);
        clip.setLink(1.0);
        clip.setRamp(1.0);
    }
    StereoClip clip;
};

TEST_F(StereoClipTest, RampedOutStageIsExactlyTheDelayedInput) {
    clip.prepare(kFs, 120.0, 0.0, 300.0);
    ASSERT_EQ(clip.latency(), 455);
    clip.setRamp(0.0);
    clip.setSplitAmount(1.0);
    clip.setLowClip(0.5, true, 1.0);
    clip.setGate(true, 48.0, 480.0, 1.0592537251772889);
    clip.setResidualDual(true);
    clip.setSteadyFactor(1.5);
    clip.setThreshold(0.3);
    clip.reset();
    std::vector<double> inL, inR;
    for (int i = 0; i < 6000; ++i) {
        double l = tone(60.0, i, 1.2) + tone(3100.0, i, 0.9), r = tone(440.0, i, 1.5, 1.0);
        inL.push_back(l);
        inR.push_back(r);
        clip.process(l, r);
        const double dl = i >= 455 ? inL[static_cast<std::size_t>(i - 455)] : 0.0;
        const double dr = i >= 455 ? inR[static_cast<std::size_t>(i - 455)] : 0.0;
        ASSERT_EQ(l, dl) << i;
        ASSERT_EQ(r, dr) << i;
    }
    EXPECT_GT(clip.residualEnergy(), 0.0);  // the residuals still ran
}

TEST_F(StereoClipTest, BandsAddBackExactlyBelowTheThreshold) {
    // Nothing reaches the knee: the stage is a delay whatever the split amount.
    clip.prepare(kFs, 120.0, 0.0, 300.0);
    clip.setSplitAmount(0.6);
    clip.setThreshold(4.0);
    clip.setLowClip(4.0, false, 1.0);
    clip.reset();
    const std::vector<double> c = changes(clip, 4000, [](int i) { return tone(80.0, i, 0.8) + tone(5000.0, i, 0.3); });
    EXPECT_LT(largest(c, 455, 4000), 1e-12);
}

TEST_F(StereoClipTest, ConstantOverTheThresholdIsClippedToIt) {
    clip.prepare(kFs, 0.0, 0.0, 0.0);
    clip.setThreshold(0.5);
    clip.reset();
    double l = 0.0, r = 0.0;
    for (int i = 0; i < 1000; ++i) {
        l = 0.8;
        r = -0.8;
        clip.process(l, r);
    }
    EXPECT_NEAR(l, 0.5, 1e-12);
    EXPECT_NEAR(r, -0.5, 1e-12);
    EXPECT_NEAR(clip.residualEnergy(), 8.0 * 0.3 * 0.3, 1e-12);
}

TEST_F(StereoClipTest, SplitAmountDecidesWhetherTheBassIsClipped) {
    // A 50 Hz tone twice over the threshold, split at 120 Hz.
    struct Case {
        double sigma, lowAmount;
        bool clipped;
    };
    const Case cases[] = {{0.0, 0.0, true}, {1.0, 0.0, false}, {1.0, 1.0, true}};
    for (const Case& c : cases) {
        StereoClip s;
        s.curve().setKnee(0.1);
        s.setThreshold(0.5);
        s.setLowClip(0.5, false, c.lowAmount);
        s.setSplitAmount(c.sigma);
        s.setRamp(1.0);
        s.prepare(kFs, 120.0, 0.0, 0.0);
        const std::vector<double> ch = changes(s, 8000, [](int i) { return tone(50.0, i, 1.0); });
        if (c.clipped)
            EXPECT_GT(largest(ch, 2000, 8000), 0.2) << c.sigma << " " << c.lowAmount;
        else
            EXPECT_LT(largest(ch, 2000, 8000), 1e-12) << c.sigma << " " << c.lowAmount;
    }
}

TEST_F(StereoClipTest, LowOutputIsTheLowBandAlignedWithTheOutput) {
    clip.prepare(kFs, 120.0, 0.0, 300.0);
    clip.setRamp(0.0);
    clip.reset();
    struct Case {
        double hz;
        double lowShare;
    };
    const Case cases[] = {{0.0, 1.0}, {3000.0, 0.0}};
    for (const Case& c : cases) {
        clip.reset();
        double worst = 0.0;
        for (int i = 0; i < 6000; ++i) {
            double l = c.hz == 0.0 ? 0.7 : tone(c.hz, i, 0.7), r = l;
            clip.process(l, r);
            if (i > 2000) worst = std::fmax(worst, std::fabs(clip.lowOutput(0) - c.lowShare * l));
        }
        EXPECT_LT(worst, 0.01) << c.hz;
    }
    StereoClip noSplit;
    noSplit.prepare(kFs, 0.0, 0.0, 0.0);
    double l = 0.7, r = 0.7;
    for (int i = 0; i < 300; ++i) noSplit.process(l = 0.7, r = 0.7);
    EXPECT_EQ(noSplit.lowOutput(0), 0.0);
}

TEST_F(StereoClipTest, GateMemoryClipsOnlyTheFirstTipOfASteadyTone) {
    // Hold 25 ms, tip 25 ms: a steady tone 3 dB over the threshold counts as seen once
    // it has lasted 25 ms; from then on the gated threshold sits above it.
    const int tip = 1200;
    clip.prepare(kFs, 0.0, 0.0, 0.0);
    clip.setGate(true, 1.0, 1.0, 1.0592537251772889);
    clip.setGateMemory(tip, tip);
    clip.reset();
    const double amplitude = std::pow(10.0, 3.0 / 20.0);
    const int latency = clip.latency();
    const std::vector<double> c =
        changes(clip, 12000, [&](int i) { return i < 1000 ? 0.0 : tone(997.0, i, amplitude); });
    const int onset = 1000 + latency;
    EXPECT_EQ(largest(c, 0, onset - 200), 0.0);
    EXPECT_GT(largest(c, onset, onset + tip - 100), 0.3);
    // The clip ends with the tip; only the filters' tails follow it.
    EXPECT_EQ(largest(c, onset + tip + 300, 12000), 0.0);
    int last = 0;
    for (int i = 0; i < 12000; ++i)
        if (std::fabs(c[static_cast<std::size_t>(i)]) > 1e-3) last = i;
    EXPECT_NEAR(last - onset, tip, 150);
}

TEST_F(StereoClipTest, WithoutTheGateASteadyToneStaysClipped) {
    clip.prepare(kFs, 0.0, 0.0, 0.0);
    const double amplitude = std::pow(10.0, 3.0 / 20.0);
    const std::vector<double> c =
        changes(clip, 12000, [&](int i) { return i < 1000 ? 0.0 : tone(997.0, i, amplitude); });
    EXPECT_GT(largest(c, 11000, 12000), 0.3);
}

TEST_F(StereoClipTest, EnvelopeGateLetsASteadyToneThroughAfterItsAttack) {
    // A fast one-pole gate catches up with the tone within a few milliseconds.
    clip.prepare(kFs, 0.0, 0.0, 0.0);
    clip.setGate(true, 48.0, 48000.0, 1.0592537251772889);
    clip.reset();
    const double amplitude = std::pow(10.0, 3.0 / 20.0);
    const int latency = clip.latency();
    const std::vector<double> c =
        changes(clip, 12000, [&](int i) { return i < 1000 ? 0.0 : tone(997.0, i, amplitude); });
    EXPECT_GT(largest(c, 1000 + latency, 1000 + latency + 100), 0.1);
    EXPECT_EQ(largest(c, 1000 + latency + 2000, 12000), 0.0);
}

TEST_F(StereoClipTest, LoudGateTakesTheGateAway) {
    clip.prepare(kFs, 0.0, 0.0, 0.0);
    clip.setGate(true, 48.0, 48000.0, 1.0592537251772889);
    clip.setLoudGateAmount(1.0);
    clip.reset();
    const double amplitude = std::pow(10.0, 3.0 / 20.0);
    const std::vector<double> c =
        changes(clip, 12000, [&](int i) { return i < 1000 ? 0.0 : tone(997.0, i, amplitude); });
    EXPECT_GT(largest(c, 11000, 12000), 0.3);
}

TEST_F(StereoClipTest, LowGateClipsOnlyTheOnsetOfASteadyBassTone) {
    // The band below 120 Hz through the low clip alone; the low gate follows the bass
    // envelope with its own timing, so a steady tone is only clipped while it rises.
    struct Case {
        bool lowGate;
        bool clippedLate;
    };
    const Case cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        StereoClip s;
        s.curve().setKnee(0.1);
        s.setThreshold(0.5);
        s.setSplitAmount(1.0);
        s.setGate(false, 48.0, 48.0, 1.0592537251772889);
        s.setLowGateTiming(480.0, 480000.0);
        s.setLowClip(0.5, c.lowGate, 1.0);
        s.setRamp(1.0);
        s.prepare(kFs, 120.0, 0.0, 0.0);
        const std::vector<double> ch = changes(s, 20000, [](int i) { return i < 1000 ? 0.0 : tone(50.0, i, 1.0); });
        const int onset = 1000 + s.latency();
        EXPECT_GT(largest(ch, onset, onset + 1000), 0.1) << c.lowGate;
        if (c.clippedLate)
            EXPECT_GT(largest(ch, 15000, 20000), 0.1) << c.lowGate;
        else
            EXPECT_LT(largest(ch, 15000, 20000), 1e-9) << c.lowGate;
    }
}

TEST_F(StereoClipTest, LoudGateBassShareKeepsTheGateOnBassHeavyPassages) {
    // With the loud gate fully on, a bass-heavy passage gets the gate back when the
    // band above the crossover is below the given share of the whole.
    struct Case {
        double gamma;
        bool clippedLate;
    };
    const Case cases[] = {{0.0, true}, {0.5, false}};
    for (const Case& c : cases) {
        StereoClip s;
        s.curve().setKnee(0.1);
        s.setThreshold(0.5);
        s.setSplitAmount(0.0);
        s.setGate(true, 48.0, 480000.0, 1.0592537251772889);
        s.setLoudGateAmount(1.0);
        s.setLoudGateBass(c.gamma);
        s.setRamp(1.0);
        s.prepare(kFs, 120.0, 0.0, 0.0);
        const double late = largest(changes(s, 20000, [](int i) { return tone(50.0, i, 1.0); }), 15000, 20000);
        if (c.clippedLate)
            EXPECT_GT(late, 0.2) << c.gamma;
        else
            EXPECT_LT(late, 0.05) << c.gamma;
    }
}

TEST_F(StereoClipTest, BassSkipLeavesBassHeavyPassagesUnclipped) {
    // A loud 50 Hz tone with a little top: the band above the crossover is far below
    // the share asked for except near the tone's zero crossings, so the main clip's
    // residual at the peaks is mostly faded out.
    double peak[2] = {0.0, 0.0};
    const double betas[2] = {0.0, 0.5};
    for (int k = 0; k < 2; ++k) {
        StereoClip s;
        s.curve().setKnee(0.1);
        s.setThreshold(0.5);
        s.setLowClip(0.5, false, 0.0);
        s.setSplitAmount(0.0);
        s.setBassSkip(betas[k]);
        s.setRamp(1.0);
        s.prepare(kFs, 120.0, 0.0, 0.0);
        peak[k] =
            largest(changes(s, 8000, [](int i) { return tone(50.0, i, 1.0) + tone(4000.0, i, 0.05); }), 3000, 8000);
    }
    EXPECT_GT(peak[0], 0.4);
    EXPECT_LT(peak[1], 0.1 * peak[0]);
}

TEST_F(StereoClipTest, DualResidualKeepsTheLowestFrequenciesToTheSteadyClip) {
    // A 40 Hz tone between the main and the steady threshold: with the dual form the
    // main residual only acts above the residual low-pass, so the tone passes nearly whole.
    struct Case {
        bool dual;
        double atLeast, atMost;
    };
    const Case cases[] = {{false, 0.3, 10.0}, {true, 0.0, 0.05}};
    for (const Case& c : cases) {
        StereoClip s;
        s.curve().setKnee(0.1);
        s.setThreshold(0.5);
        s.setResidualDual(c.dual);
        s.setSteadyFactor(2.5);
        s.setRamp(1.0);
        s.prepare(kFs, 0.0, 0.0, 300.0);
        const std::vector<double> ch = changes(s, 12000, [](int i) { return tone(40.0, i, 1.0); });
        const double m = largest(ch, 4000, 12000);
        EXPECT_GE(m, c.atLeast) << c.dual;
        EXPECT_LE(m, c.atMost) << c.dual;
    }
}

// While the low clip's amount is 0 its path stands still; when the amount rises it
// must carry on exactly as if it had run all along. Its residual shows in lowOutput()
// once the residual delay has passed on the pause, so the stage that paused is
// compared there with one whose amount never left 1.
TEST_F(StereoClipTest, LowClipComingBackFromAPauseCarriesOnAsIfItHadRun) {
    struct Case {
        int pause;
    };
    const Case cases[] = {{1}, {40}, {ClipPath::kMemory - 1}, {ClipPath::kMemory}, {ClipPath::kMemory + 1}, {3000}};
    for (const Case& c : cases) {
        StereoClip paused, running;
        for (StereoClip* s : {&paused, &running}) {
            s->curve().setKnee(0.2);
            s->setThreshold(0.8);
            s->setLink(1.0);
            s->setRamp(1.0);
            s->setSplitAmount(1.0);
            s->setGate(true, 48.0, 480.0, 1.0592537251772889);
            s->prepare(kFs, 120.0, 0.0, 300.0);
        }
        const int residualDelay = (StereoClip::bandFilterLength(kFs, 300.0) - 1) / 2;
        const int resume = 500 + c.pause;
        int compared = 0;
        double energy = 0.0;
        for (int i = 0; i < resume + 2000; ++i) {
            const double bass = tone(55.0, i, 1.4) + tone(3000.0, i, 0.3);
            const bool heard = i < 500 || i >= resume;
            // The threshold, link and knee move while the path stands still.
            for (StereoClip* s : {&paused, &running}) {
                s->setLowClip(0.4 + 0.2 * std::sin(0.002 * i), i % 700 < 350, s == &running || heard ? 1.0 : 0.0);
                s->setLink(0.5 + 0.5 * std::sin(0.001 * i));
                s->curve().setKnee(0.2 + 0.1 * std::sin(0.0007 * i));
            }
            double pl = bass, pr = 0.8 * bass, rl = pl, rr = pr;
            paused.process(pl, pr);
            running.process(rl, rr);
            if (i >= resume + residualDelay) {
                ASSERT_EQ(paused.lowOutput(0), running.lowOutput(0)) << c.pause << " " << i;
                ASSERT_EQ(paused.lowOutput(1), running.lowOutput(1)) << c.pause << " " << i;
                ++compared;
                energy += paused.residualEnergy();
            }
        }
        EXPECT_GT(compared, 1000);
        EXPECT_GT(energy, 0.0);  // the low clip did clip
    }
}

// Without a split the stage is the delayed input plus the ramped, low-passed residual of
// the main path, put together here from the parts: they agree to the bit through clips
// separated by rests of every length around the time the residual filter takes to
// empty (it is left standing while it holds only zeros).
TEST(StereoClipResidual, MatchesThePartsThroughRestsOfEveryLength) {
    constexpr double kResidualHz = 1000.0, kThreshold = 0.5, kRamp = 0.7;
    StereoClip clip;
    clip.setThreshold(kThreshold);
    clip.setRamp(kRamp);
    clip.prepare(kFs, 0.0, 0.0, kResidualHz);
    ClipPath path;
    path.init();
    path.reset(kThreshold);
    BoxStack lowPass[2];
    DelayLine dry[2];
    for (int c = 0; c < 2; ++c) {
        lowPass[c].prepare(StereoClip::bandFilterLength(kFs, kResidualHz), 3, kBoxRatios3);
        lowPass[c].reset(0.0);
        dry[c].prepare(clip.latency(), clip.latency(), 0.0);
    }
    const int memory = lowPass[0].memory() + path.latency() + ClipPath::kDecimatorMemory;
    int nextClip = 1000, gap = memory - 150;
    for (int i = 0; i < 150000; ++i) {
        const double peak = i == nextClip ? 3.0 * kThreshold : 0.0;
        if (i == nextClip) nextClip += gap++;
        const double in[2] = {tone(440.0, i, 0.2) + peak, tone(660.0, i, 0.2) - peak};
        double l = in[0], r = in[1];
        clip.process(l, r);
        double residual[2], energy = 0.0;
        path.process(in, kThreshold, 0.0, clip.curve(), residual, energy);
        for (int c = 0; c < 2; ++c) {
            const double expected = dry[c].push(in[c]) + kRamp * lowPass[c].process(residual[c]);
            ASSERT_EQ(c == 0 ? l : r, expected) << "sample " << i << ", channel " << c;
        }
    }
    EXPECT_GT(gap, memory + 150);
}

// The stage fed a run at a time (prepareRun, then processNext for each sample) gives the
// bits of one process() call a sample, whatever the run lengths, with the split amount,
// the thresholds and the low clip's amount moving inside runs and the dual form
// switched between them.
TEST(StereoClipRuns, RunsGiveTheBitsOfOneSampleAtATime) {
    struct Case {
        double splitHz, topHz;
    };
    const Case cases[] = {{120.0, 0.0}, {0.0, 0.0}, {150.0, 6000.0}};
    const int lengths[] = {1, 3, StereoClip::kMaxRun, 17, StereoClip::kMaxRun, 2, 40, StereoClip::kMaxRun, 5};
    constexpr int kSamples = 20000;
    for (const Case& c : cases) {
        StereoClip one, runs;
        for (StereoClip* s : {&one, &runs}) {
            s->curve().setKnee(0.2);
            s->setLink(0.8);
            s->setRamp(1.0);
            s->setGate(true, 48.0, 480.0, 1.0592537251772889);
            s->setBassSkip(0.4);
            s->prepare(kFs, c.splitHz, c.topHz, 300.0);
        }
        double energy = 0.0;
        int run = 0;
        for (int i = 0; i < kSamples; ++run) {
            const int n = std::min(lengths[run % 9], kSamples - i);
            const bool dual = (run / 7) % 2 == 0;
            double in[StereoClip::kMaxRun][2], split[StereoClip::kMaxRun];
            for (int k = 0; k < n; ++k) {
                const int t = i + k;
                const double burst = (t / 1500) % 3 == 1 ? 1.6 : 0.7;
                in[k][0] = burst * (tone(60.0, t, 0.8) + tone(2500.0, t, 0.5));
                in[k][1] = burst * (tone(90.0, t, 0.9) - tone(3100.0, t, 0.4));
                split[k] = 0.5 + 0.5 * std::sin(0.003 * t);
            }
            one.setResidualDual(dual);
            runs.setResidualDual(dual);
            runs.prepareRun(in, split, n);
            for (int k = 0; k < n; ++k, ++i) {
                for (StereoClip* s : {&one, &runs}) {
                    s->setThreshold(0.6 + 0.1 * std::sin(0.002 * i));
                    s->setSteadyFactor(1.2 + 0.2 * std::sin(0.0013 * i));
                    s->setLowClip(0.5, i % 900 < 450, (i / 2500) % 2 == 0 ? 1.0 : 0.0);
                }
                one.setSplitAmount(split[k]);
                double l = in[k][0], r = in[k][1], a = 0.0, b = 0.0;
                one.process(l, r);
                runs.processNext(a, b);
                ASSERT_EQ(a, l) << c.splitHz << " sample " << i;
                ASSERT_EQ(b, r) << c.splitHz << " sample " << i;
                ASSERT_EQ(runs.lowOutput(0), one.lowOutput(0)) << c.splitHz << " sample " << i;
                ASSERT_EQ(runs.lowOutput(1), one.lowOutput(1)) << c.splitHz << " sample " << i;
                ASSERT_EQ(runs.residualEnergy(), one.residualEnergy()) << c.splitHz << " sample " << i;
                energy += one.residualEnergy();
            }
        }
        EXPECT_GT(energy, 0.0) << c.splitHz;
    }
}

TEST_F(StereoClipTest, ResetRepeatsBitForBit) {
    clip.prepare(kFs, 120.0, 0.0, 300.0);
    clip.setSplitAmount(0.7);
    clip.setLowClip(0.6, true, 0.8);
    clip.setGate(true, 48.0, 2000.0, 1.06);
    clip.setGateMemory(300, 100);
    clip.setResidualDual(true);
    clip.setSteadyFactor(1.3);
    clip.setBassSkip(0.3);
    clip.setLoudGateBass(0.2);
    clip.setLoudGateAmount(0.4);
    clip.setThreshold(0.5);
    std::vector<double> runs[2];
    for (auto& run : runs) {
        clip.reset();
        for (int i = 0; i < 5000; ++i) {
            double l = tone(70.0, i, 0.9) + tone(2500.0, i, 0.5), r = tone(110.0, i, 1.1);
            clip.process(l, r);
            run.insert(run.end(), {l, r, clip.lowOutput(0), clip.lowOutput(1), clip.residualEnergy()});
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(StereoClipLifecycle, ResetBeforeAnySetterUsesUnityThresholds) {
    StereoClip clip;
    clip.prepare(kFs, 120.0, 0.0, 300.0);
    clip.reset();
    clip.setRamp(1.0);
    double l = 0.0, r = 0.0;
    for (int i = 0; i < 2000; ++i) clip.process(l = 0.5, r = -0.5);
    EXPECT_NEAR(l, 0.5, 1e-9);
    EXPECT_EQ(clip.residualEnergy(), 0.0);
}
