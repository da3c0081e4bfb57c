/*
 * Exercises Engine end to end through the render helpers. It checks that a click arrives exactly
 * at the reported latency and that nothing but silence leads up to it. Bad input and random
 * settings with mid-stream changes must leave the output finite, and non-finite or denormal
 * samples must act as zeros. Empty calls must clear stats, and ceiling, margin and attack changes
 * must glide or crossfade as timed. Output must be bit-identical however the blocks are cut. Many
 * tests run two identically prepared engines, so any difference comes only from the input or call
 * pattern under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "limiter/DetMath.h"
#include "limiter/Engine.h"
#include "tests/support/EngineRun.h"
#include "tests/support/ProductSettings.h"
#include "tests/support/Programme.h"

using namespace kalmor::limiter;
using namespace sheerstone::test;

// ---------------------------------------------------------------------------
// Latency and pipeline fill.

struct LatencyCase {
    Quality quality;
    double rate;
    // An expected latency of zero means the value is not pinned; the test then uses whatever the
    // engine reports.
    int latency;
};

class EngineLatency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(EngineLatency, ClickArrivesExactlyAfterTheReportedLatency) {
    const LatencyCase c = GetParam();
    Engine engine;
    engine.prepare(c.rate, productSettings(c.quality));
    if (c.latency > 0) EXPECT_EQ(engine.latencySamples(), c.latency);
    const int latency = engine.latencySamples();
    // For master at 48 kHz the click should appear at 3000 + 1237 = 4237, which is still inside
    // the 8000-sample buffer.
    const int clickAt = 3000;
    Stereo audio{std::vector<float>(8000, 0.0f), std::vector<float>(8000, 0.0f)};
    audio.left[clickAt] = audio.right[clickAt] = 0.25f;  // well under the ceiling: passes untouched
    const Stereo out = render(engine, audio, 333);
    // Apart from the delayed click, every sample must stay under 0.1, so a little ringing is
    // allowed but no second copy or early leak.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (static_cast<int>(i) == clickAt + latency) {
            EXPECT_NEAR(out.left[i], 0.25f, 0.03f);
        } else {
            ASSERT_LT(std::fabs(out.left[i]), 0.1f) << "at " << i;
        }
    }
    // The loudest output sample must sit exactly at clickAt + latency, pinning the latency to the
    // sample.
    const auto peakAt = std::max_element(out.left.begin(), out.left.end(),
                                         [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(peakAt - out.left.begin(), clickAt + latency);
}

TEST_P(EngineLatency, FirstLatencyOutputsAreSilentWhateverTheInput) {
    const LatencyCase c = GetParam();
    Engine engine;
    // Dense style, 20 dB of drive and clipped material are a hard case, yet the first latency
    // outputs must still be exact zeros.
    engine.prepare(c.rate, productSettings(c.quality, Style::Dense, 20.0));
    const Stereo out = render(engine, makeProgramme(Material::Clipped, c.rate, 0.2), 64);
    for (int i = 0; i < engine.latencySamples(); ++i) {
        ASSERT_EQ(out.left[static_cast<std::size_t>(i)], 0.0f) << i;
        ASSERT_EQ(out.right[static_cast<std::size_t>(i)], 0.0f) << i;
    }
}

// Only the two 48 kHz cases pin a latency; the 44.1 and 96 kHz cases check only that the engine's
// own report is consistent.
INSTANTIATE_TEST_SUITE_P(Qualities, EngineLatency,
                         ::testing::Values(LatencyCase{Quality::Master, 48000.0, 1237},
                                           LatencyCase{Quality::Live, 48000.0, 410},
                                           LatencyCase{Quality::Master, 44100.0, 0},
                                           LatencyCase{Quality::Master, 96000.0, 0}),
                         [](const ::testing::TestParamInfo<LatencyCase>& info) {
                             return std::string(info.param.quality == Quality::Master ? "Master" : "Live") +
                                    std::to_string(static_cast<int>(info.param.rate));
                         });

// ---------------------------------------------------------------------------
// Bad input.

TEST(EngineInput, NonFiniteAndDenormalInputActsAsSilence) {
    // 1e-39 is below float's smallest normal value, so the last two entries are denormals.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e-39f, -1e-39f};
    Stereo music = makeProgramme(Material::Music, 48000.0, 0.5);
    Stereo dirty = music;
    Stereo clean = music;
    // Every seventh left sample and a scattered right sample at (i·3) mod size are replaced, and
    // the clean copy zeroes the same positions. Bit-equal outputs then mean each bad sample was
    // treated as exactly zero.
    for (std::size_t i = 0; i < music.size(); i += 7) {
        dirty.left[i] = bad[i % 5];
        dirty.right[(i * 3) % music.size()] = bad[(i + 2) % 5];
        clean.left[i] = 0.0f;
        clean.right[(i * 3) % music.size()] = 0.0f;
    }
    Engine a, b;
    a.prepare(48000.0, productSettings(Quality::Master, Style::Punch, 6.0));
    b.prepare(48000.0, productSettings(Quality::Master, Style::Punch, 6.0));
    const Stereo outDirty = render(a, dirty);
    const Stereo outClean = render(b, clean);
    // Exact equality, not a tolerance: any leak of NaN, infinity or a denormal into the state
    // would change some bits.
    EXPECT_EQ(outDirty.left, outClean.left);
    EXPECT_EQ(outDirty.right, outClean.right);
}

TEST(EngineInput, RandomSettingsNeverProduceNonFiniteOutput) {
    // Every field drawn from the range that Params::set accepts, set through the text interface.
    struct Range {
        const char* key;
        double lo, hi;
        bool whole;
    };
    // Whole-number ranges are floored after the draw, and the draw is in [0, 1), so kernel_layers
    // takes 1, 2 or 3 here, never 4.
    const Range ranges[] = {{"drive_db", -24, 36, false},
                            {"ceiling_db", -24, 0, false},
                            {"attack_ms", 0.05, 20, false},
                            {"attack_max_ms", 0.05, 20, false},
                            {"hold_ms", 0, 100, false},
                            {"hold_max_ms", 0, 100, false},
                            {"bass_stable_cycles", 0, 8, true},
                            {"bass_sustain_ms", 0, 500, false},
                            {"release_ms", 1, 2000, false},
                            {"slow_attack_ms", 1, 2000, false},
                            {"slow_release_ms", 10, 10000, false},
                            {"floor_depth", 0, 1, false},
                            {"floor_hold_ms", 0, 100, false},
                            {"clip_offset_db", -6, 12, false},
                            {"clip_knee", 0.005, 0.5, false},
                            {"clip_gate_attack_ms", 0.1, 50, false},
                            {"clip_gate_release_ms", 1, 1000, false},
                            {"clip_link", 0, 1, false},
                            {"clip_split", 0, 1, false},
                            {"clip_split_hz", 40, 400, false},
                            {"clip_top_hz", 800, 12000, false},
                            {"clip_low_offset_db", -6, 12, false},
                            {"sub_share", 0, 1, false},
                            {"sub_floor_depth", 0, 1, false},
                            {"sub_low_extra_db", 0, 12, false},
                            {"sub_transient_ms", 1, 200, false},
                            {"clip_steady_offset_db", 0, 6, false},
                            {"clip_gate_bass_skip", 0, 1, false},
                            {"clip_res_lp_hz", 60, 2000, false},
                            {"clip_gate_hold_ms", 1, 200, false},
                            {"clip_gate_tip_ms", 0.1, 50, false},
                            {"clip_low_gate_attack_ms", 0.1, 200, false},
                            {"clip_low_gate_release_ms", 1, 2000, false},
                            {"floor_low_margin_db", 0, 6, false},
                            {"hold_cap_db", 0.5, 30, false},
                            {"floor_cap_db", 0.5, 30, false},
                            {"floor_cap_slope", -4, 1, false},
                            {"floor_bass_avoid", 0, 1, false},
                            {"loud_steady_db", 0, 12, false},
                            {"loud_fade_db", 0.5, 12, false},
                            {"loud_gate", 0, 1, false},
                            {"codec_margin_db", 0, 3, false},
                            {"loud_gate_bass", 0, 1, false},
                            {"release_bass_ms", 1, 2000, false},
                            {"hold_bass_key", 0, 1, false},
                            {"floor_bass_key", 0, 1, false},
                            {"sub_transient_release_ms", 1, 2000, false},
                            {"sub_release_ms", 1, 2000, false},
                            {"sub_hold_max_ms", 0, 100, false},
                            {"high_release_ms", 1, 2000, false},
                            {"high_hold_ms", 0, 100, false},
                            {"link_transient", 0, 1, false},
                            {"link_release", 0, 1, false},
                            {"kernel_layers", 1, 4, true}};
    const char* flags[] = {"true_peak",     "hold_auto",         "clip",           "clip_gate",
                           "containment",   "sub_lock",          "clip_low",       "sub_wideband",
                           "sub_low_first", "floor_low_detect",  "release_linear", "clip_res_dual",
                           "clip_low_gate", "codec_margin_auto", "live",           "clip_low_unstable_only"};
    // A fixed seed makes every trial reproducible when it fails.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 12; ++trial) {
        Params p;
        for (const Range& r : ranges) {
            double v = r.lo + (r.hi - r.lo) * unit(rng);
            if (r.whole) v = std::floor(v);
            // std::to_string writes six decimals, so set receives each drawn value rounded to
            // 1e-6.
            ASSERT_TRUE(p.set(r.key, std::to_string(v))) << r.key;
        }
        for (const char* f : flags) ASSERT_TRUE(p.set(f, unit(rng) < 0.5 ? "on" : "off"));
        // sub_power is drawn from 1, 2, 4 and 8.
        ASSERT_TRUE(p.set("sub_power", std::to_string(1 << (rng() % 4))));
        const double rate = trial % 3 == 0 ? 44100.0 : (trial % 3 == 1 ? 48000.0 : 96000.0);
        Engine engine;
        engine.prepare(rate, p);
        // Materials cycle with the trial and the seed is the trial number, so each trial sees
        // different audio.
        Stereo audio = makeProgramme(allMaterials()[static_cast<std::size_t>(trial) % allMaterials().size()], rate, 0.3,
                                     static_cast<std::uint32_t>(trial));
        // NaNs every 97 samples also exercise the non-finite input path under random settings.
        for (std::size_t i = 0; i < audio.size(); i += 97) audio.left[i] = std::numeric_limits<float>::quiet_NaN();
        // Change the settings mid-stream too, as automation would.
        Params moved = p;
        // The halved attack is held at its lower bound of 0.05, and the drive is capped at 36, so
        // moved stays inside the ranges set accepts.
        moved.attack_ms = std::max(0.05, p.attack_ms * 0.5);
        moved.drive_db = std::min(36.0, p.drive_db + 6.0);
        // This may differ from the first draw, so the second render also covers a change of
        // kernel_layers.
        moved.kernel_layers = 1 + static_cast<int>(rng() % 4);
        // The same audio is rendered twice, before and after the change, with different piece
        // sizes.
        const Stereo first = render(engine, audio, 256);
        engine.setParams(moved);
        const Stereo second = render(engine, audio, 1000);
        for (const Stereo* s : {&first, &second})
            for (std::size_t i = 0; i < s->size(); ++i)
                ASSERT_TRUE(std::isfinite(s->left[i]) && std::isfinite(s->right[i])) << p.toJson();
    }
}

TEST(EngineInput, EmptyCallReturnsZeroStats) {
    Engine engine;
    engine.prepare(48000.0, productSettings(Quality::Master));
    // The stats are prefilled with non-zero values so the test can see that a zero-length call
    // overwrites them.
    BlockStats stats{1.0, 2.0, 3};
    float l = 0.0f, r = 0.0f;
    EXPECT_EQ(engine.process(&l, &r, 0, &stats), 0.0);
    EXPECT_EQ(stats.reductionDb, 0.0);
    EXPECT_EQ(stats.floorReductionDb, 0.0);
    EXPECT_EQ(stats.clamps, 0);
    // A negative count is handled like zero.
    EXPECT_EQ(engine.process(&l, &r, -5, &stats), 0.0);
}

// ---------------------------------------------------------------------------
// Parameter application.

TEST(EngineParams, ResetSnapsTheEffectiveCeiling) {
    Params p = productSettings(Quality::Live, Style::Punch, 0.0, -2.0);
    p.codec_margin_auto = true;
    p.codec_margin_db = 0.7;
    Engine engine;
    engine.prepare(48000.0, p);
    // -2 - 0.7 - 0.05 = -2.75 holds right after prepare, with no glide; the 0.05 is the extra
    // margin of live quality.
    EXPECT_EQ(engine.effectiveCeilingDb(), -2.0 - 0.7 - 0.05);
    EXPECT_EQ(engine.codecMarginNowDb(), 0.7);
}

TEST(EngineParams, CeilingGlidesWithTwentyMillisecondConstant) {
    Params p = productSettings(Quality::Master);
    Engine engine;
    engine.prepare(48000.0, p);
    // The ceiling moves from -1 to -3 dB. 960 samples at 48 kHz is one 20 ms time constant,
    // covering 1 - e^-1, about 63%, of the 2 dB.
    p.ceiling_db = -3.0;
    engine.setParams(p);
    std::vector<float> l(960, 0.0f), r(960, 0.0f);
    engine.process(l.data(), r.data(), 960, nullptr);
    EXPECT_NEAR(engine.effectiveCeilingDb(), -1.0 - 2.0 * (1.0 - std::exp(-1.0)), 0.005);  // about -2.26
}

TEST(EngineParams, AttackChangeCrossfadesWithoutClickAndReleaseDoesNot) {
    const Stereo music = makeProgramme(Material::Music, 48000.0, 1.5);
    // largestJump returns the largest sample-to-sample step in either channel over [from, to).
    auto largestJump = [](const Stereo& s, std::size_t from, std::size_t to) {
        float jump = 0.0f;
        for (std::size_t i = from + 1; i < to; ++i)
            jump = std::max({jump, std::fabs(s.left[i] - s.left[i - 1]), std::fabs(s.right[i] - s.right[i - 1])});
        return jump;
    };
    const Params base = productSettings(Quality::Master, Style::Punch, 12.0);
    // The change comes one second in, and the audio is processed in place.
    const std::size_t change = 48000;

    // Reference: no change at all.
    Engine steady;
    steady.prepare(48000.0, base);
    const Stereo reference = render(steady, music);

    Engine engine;
    engine.prepare(48000.0, base);
    Stereo audio = music;
    engine.process(audio.left.data(), audio.right.data(), static_cast<int>(change), nullptr);
    Params release = base;
    release.release_ms = 200.0;
    release.slow_release_ms = 3000.0;
    // Changing only release times must not start a crossfade.
    engine.setParams(release);
    EXPECT_FALSE(engine.crossfading());
    Params attack = release;
    attack.attack_ms = 5.0;
    // An attack change must start one, and the remaining half second must be long enough for it to
    // finish.
    engine.setParams(attack);
    EXPECT_TRUE(engine.crossfading());
    engine.process(audio.left.data() + change, audio.right.data() + change, static_cast<int>(audio.size() - change),
                   nullptr);
    EXPECT_FALSE(engine.crossfading());

    // The window opens 500 samples before the change reaches the output (change + latency) and
    // lasts 12000 samples. Its jumps may exceed the unchanged reference by at most 25% plus a tiny
    // floor.
    const std::size_t from = change + static_cast<std::size_t>(engine.latencySamples()) - 500;
    const std::size_t to = from + 48000 / 4;
    EXPECT_LE(largestJump(audio, from, to), largestJump(reference, from, to) * 1.25f + 1e-4f);
}

TEST(EngineParams, CodecMarginHoldsWhileLoudAndFadesInAboutASecondWhenQuiet) {
    Params p = productSettings(Quality::Master, Style::Punch, 0.0);
    p.codec_margin_auto = true;
    p.codec_margin_db = 1.0;
    Engine engine;
    engine.prepare(48000.0, p);
    Stereo loud = makeSine(48000.0, 6.0, 1000.0, -3.0);    // about -6 LUFS short term
    Stereo quiet = makeSine(48000.0, 6.0, 1000.0, -30.0);  // about -33 LUFS
    // Six loud seconds leave the margin fully applied at 1.0.
    render(engine, loud);
    EXPECT_NEAR(engine.codecMarginNowDb(), 1.0, 1e-9);
    // Short-term loudness needs 3 s to fall below -16 LUFS; then the weight decays with 1 s.
    std::vector<double> margin;
    // Each 4800-sample block is 0.1 s at 48 kHz, so readings are a tenth of a second apart.
    for (std::size_t at = 0; at < quiet.size(); at += 4800) {
        engine.process(quiet.left.data() + at, quiet.right.data() + at, 4800, nullptr);
        margin.push_back(engine.codecMarginNowDb());
    }
    // The first reading below 0.999 marks where the decay begins.
    const auto fallAt = std::find_if(margin.begin(), margin.end(), [](double m) { return m < 0.999; });
    ASSERT_NE(fallAt, margin.end());
    const std::size_t start = static_cast<std::size_t>(fallAt - margin.begin());
    // At least ten readings must follow the start so that the one-second comparison exists.
    ASSERT_LT(start + 10, margin.size());
    // One second (ten readings) later it has fallen to about 1/e of where it started.
    EXPECT_NEAR(margin[start + 10] / margin[start], std::exp(-1.0), 0.08);
}

// ---------------------------------------------------------------------------
// How the blocks are cut.

TEST(EngineBlocks, OutputDoesNotDependOnHowTheBlocksAreCut) {
    // The chain may take a run of samples a stage at a time while nothing the cores do
    // within it can reach the stages before them. Heavy drive holds the loud amount at
    // its top and the slow stage past the hold cap; the drops of drive let both fall
    // and the attack changes crossfade between the cores (the second with the cores no
    // longer twins); a strong bass line keys the bass-period hold, and a setting without
    // the loud rules has no tie through the clip stage at all.
    struct Case {
        const char* name;
        Quality quality;
        Style style;
        bool loudRules;
    };
    const Case cases[] = {{"master punch", Quality::Master, Style::Punch, true},
                          {"live dense (loud gate)", Quality::Live, Style::Dense, true},
                          {"master clear, no loud rules", Quality::Master, Style::Clear, false}};
    // The programme is halved and a full-scale 50 Hz sine is added, so the bass period is 960
    // samples and peaks can reach about 1.5.
    Stereo music = makeProgramme(Material::Music, 48000.0, 2.0);
    for (std::size_t i = 0; i < music.size(); ++i) {
        const float bass = static_cast<float>(std::sin(2.0 * 3.141592653589793 * 50.0 * i / 48000.0));
        music.left[i] = static_cast<float>(0.5 * music.left[i]) + bass;
        music.right[i] = static_cast<float>(0.5 * music.right[i]) + bass;
    }
    for (const Case& c : cases) {
        Params loud = productSettings(c.quality, c.style, 16.0);
        // Zeroing loud_steady_db and loud_gate turns the loud rules off for the third case.
        if (!c.loudRules) loud.loud_steady_db = loud.loud_gate = 0.0;
        Params softer = loud;
        softer.drive_db = 6.0;
        // Both softer and louder change the attack, so each change starts a crossfade; the second
        // comes after the first has left the cores different.
        softer.attack_ms = loud.attack_ms + 2.0;
        Params louder = softer;
        louder.drive_db = 14.0;
        louder.attack_ms = loud.attack_ms;
        struct Change {
            std::size_t at;
            const Params* params;
        };
        // The last entry is a sentinel at the end of the audio. The loop stops once at reaches the
        // size, so its null params are never used.
        const Change changes[] = {{36000, &softer}, {60000, &louder}, {music.size(), nullptr}};

        auto renderCut = [&](const std::vector<int>& blocks) {
            Engine engine;
            engine.prepare(48000.0, loud);
            Stereo audio = music;
            std::size_t at = 0, next = 0;
            for (std::size_t k = 0; at < audio.size(); ++k) {
                // Settings change exactly at their sample, and each block is cut short at the next
                // change, so both cuttings apply every change at the same point.
                if (at == changes[next].at) engine.setParams(*changes[next++].params);
                const std::size_t end = std::min(at + blocks[k % blocks.size()], changes[next].at);
                engine.process(audio.left.data() + at, audio.right.data() + at, static_cast<int>(end - at), nullptr);
                at = end;
            }
            return audio;
        };
        const Stereo oneByOne = renderCut({1});
        // Block sizes cycle through this list, mixing odd sizes, single samples and blocks longer
        // than others, so block edges fall in many places.
        const Stereo cut = renderCut({512, 37, 64, 1, 200, 65, 3});
        std::size_t firstDifference = music.size();
        // memcmp compares bits, so even a differing zero sign or NaN payload counts as a
        // difference; the loop stops at the first one.
        for (std::size_t i = 0; i < music.size() && firstDifference == music.size(); ++i)
            if (std::memcmp(&oneByOne.left[i], &cut.left[i], sizeof(float)) != 0 ||
                std::memcmp(&oneByOne.right[i], &cut.right[i], sizeof(float)) != 0)
                firstDifference = i;
        EXPECT_EQ(firstDifference, music.size()) << c.name;
    }
}
