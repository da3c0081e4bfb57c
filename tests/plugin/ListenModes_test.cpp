// Listen modes: Unity matching, Delta alignment, Normal in every offline render.
#include "plugin/ListenModes.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "limiter/Loudness.h"
#include "plugin/PluginProcessor.h"
#include "tests/plugin/JuceRuntime.h"
#include "tests/plugin/ProcessorHarness.h"
#include "tests/support/Programme.h"

using namespace sheerstone;

TEST(ListenModes, OfflineRenderingAlwaysPlaysNormal) {
    const struct {
        float raw;
        bool offline;
        int mode;
    } cases[] = {{0.0f, false, 0},  {1.0f, false, 1}, {2.4f, false, 2}, {2.6f, false, 3}, {7.0f, false, 3},
                 {-1.0f, false, 0}, {NAN, false, 0},  {1.0f, true, 0},  {2.0f, true, 0},  {3.0f, true, 0}};
    for (const auto& c : cases) EXPECT_EQ(ListenModes::modeInForce(c.raw, c.offline), c.mode) << c.raw;
}

namespace {

constexpr double kRate = 48000.0;
constexpr int kPiece = 512;

// Short-term loudness of a stereo stream, as the processor's analyzers give it.
struct ShortTerm {
    kalmor::limiter::Loudness meter;
    ShortTerm() { meter.prepare(kRate, 2, nullptr, 0); }
    double feed(const float* l, const float* r, int n) {
        const float* channels[2] = {l, r};
        meter.process(channels, n);
        return meter.shortTermPower() > 0.0 ? kalmor::limiter::Loudness::lufsOfPower(meter.shortTermPower()) : -1.0e300;
    }
};

// Plays `input` through a "limiter" that only applies `gainDb`, with Unity from
// `unityFrom` seconds on; returns the matched gain after every piece.
struct UnityRun {
    std::vector<double> gains;
    std::vector<float> left, right;  // what the user heard
};

UnityRun playUnity(const sheerstone::test::Stereo& input, double gainDb, double unityFrom) {
    ListenModes modes;
    modes.prepare(kRate);
    ShortTerm in, out;
    const float g = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    UnityRun run;
    run.left.resize(input.size());
    run.right.resize(input.size());
    for (std::size_t at = 0; at + kPiece <= input.size(); at += kPiece) {
        float* l = run.left.data() + at;
        float* r = run.right.data() + at;
        const double a = in.feed(input.left.data() + at, input.right.data() + at, kPiece);
        for (int i = 0; i < kPiece; ++i) {
            l[i] = input.left[at + i] * g;
            r[i] = input.right[at + i] * g;
        }
        const double b = out.feed(l, r, kPiece);
        if (static_cast<double>(at) >= unityFrom * kRate) {
            modes.processUnity(l, r, kPiece, a, b);
            run.gains.push_back(modes.unityGainNowDb());
        } else {
            modes.leaveUnity();
        }
    }
    return run;
}

sheerstone::test::Stereo music(double seconds, double scale) {
    auto m = sheerstone::test::makeProgramme(sheerstone::test::Material::Music, kRate, seconds);
    for (std::size_t i = 0; i < m.size(); ++i) {
        m.left[i] *= static_cast<float>(scale);
        m.right[i] *= static_cast<float>(scale);
    }
    return m;
}

}  // namespace

TEST(ListenModes, UnityStartsAtTheMatchedGainAfterThreeSecondsOfMusic) {
    const auto input = music(8.0, 0.25);
    const auto run = playUnity(input, 6.0, 3.0);
    ASSERT_FALSE(run.gains.empty());
    EXPECT_NEAR(run.gains.front(), -6.0, 0.05);
    for (double g : run.gains) EXPECT_NEAR(g, -6.0, 0.05);
    // What the user hears is the input level again.
    const std::size_t at = static_cast<std::size_t>(6.0 * kRate);
    EXPECT_NEAR(run.left[at], input.left[at], 0.01 * std::abs(input.left[at]) + 1e-6);
}

TEST(ListenModes, UnityHoldsThroughSilenceAndGlidesOnceMusicArrives) {
    auto input = music(12.0, 0.25);
    const std::size_t silent = static_cast<std::size_t>(2.0 * kRate);
    std::fill_n(input.left.begin(), silent, 0.0f);
    std::fill_n(input.right.begin(), silent, 0.0f);
    const auto run = playUnity(input, 6.0, 0.0);
    const std::size_t piecesSilent = silent / kPiece;
    for (std::size_t i = 0; i < piecesSilent; ++i) ASSERT_DOUBLE_EQ(run.gains[i], 0.0) << i;
    // 1.5 s time constant: about a third of the way left after 1.5 s of target, settled after 8 s.
    const std::size_t afterOneGlide = piecesSilent + static_cast<std::size_t>(3.0 * kRate / kPiece);
    EXPECT_LT(run.gains[afterOneGlide], -2.0);
    EXPECT_GT(run.gains[afterOneGlide], -5.5);
    for (std::size_t i = piecesSilent + 1; i < run.gains.size(); ++i) ASSERT_LE(run.gains[i], run.gains[i - 1] + 1e-9);
    EXPECT_NEAR(run.gains.back(), -6.0, 0.1);
}

TEST(ListenModes, UnityNeverMatchesMoreThanTwentyFourDecibels) {
    const auto input = music(5.0, 0.01);
    const auto loud = playUnity(input, 30.0, 3.5);
    EXPECT_DOUBLE_EQ(loud.gains.front(), -24.0);
    const auto quiet = playUnity(music(5.0, 0.5), -30.0, 3.5);
    EXPECT_DOUBLE_EQ(quiet.gains.front(), 24.0);
}

TEST(ListenModes, DeltaIsWhatTheLimiterTookAway) {
    constexpr int kLatency = 100, kMask = 1023, kN = 600;
    const auto input = music(0.1, 0.5);
    std::vector<float> dryL(kMask + 1), dryR(kMask + 1);
    for (int i = 0; i < kN; ++i) {
        dryL[static_cast<std::size_t>(i)] = input.left[static_cast<std::size_t>(i)];
        dryR[static_cast<std::size_t>(i)] = input.right[static_cast<std::size_t>(i)];
    }
    const float drive = 2.0f;
    // The output is the input delayed by the latency and driven; a limiter doing nothing.
    std::vector<float> outL(kN), outR(kN);
    for (int i = kLatency; i < kN; ++i) {
        outL[static_cast<std::size_t>(i)] = drive * input.left[static_cast<std::size_t>(i - kLatency)];
        outR[static_cast<std::size_t>(i)] = drive * input.right[static_cast<std::size_t>(i - kLatency)];
    }
    auto quietL = outL, quietR = outR;
    ListenModes::processDelta(quietL.data(), quietR.data(), kN, dryL.data(), dryR.data(), kMask, -kLatency, drive);
    for (int i = 0; i < kN; ++i) {
        ASSERT_EQ(quietL[static_cast<std::size_t>(i)], 0.0f) << i;
        ASSERT_EQ(quietR[static_cast<std::size_t>(i)], 0.0f) << i;
    }
    // A limiter that took 0.1 away from one sample: the delta plays exactly that.
    auto limitedL = outL, limitedR = outR;
    limitedL[300] -= 0.2f;
    ListenModes::processDelta(limitedL.data(), limitedR.data(), kN, dryL.data(), dryR.data(), kMask, -kLatency, drive);
    EXPECT_NEAR(limitedL[300], 0.1f, 1e-6f);
    EXPECT_EQ(limitedL[299], 0.0f);
}
// ---------------------------------------------------------------------------------
// Through the processor

using namespace sheerstone::test;

namespace {

// Quiet music the limiter leaves alone even with 6 dB of drive.
sheerstone::test::Stereo quietMusic(double seconds) { return music(seconds, 0.05); }

struct Played {
    std::vector<float> left, right;
};

// Plays `input` in host blocks; `atSecond` (if set) runs once when that time is reached.
Played play(Processor& p, const sheerstone::test::Stereo& input, double atSecond = -1.0,
            const std::function<void()>& atTime = {}) {
    Played out{input.left, input.right};
    juce::MidiBuffer midi;
    for (std::size_t at = 0; at < input.size(); at += kProcessorBlock) {
        if (atTime && static_cast<double>(at) >= atSecond * kProcessorRate &&
            static_cast<double>(at) < atSecond * kProcessorRate + kProcessorBlock)
            atTime();
        const int n = static_cast<int>(std::min<std::size_t>(kProcessorBlock, input.size() - at));
        float* channels[2] = {out.left.data() + at, out.right.data() + at};
        juce::AudioBuffer<float> buffer(channels, 2, n);
        p.processBlock(buffer, midi);
    }
    return out;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

}  // namespace

TEST(ProcessorListen, ListenChangesNeverBecomeUndoSteps) {
    auto p = preparedProcessor();
    edit(*p, "ceiling", -3.0f);
    p->setListen(Processor::Listen::Unity);
    p->state().copyState();
    EXPECT_FLOAT_EQ(valueOf(*p, "listen"), 1.0f);
    EXPECT_EQ(p->undo().getUndoDescription(), "ceiling");
    ASSERT_TRUE(p->undo().undo());
    EXPECT_FLOAT_EQ(valueOf(*p, "ceiling"), -1.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "listen"), 1.0f);
    EXPECT_FALSE(p->undo().canUndo());
    ASSERT_TRUE(p->undo().redo());
    EXPECT_FLOAT_EQ(valueOf(*p, "listen"), 1.0f);
}

TEST(ProcessorListen, UnityMatchesSixDecibelsOfDriveAtOnce) {
    auto p = preparedProcessor();
    edit(*p, "drive", 6.0f);
    edit(*p, "ceiling", 0.0f);
    const auto input = quietMusic(7.0);
    const auto out = play(*p, input, 3.0, [&] { p->setListen(Processor::Listen::Unity); });
    EXPECT_NEAR(p->unityGainDb(), -6.0, 0.3);
    EXPECT_EQ(p->listenInForce(), Processor::Listen::Unity);
    const int latency = p->getLatencySamples();
    const std::size_t from = static_cast<std::size_t>(4.0 * kProcessorRate), to = input.size();
    const double heard = rms(out.left, from, to);
    const double dry =
        rms(input.left, from - static_cast<std::size_t>(latency), to - static_cast<std::size_t>(latency));
    EXPECT_NEAR(20.0 * std::log10(heard / dry), 0.0, 0.3);
}

TEST(ProcessorListen, DeltaIsSilentWhenTheLimiterDoesNothing) {
    // Containment band-limits even a signal the cores leave alone, so it is off here:
    // then nothing at all is taken away, in every style.
    for (float style : {0.0f, 1.0f, 2.0f}) {
        auto p = preparedProcessor();
        edit(*p, "ceiling", 0.0f);
        edit(*p, "contain", 0.0f);
        edit(*p, "style", style);
        p->setListen(Processor::Listen::Delta);
        const auto input = quietMusic(2.0);
        const auto out = play(*p, input);
        const double heard = rms(out.left, 0, input.size()) + rms(out.right, 0, input.size());
        EXPECT_EQ(heard, 0.0) << style;
    }
}

TEST(ProcessorListen, AnOfflineRenderPlaysTheLimitedOutputWhateverTheMode) {
    const auto input = music(1.5, 0.8);
    auto reference = preparedProcessor();
    reference->setNonRealtime(true);
    const auto normal = play(*reference, input);
    for (auto mode : {Processor::Listen::Unity, Processor::Listen::Delta, Processor::Listen::Codec}) {
        auto p = preparedProcessor();
        p->setNonRealtime(true);
        p->setListen(mode);
        const auto out = play(*p, input);
        EXPECT_EQ(out.left, normal.left) << static_cast<int>(mode);
        EXPECT_EQ(p->listenInForce(), Processor::Listen::Normal);
    }
}

TEST(ProcessorListen, ClosingTheLastEditorEndsDeltaButKeepsUnity) {
    const struct {
        Processor::Listen mode, after;
    } cases[] = {{Processor::Listen::Delta, Processor::Listen::Normal},
                 {Processor::Listen::Codec, Processor::Listen::Normal},
                 {Processor::Listen::Unity, Processor::Listen::Unity}};
    for (const auto& c : cases) {
        auto p = preparedProcessor();
        p->attachScopeReader();
        p->attachScopeReader();
        p->setListen(c.mode);
        p->detachScopeReader();
        EXPECT_FLOAT_EQ(valueOf(*p, "listen"), static_cast<float>(c.mode)) << "another editor is still open";
        p->detachScopeReader();
        EXPECT_FLOAT_EQ(valueOf(*p, "listen"), static_cast<float>(c.after));
        EXPECT_FALSE(p->undo().canUndo());
    }
}
