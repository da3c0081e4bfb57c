#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "limiter/DetMath.h"
#include "limiter/VerifyStage.h"
#include "tests/support/ReferenceTruePeak.h"

using namespace kalmor::limiter;

namespace {

struct Pair {
    std::vector<double> left, right;
};

// The engine's callback shape: the ceiling of a sample index, here from a fixed
// level that may drop from some index on.
struct Ceiling {
    double level = 1.0;
    double laterLevel = 1.0;
    std::int64_t from = INT64_MAX;
    std::vector<std::int64_t>* asked = nullptr;

    static double at(const void* context, std::int64_t index) noexcept {
        const auto* c = static_cast<const Ceiling*>(context);
        if (c->asked != nullptr) c->asked->push_back(index);
        return index >= c->from ? c->laterLevel : c->level;
    }
};

Pair run(VerifyStage& stage, const Pair& in, const Ceiling& ceiling) {
    Pair out{in.left, in.right};
    for (std::size_t i = 0; i < in.left.size(); ++i) stage.process(out.left[i], out.right[i], &Ceiling::at, &ceiling);
    return out;
}

Pair withTail(Pair p, int samples) {
    p.left.resize(p.left.size() + static_cast<std::size_t>(samples), 0.0);
    p.right.resize(p.right.size() + static_cast<std::size_t>(samples), 0.0);
    return p;
}

// Music-like stereo material: a few partials with slow level movement.
Pair partials(double fs, int count, double scale) {
    Pair p;
    for (int n = 0; n < count; ++n) {
        const double t = n / fs;
        const double swell = 0.6 + 0.4 * std::sin(2.0 * M_PI * 3.0 * t);
        const double l = 0.5 * std::sin(2.0 * M_PI * 110.0 * t) + 0.25 * std::sin(2.0 * M_PI * 1234.5 * t + 1.0) +
                         0.15 * std::sin(2.0 * M_PI * 7777.0 * t + 0.4) + 0.1 * std::sin(2.0 * M_PI * 15100.0 * t);
        const double r = 0.5 * std::sin(2.0 * M_PI * 147.0 * t + 0.3) + 0.3 * std::sin(2.0 * M_PI * 2900.0 * t) +
                         0.2 * std::sin(2.0 * M_PI * 11025.0 * t + 2.0);
        const double fade = std::min(1.0, std::min(n, count - n) / (0.01 * fs));
        p.left.push_back(scale * swell * fade * l);
        p.right.push_back(scale * swell * fade * r);
    }
    return p;
}

double truePeak(const std::vector<double>& x) { return referenceTruePeak(x.data(), x.size()); }

double largestMagnitude(const std::vector<double>& x) {
    double m = 0.0;
    for (double v : x) m = std::max(m, std::fabs(v));
    return m;
}

}  // namespace

TEST(VerifyStage, LatencyIsTheDetectorsPlusTheSmoothingSupportMinusOne) {
    const struct {
        double fs;
        int latency;
    } cases[] = {{44100, 71},
                 {48000, 73},
                 {88200, 93},
                 {96000, 97},
                 {192000, 145},
                 // Below 44.1 kHz the smoothing keeps its 44.1 kHz length in samples.
                 {32000, 71},
                 {8000, 71},
                 {1000, 71}};
    for (const auto& c : cases) {
        VerifyStage stage;
        stage.prepare(c.fs);
        EXPECT_EQ(stage.latency(), c.latency) << c.fs;
    }
}

TEST(VerifyStage, PassesMaterialUnderTheCeilingThroughExactlyDelayed) {
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
        VerifyStage stage;
        stage.prepare(fs);
        const int latency = stage.latency();
        Ceiling ceiling;
        ceiling.level = dbToGain(-1.0);
        // 0.4 dB under the ceiling in true peak: room enough for the Annex 2 filter's
        // over-reading of up to 0.22 dB.
        Pair scaled = partials(fs, 4000, 1.0);
        const double scale = ceiling.level * dbToGain(-0.4) / std::max(truePeak(scaled.left), truePeak(scaled.right));
        for (double& v : scaled.left) v *= scale;
        for (double& v : scaled.right) v *= scale;
        scaled = withTail(scaled, latency);
        const Pair out = run(stage, scaled, ceiling);
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            const double l = i >= static_cast<std::size_t>(latency) ? scaled.left[i - latency] : 0.0;
            const double r = i >= static_cast<std::size_t>(latency) ? scaled.right[i - latency] : 0.0;
            ASSERT_EQ(out.left[i], l) << fs << " Hz, sample " << i;
            ASSERT_EQ(out.right[i], r) << fs << " Hz, sample " << i;
        }
    }
}

// One inter-sample overshoot of +0.5 dB on the left channel, over quiet material on
// both: a band-limited pulse (cut-off 0.45 of the rate) centred half-way between
// two samples, so its samples stay under the ceiling while its crest does not.
class VerifyOvershoot : public ::testing::TestWithParam<double> {};

TEST_P(VerifyOvershoot, IsBroughtUnderTheCeilingWithALinkedShortDip) {
    const double fs = GetParam();
    VerifyStage stage;
    stage.prepare(fs);
    const int latency = stage.latency();
    const int centre = 2000;
    const int count = centre + 9000;  // the release takes about 6000 samples to reach unity exactly

    Pair in;
    for (int n = 0; n < count; ++n) {
        in.left.push_back(0.1 * std::sin(2.0 * M_PI * 440.0 * n / fs));
        in.right.push_back(0.2 * std::sin(2.0 * M_PI * 1000.0 * n / fs + 0.5));
    }
    std::vector<double> pulse(static_cast<std::size_t>(count), 0.0);
    for (int k = -64; k <= 64; ++k) {
        const double t = k - 0.5;
        const double window = 0.5 + 0.5 * std::cos(M_PI * t / 65.0);
        pulse[static_cast<std::size_t>(centre + k)] = window * std::sin(0.9 * M_PI * t) / (M_PI * t);
    }
    Ceiling ceiling;
    ceiling.level = dbToGain(-1.0);
    // Scale the pulse so the left channel peaks 0.5 dB over the ceiling.
    const double target = ceiling.level * dbToGain(0.5);
    auto around = [&](const std::vector<double>& x) {
        return std::vector<double>(x.begin() + centre - 600, x.begin() + centre + 600);
    };
    double amount = 1.0;
    for (int i = 0; i < 5; ++i) {
        std::vector<double> trial = around(in.left);
        const std::vector<double> p = around(pulse);
        for (std::size_t j = 0; j < trial.size(); ++j) trial[j] += amount * p[j];
        amount *= target / truePeak(trial);
    }
    for (std::size_t j = 0; j < in.left.size(); ++j) in.left[j] += amount * pulse[j];
    const double inputTp = truePeak(around(in.left));
    ASSERT_NEAR(gainToDb(inputTp / ceiling.level), 0.5, 1e-4);
    ASSERT_LT(largestMagnitude(in.left), ceiling.level);  // only the crest between samples is over

    in = withTail(in, latency);
    const Pair out = run(stage, in, ceiling);
    // Elsewhere the output is the quiet background; the crest is within 600 samples.
    const std::vector<double> aligned(out.left.begin() + latency, out.left.end());
    const double outputTp = truePeak(around(aligned));
    const double overDb = gainToDb(outputTp / ceiling.level);
    EXPECT_LE(overDb, 0.0);
    EXPECT_GT(overDb, -0.05);  // brought to the ceiling, not far under it

    // The gain each channel received, where the input is large enough to tell.
    std::vector<double> gain;
    for (std::size_t i = static_cast<std::size_t>(latency); i < out.left.size(); ++i) {
        const double l = in.left[i - latency], r = in.right[i - latency];
        if (std::fabs(l) < 1e-3 || std::fabs(r) < 1e-3) continue;
        const double gl = out.left[i] / l, gr = out.right[i] / r;
        ASSERT_NEAR(gl, gr, 1e-12) << "linked gain, sample " << i;
        gain.push_back(gainToDb(gr));
    }
    const double deepest = *std::min_element(gain.begin(), gain.end());
    const auto full = std::count_if(gain.begin(), gain.end(), [&](double g) { return g < deepest + 0.05; });
    const auto half = std::count_if(gain.begin(), gain.end(), [&](double g) { return g < 0.5 * deepest; });
    const int k = stage.latency() - 49;
    const int h = static_cast<int>(std::floor(0.001 * fs + 0.5));
    std::printf(
        "%.0f Hz: +%.4f dB in, %+.5f dB out; gain %.4f dB, within 0.05 dB of it for %d samples, "
        "under half of it for %d (K %d, H %d)\n",
        fs, gainToDb(inputTp / ceiling.level), overDb, deepest, static_cast<int>(full), static_cast<int>(half), k, h);
    EXPECT_NEAR(deepest, -0.5, 0.05);
    EXPECT_GE(full, h);
    EXPECT_LE(full, 2 * k + h + 64);

    // After the release the stage is exactly transparent again.
    for (std::size_t i = out.left.size() - 1000; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], in.left[i - latency]) << i;
        ASSERT_EQ(out.right[i], in.right[i - latency]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, VerifyOvershoot, ::testing::Values(44100.0, 48000.0, 96000.0, 192000.0));

TEST(VerifyStage, AnnexTwoCheckCountsOnlyBelow192kHz) {
    // A quarter-rate sine whose crests fall on the Annex 2 filter's phase-2 points,
    // where that filter over-reads by about 0.22 dB. Its true peak is 0.1 dB under the
    // ceiling, so only the Annex 2 measure asks for gain reduction.
    const struct {
        double fs;
        bool reduces;
    } cases[] = {{44100, true}, {48000, true}, {96000, true}, {192000, false}};
    for (const auto& c : cases) {
        VerifyStage stage;
        stage.prepare(c.fs);
        Ceiling ceiling;
        ceiling.level = dbToGain(-1.0);
        Pair in;
        const double amplitude = ceiling.level * dbToGain(-0.1);
        const int count = 2400;
        for (int n = 0; n < count; ++n) {
            const double fade = std::min(1.0, std::min(n, count - n) / 300.0);
            const double v = amplitude * fade * std::cos(M_PI / 2.0 * (n - 0.625));
            in.left.push_back(v);
            in.right.push_back(0.5 * v);
        }
        ASSERT_LT(truePeak(in.left), ceiling.level);
        in = withTail(in, stage.latency());
        const Pair out = run(stage, in, ceiling);
        int changed = 0;
        for (std::size_t i = static_cast<std::size_t>(stage.latency()); i < out.left.size(); ++i)
            if (out.left[i] != in.left[i - static_cast<std::size_t>(stage.latency())]) ++changed;
        if (c.reduces)
            EXPECT_GT(changed, count / 2) << c.fs;
        else
            EXPECT_EQ(changed, 0) << c.fs;
        EXPECT_LE(truePeak(out.left), ceiling.level) << c.fs;
    }
}

TEST(VerifyStage, AsksTheCeilingOfTheSampleLeavingTheDetector) {
    VerifyStage stage;
    stage.prepare(48000.0);
    const int latency = stage.latency();
    std::vector<std::int64_t> asked;
    Ceiling ceiling;
    ceiling.level = 1.0;
    ceiling.laterLevel = 0.5;
    ceiling.from = 3000;
    ceiling.asked = &asked;
    const Pair in = withTail(partials(48000.0, 6000, 0.8), latency);
    const Pair out = run(stage, in, ceiling);

    // Indices count from 0 in order, one per sample once the detectors answer.
    ASSERT_FALSE(asked.empty());
    for (std::size_t i = 0; i < asked.size(); ++i) ASSERT_EQ(asked[i], static_cast<std::int64_t>(i));
    EXPECT_EQ(asked.size(), in.left.size() - 50);

    // Samples well before the drop pass untouched; from the drop on, the output
    // respects the lower ceiling.
    const int smoothing = latency - 50;
    for (int s = 0; s < 3000 - 2 * smoothing - 48; ++s) {
        ASSERT_EQ(out.left[static_cast<std::size_t>(s + latency)], in.left[static_cast<std::size_t>(s)]) << s;
    }
    std::vector<double> after(out.left.begin() + 3000 + latency, out.left.end());
    EXPECT_LE(largestMagnitude(after), 0.5);
    EXPECT_LE(truePeak(after), 0.5 * 1.001);
}

TEST(VerifyStage, ResetRestoresUnityGainAndSilentFill) {
    VerifyStage used, fresh;
    used.prepare(48000.0);
    fresh.prepare(48000.0);
    Ceiling ceiling;
    ceiling.level = 0.25;
    const Pair loud = partials(48000.0, 3000, 1.0);
    run(used, loud, ceiling);  // deep gain reduction, full rings

    used.reset();
    Ceiling open;
    const Pair quiet = partials(48000.0, 3000, 0.3);
    const Pair a = run(used, quiet, open);
    const Pair b = run(fresh, quiet, open);
    for (int i = 0; i < used.latency(); ++i) {
        ASSERT_EQ(a.left[static_cast<std::size_t>(i)], 0.0) << i;
        ASSERT_EQ(a.right[static_cast<std::size_t>(i)], 0.0) << i;
    }
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    for (std::size_t i = static_cast<std::size_t>(used.latency()); i < a.left.size(); ++i)
        ASSERT_EQ(a.left[i], quiet.left[i - static_cast<std::size_t>(used.latency())]);
}

TEST(VerifyStage, NonFiniteInputBecomesSilenceAndDoesNotPoisonTheStage) {
    VerifyStage stage;
    stage.prepare(48000.0);
    Ceiling ceiling;
    ceiling.level = 0.9;
    Pair in = withTail(partials(48000.0, 2000, 0.5), stage.latency());
    in.left[500] = std::nan("");
    in.right[501] = INFINITY;
    const Pair out = run(stage, in, ceiling);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    }
    EXPECT_EQ(out.left[500 + static_cast<std::size_t>(stage.latency())], 0.0);
    EXPECT_EQ(out.left[1500 + static_cast<std::size_t>(stage.latency())], in.left[1500]);
}

// A stage fed in runs (of any length, mixed with single calls) must give the bits of a
// stage fed pair by pair, at each Annex 2 mode, through overshoots, a ceiling drop,
// silence and non-finite input.
TEST(VerifyStage, RunsGiveThePairByPairResultsBitForBit) {
    for (const double fs : {48000.0, 96000.0, 192000.0}) {
        Pair in = withTail(partials(fs, 6000, 1.6), 400);
        for (std::size_t i = 2000; i < 2300; ++i) in.left[i] = in.right[i] = 0.0;
        in.left[3001] = NAN;
        in.right[3500] = INFINITY;
        Ceiling ceiling;
        ceiling.level = 0.9;
        ceiling.laterLevel = 0.5;
        ceiling.from = 4000;
        VerifyStage single, runs;
        single.prepare(fs);
        runs.prepare(fs);
        const Pair expected = run(single, in, ceiling);
        Pair out{in.left, in.right};
        std::size_t at = 0;
        for (int length = 1; at < out.left.size(); length = length % 140 + 9) {
            const int n =
                static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(length), out.left.size() - at));
            if (length % 4 == 0)
                runs.process(out.left[at], out.right[at], &Ceiling::at, &ceiling), at += 1;
            else
                runs.processRun(out.left.data() + at, out.right.data() + at, n, &Ceiling::at, &ceiling),
                    at += static_cast<std::size_t>(n);
        }
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            ASSERT_EQ(std::memcmp(&expected.left[i], &out.left[i], sizeof(double)), 0) << fs << " Hz, sample " << i;
            ASSERT_EQ(std::memcmp(&expected.right[i], &out.right[i], sizeof(double)), 0) << fs << " Hz, sample " << i;
        }
    }
}
