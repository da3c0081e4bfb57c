#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include <ebur128.h>

#include "limiter/Loudness.h"
#include "tests/support/LoudnessReference.h"

using namespace kalmor::limiter;

// ---------------------------------------------------------------------------
// Allocation counter: the meter runs on the audio thread, so processing and the
// queries the processor makes there must never reach the heap.

namespace {
long long gAllocations = 0;
bool gCounting = false;
}  // namespace

void* operator new(std::size_t size) {
    if (gCounting) ++gAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double kFs = 48000.0;
constexpr double kToneHz = 997.0;
const double kInf = std::numeric_limits<double>::infinity();

// One second of a 997 Hz sine at 48 kHz: gcd(997, 48000) = 1, so the table is
// exactly one period of the sampled tone and can be indexed modulo its length.
const std::vector<double>& toneTable() {
    static const std::vector<double> table = [] {
        std::vector<double> t(48000);
        for (int i = 0; i < 48000; ++i) t[static_cast<std::size_t>(i)] = std::sin(2.0 * M_PI * kToneHz * i / kFs);
        return t;
    }();
    return table;
}

double dbToAmp(double db) { return std::pow(10.0, db / 20.0); }

// A piece of a test sequence: one level per channel (NaN for silence) held for a time.
struct Segment {
    std::vector<double> dbfs;
    double seconds;
};

// Feeds a sequence of tone segments in 10 ms pieces (one tick each) and calls
// `afterTick` with the index of the tick just completed.
void feedTone(Loudness& meter, const std::vector<Segment>& segments,
              const std::function<void(long long)>& afterTick = {}) {
    const auto& tone = toneTable();
    const int channels = meter.channels();
    const int tick = 480;
    std::vector<std::vector<float>> buf(static_cast<std::size_t>(channels), std::vector<float>(tick));
    std::vector<const float*> ptr(static_cast<std::size_t>(channels));
    long long phase = 0, ticks = 0;
    int fill = 0;
    for (const Segment& s : segments) {
        const long long n = std::llround(s.seconds * kFs);
        std::vector<double> amp(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            const double db = s.dbfs[static_cast<std::size_t>(c)];
            amp[static_cast<std::size_t>(c)] = std::isnan(db) ? 0.0 : dbToAmp(db);
        }
        for (long long i = 0; i < n; ++i) {
            const double x = tone[static_cast<std::size_t>(phase % 48000)];
            ++phase;
            for (int c = 0; c < channels; ++c)
                buf[static_cast<std::size_t>(c)][static_cast<std::size_t>(fill)] =
                    static_cast<float>(x * amp[static_cast<std::size_t>(c)]);
            if (++fill == tick) {
                for (int c = 0; c < channels; ++c)
                    ptr[static_cast<std::size_t>(c)] = buf[static_cast<std::size_t>(c)].data();
                meter.process(ptr.data(), tick);
                fill = 0;
                if (afterTick) afterTick(ticks);
                ++ticks;
            }
        }
    }
    if (fill > 0) {
        for (int c = 0; c < channels; ++c) ptr[static_cast<std::size_t>(c)] = buf[static_cast<std::size_t>(c)].data();
        meter.process(ptr.data(), fill);
    }
}

std::vector<double> both(double db) { return {db, db}; }

Loudness stereoMeter(int capacity = 131072) {
    Loudness m;
    EXPECT_TRUE(m.prepare(kFs, 2, nullptr, capacity));
    return m;
}

// A deterministic, varied programme: noise of changing colour and level, tones,
// silences and passages under the absolute gate, each a fraction of a second to a
// few seconds long, with independent left and right channels.
struct Programme {
    std::vector<float> left, right;
};

Programme makeProgramme(double seconds, std::uint64_t seed, bool tones = true) {
    Programme p;
    const std::size_t n = static_cast<std::size_t>(seconds * kFs);
    p.left.resize(n);
    p.right.resize(n);
    std::uint64_t s = seed;
    auto next = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    };
    std::size_t i = 0;
    double lpL = 0.0, lpR = 0.0, phase = 0.0;
    while (i < n) {
        const std::size_t len = std::min(n - i, static_cast<std::size_t>((0.2 + 2.8 * next()) * kFs));
        const double kind = next();
        const double levelDb = kind < 0.08 ? -200.0 : (kind < 0.15 ? -85.0 : -45.0 + 42.0 * next());
        const double amp = dbToAmp(levelDb);
        const double colour = 0.02 + 0.98 * next();  // one-pole low-pass coefficient
        const double freq = 40.0 + 12000.0 * next() * next();
        const double width = next();
        const bool tone = next() < 0.3 && tones;
        for (std::size_t j = 0; j < len; ++j, ++i) {
            double l, r;
            if (tone) {
                phase += 2.0 * M_PI * freq / kFs;
                if (phase > 2.0 * M_PI) phase -= 2.0 * M_PI;
                l = std::sin(phase);
                r = std::sin(phase + width);
            } else {
                lpL += (2.0 * next() - 1.0 - lpL) * colour;
                lpR += (2.0 * next() - 1.0 - lpR) * colour;
                l = lpL * 1.7;
                r = (width * lpL + (1.0 - width) * lpR) * 1.7;
            }
            p.left[i] = static_cast<float>(std::clamp(l * amp, -1.0, 1.0));
            p.right[i] = static_cast<float>(std::clamp(r * amp, -1.0, 1.0));
        }
    }
    return p;
}

// Noise whose level wanders like the dynamics of music: a random walk of small
// steps every 10 ms, so no two 400 ms blocks share a level by construction.
Programme makeWanderingNoise(double seconds, std::uint64_t seed) {
    Programme p;
    const std::size_t n = static_cast<std::size_t>(seconds * kFs);
    p.left.resize(n);
    p.right.resize(n);
    std::uint64_t s = seed;
    auto next = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    };
    double levelDb = -20.0, lpL = 0.0, lpR = 0.0, amp = 0.1;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 480 == 0) {
            levelDb = std::clamp(levelDb + (next() - 0.5) * 1.5, -50.0, -6.0);
            amp = dbToAmp(levelDb);
        }
        lpL += (2.0 * next() - 1.0 - lpL) * 0.3;
        lpR += (2.0 * next() - 1.0 - lpR) * 0.3;
        p.left[i] = static_cast<float>(lpL * amp);
        p.right[i] = static_cast<float>(lpR * amp);
    }
    return p;
}

void feedProgramme(Loudness& m, const Programme& p, std::size_t from, std::size_t to) {
    const float* ch[2] = {p.left.data() + from, p.right.data() + from};
    m.process(ch, static_cast<int>(to - from));
}

}  // namespace

// ---------------------------------------------------------------------------
// EBU Tech 3341 minimum requirements, synthesised from their published definitions.

struct Ebu3341Case {
    const char* name;
    int channels;
    std::vector<Segment> segments;
    double momentary;  // expected at the end; NaN when the case does not ask
    double shortTerm;
    double integrated;
};

class Ebu3341 : public ::testing::TestWithParam<Ebu3341Case> {};

TEST_P(Ebu3341, ReadsThePublishedLoudnessWithinATenthOfALu) {
    const Ebu3341Case& c = GetParam();
    Loudness m;
    ASSERT_TRUE(m.prepare(kFs, c.channels, nullptr, 131072));
    feedTone(m, c.segments);
    const double mo = Loudness::lufsOfPower(m.momentaryPower());
    const double st = Loudness::lufsOfPower(m.shortTermPower());
    const double in = m.integratedLufs();
    std::printf("[ EBU 3341 %s ] M %.4f S %.4f I %.4f LUFS\n", c.name, mo, st, in);
    if (!std::isnan(c.momentary)) EXPECT_NEAR(mo, c.momentary, 0.1);
    if (!std::isnan(c.shortTerm)) EXPECT_NEAR(st, c.shortTerm, 0.1);
    EXPECT_NEAR(in, c.integrated, 0.1);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, Ebu3341,
    ::testing::Values(Ebu3341Case{"case1", 2, {{both(-23), 20}}, -23.0, -23.0, -23.0},
                      Ebu3341Case{"case2", 2, {{both(-33), 20}}, -33.0, -33.0, -33.0},
                      Ebu3341Case{"case3", 2, {{both(-36), 10}, {both(-23), 60}, {both(-36), 10}}, kNaN, kNaN, -23.0},
                      Ebu3341Case{"case4",
                                  2,
                                  {{both(-72), 10}, {both(-36), 10}, {both(-23), 60}, {both(-36), 10}, {both(-72), 10}},
                                  kNaN,
                                  kNaN,
                                  -23.0},
                      Ebu3341Case{"case5", 2, {{both(-26), 20}, {both(-20), 20.1}, {both(-26), 20}}, kNaN, kNaN, -23.0},
                      // L, R, C, Ls, Rs.
                      Ebu3341Case{"case6", 5, {{{-28, -28, -24, -30, -30}, 20}}, kNaN, kNaN, -23.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loudness, StereoToneAtMinus23DbfsReadsMinus23) {
    Loudness m = stereoMeter();
    feedTone(m, {{both(-23), 5}});
    const double mo = Loudness::lufsOfPower(m.momentaryPower());
    const double st = Loudness::lufsOfPower(m.shortTermPower());
    const double in = m.integratedLufs();
    std::printf("[ 997 Hz -23 dBFS ] M %.4f S %.4f I %.4f\n", mo, st, in);
    for (double v : {mo, st, in}) {
        EXPECT_NEAR(v, -23.0, 0.02);
        EXPECT_EQ(std::round(v * 10.0) / 10.0, -23.0);
    }
}

// Case 9: 1.34 s at -20 dBFS and 1.66 s at -30 dBFS, five times: the short-term
// loudness stays at -23.0 once the first 3 s window is full.
// Case 12: 0.18 s at -20 dBFS and 0.22 s at -30 dBFS, 25 times: the momentary
// loudness stays at -23.0 once the first 400 ms window is full.
TEST(Loudness, EbuCases9And12HoldTheirWindowReadingConstant) {
    struct Case {
        const char* name;
        double loud, quiet;
        int repeats;
        bool shortTerm;
    };
    for (const Case& c : {Case{"case9", 1.34, 1.66, 5, true}, Case{"case12", 0.18, 0.22, 25, false}}) {
        Loudness m = stereoMeter();
        std::vector<Segment> seq;
        for (int r = 0; r < c.repeats; ++r) {
            seq.push_back({both(-20), c.loud});
            seq.push_back({both(-30), c.quiet});
        }
        const long long firstFull = c.shortTerm ? 299 : 39;
        double worst = 0.0;
        feedTone(m, seq, [&](long long tick) {
            if (tick < firstFull) return;
            const double v = Loudness::lufsOfPower(c.shortTerm ? m.shortTermPower() : m.momentaryPower());
            worst = std::max(worst, std::fabs(v + 23.0));
        });
        std::printf("[ EBU 3341 %s ] largest deviation from -23.0: %.4f LU\n", c.name, worst);
        EXPECT_LT(worst, 0.1) << c.name;
    }
}

// Cases 10 and 13: a single tone burst as long as the window (3 s, 0.4 s) at
// -23 LUFS, starting at offsets that do not line up with the 10 ms grid: the
// maximum of the window's loudness still reads -23.0.
TEST(Loudness, EbuCases10And13MaximumOfABurstAtAnyOffset) {
    struct Case {
        const char* name;
        double burst;
        bool shortTerm;
    };
    for (const Case& c : {Case{"case10", 3.0, true}, Case{"case13", 0.4, false}}) {
        double worst = 0.0;
        for (int k = 0; k < 20; ++k) {
            Loudness m = stereoMeter();
            const double offset = 0.5 + k * 0.00731;  // 7.31 ms steps sweep the tick grid
            feedTone(m, {{both(kNaN), offset}, {both(-23), c.burst}, {both(kNaN), 0.5}});
            const double v = Loudness::lufsOfPower(c.shortTerm ? m.maxShortTermPower() : m.maxMomentaryPower());
            worst = std::max(worst, std::fabs(v + 23.0));
        }
        std::printf("[ EBU 3341 %s ] largest deviation of the maximum over 20 offsets: %.4f LU\n", c.name, worst);
        EXPECT_LT(worst, 0.1) << c.name;
    }
}

// Case 11: 3 s bursts from -38 to -19 LUFS, separated by silence; the maximum
// short-term loudness of each burst equals its level. resetMaxima() between the
// bursts starts each one afresh, as a user's meter reset would.
TEST(Loudness, EbuCase11MaximumShortTermOfEachBurst) {
    Loudness m = stereoMeter();
    double worst = 0.0;
    for (int k = 0; k < 20; ++k) {
        const double level = -38.0 + k;
        m.resetMaxima();
        EXPECT_LT(m.maxShortTermPower(), Loudness::absoluteGatePower());  // only the filters' ringing
        feedTone(m, {{both(level), 3.0}, {both(kNaN), 3.0 + 0.0037 * k}});
        const double v = Loudness::lufsOfPower(m.maxShortTermPower());
        worst = std::max(worst, std::fabs(v - level));
    }
    std::printf("[ EBU 3341 case11 ] largest deviation over 20 bursts: %.4f LU\n", worst);
    EXPECT_LT(worst, 0.1);
}

// ---------------------------------------------------------------------------
// EBU Tech 3342 loudness range, cases 1-4 (the published tolerance is +-1 LU).

struct Ebu3342Case {
    const char* name;
    std::vector<double> levels;  // 20 s each
    double range;
};

class Ebu3342 : public ::testing::TestWithParam<Ebu3342Case> {};

TEST_P(Ebu3342, ReadsThePublishedLoudnessRange) {
    const Ebu3342Case& c = GetParam();
    Loudness m = stereoMeter();
    std::vector<Segment> seq;
    for (double l : c.levels) seq.push_back({both(l), 20.0});
    feedTone(m, seq);
    const double lra = m.loudnessRangeLu();
    std::printf("[ EBU 3342 %s ] LRA %.4f LU (expected %.1f)\n", c.name, lra, c.range);
    EXPECT_NEAR(lra, c.range, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ebu3342,
                         ::testing::Values(Ebu3342Case{"case1", {-20, -30}, 10.0},
                                           Ebu3342Case{"case2", {-20, -15}, 5.0},
                                           Ebu3342Case{"case3", {-40, -20}, 20.0},
                                           Ebu3342Case{"case4", {-50, -35, -20, -35, -50}, 15.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Cross-check against libebur128 on varied programme.

TEST(Loudness, AgreesWithLibebur128OnVariedProgramme) {
    const Programme p = makeProgramme(180.0, 0x5eed);
    Loudness m = stereoMeter();
    ebur128_state* ref = ebur128_init(2, 48000, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
    ASSERT_NE(ref, nullptr);
    std::vector<float> interleaved(4800 * 2);
    std::vector<double> refShortTerm;
    double worstMomentary = 0.0, worstShortTerm = 0.0;
    for (std::size_t at = 0; at + 4800 <= p.left.size(); at += 4800) {
        // 100 ms steps: both meters then close the same windows.
        feedProgramme(m, p, at, at + 4800);
        for (std::size_t i = 0; i < 4800; ++i) {
            interleaved[2 * i] = p.left[at + i];
            interleaved[2 * i + 1] = p.right[at + i];
        }
        ebur128_add_frames_float(ref, interleaved.data(), 4800);
        double rm = 0.0, rs = 0.0;
        ebur128_loudness_momentary(ref, &rm);
        ebur128_loudness_shortterm(ref, &rs);
        const double om = Loudness::lufsOfPower(m.momentaryPower());
        const double os = Loudness::lufsOfPower(m.shortTermPower());
        if (rm > -70.0) worstMomentary = std::max(worstMomentary, std::fabs(om - rm));
        if (rs > -70.0) worstShortTerm = std::max(worstShortTerm, std::fabs(os - rs));
        if (at + 4800 >= 3 * 48000) refShortTerm.push_back(rs);
    }
    double refIntegrated = 0.0, refRange = 0.0;
    ebur128_loudness_global(ref, &refIntegrated);
    ebur128_loudness_range(ref, &refRange);
    ebur128_destroy(&ref);

    const double integrated = m.integratedLufs();
    const double range = m.loudnessRangeLu();
    const double plain = referenceLoudnessRange(refShortTerm);
    std::printf("[ libebur128 ] I %.6f vs %.6f (diff %.2e LU)\n", integrated, refIntegrated,
                std::fabs(integrated - refIntegrated));
    std::printf("[ libebur128 ] LRA %.4f vs %.4f (diff %.4f LU; libebur128 steps its 3 s windows by 1 s)\n", range,
                refRange, std::fabs(range - refRange));
    std::printf("[ libebur128 ] LRA %.4f vs Tech 3342 on libebur128's 10 Hz short-term values %.4f (diff %.2e)\n",
                range, plain, std::fabs(range - plain));
    std::printf("[ libebur128 ] largest difference M %.2e LU, S %.2e LU\n", worstMomentary, worstShortTerm);
    EXPECT_NEAR(integrated, refIntegrated, 0.001);
    EXPECT_NEAR(range, plain, 0.001);
    EXPECT_NEAR(range, refRange, 0.5);
    EXPECT_LT(worstMomentary, 0.001);
    EXPECT_LT(worstShortTerm, 0.001);
}

// Tracks measured one by one and pooled gate together as one programme's blocks, the
// way libebur128 gates several states, with the range over all their short-term
// values: quiet tracks fall under the louder ones'
// relative gate, which no mean of the tracks' own readings shows.
TEST(Loudness, PooledTracksGateTogetherAsLibebur128GatesSeveralMeters) {
    const struct {
        std::uint64_t seed;
        float gain;
    } tracks[] = {{0x1111, 1.0f}, {0x2222, 0.25f}, {0x3333, 0.06f}};
    constexpr int kTracks = 3;
    std::vector<Loudness> exact, histogram;
    std::vector<Loudness::Blocks> exactBlocks, histogramBlocks;
    ebur128_state* refs[kTracks] = {};
    std::vector<double> refShortTerm;
    for (int t = 0; t < kTracks; ++t) {
        Programme p = makeProgramme(20.0, tracks[t].seed);
        for (auto* ch : {&p.left, &p.right})
            for (float& v : *ch) v *= tracks[t].gain;
        exact.push_back(stereoMeter());
        histogram.push_back(stereoMeter(0));
        feedProgramme(exact.back(), p, 0, p.left.size());
        feedProgramme(histogram.back(), p, 0, p.left.size());
        exactBlocks.push_back(exact.back().blocks());
        histogramBlocks.push_back(histogram.back().blocks());
        refs[t] = ebur128_init(2, 48000, EBUR128_MODE_S | EBUR128_MODE_I);
        ASSERT_NE(refs[t], nullptr);
        std::vector<float> interleaved(2 * 4800);
        for (std::size_t at = 0; at + 4800 <= p.left.size(); at += 4800) {
            for (std::size_t i = 0; i < 4800; ++i) {
                interleaved[2 * i] = p.left[at + i];
                interleaved[2 * i + 1] = p.right[at + i];
            }
            ebur128_add_frames_float(refs[t], interleaved.data(), 4800);
            double shortTerm = 0.0;
            ebur128_loudness_shortterm(refs[t], &shortTerm);
            if (at + 4800 >= 3 * 48000) refShortTerm.push_back(shortTerm);
        }
    }
    double refIntegrated = 0.0;
    ebur128_loudness_global_multiple(refs, kTracks, &refIntegrated);
    for (auto*& r : refs) ebur128_destroy(&r);
    // The range over every track's 10 Hz short-term values together.
    const double refRange = referenceLoudnessRange(refShortTerm);

    const Loudness::Blocks* exactParts[kTracks] = {&exactBlocks[0], &exactBlocks[1], &exactBlocks[2]};
    const Loudness::Blocks pooled = Loudness::pool(exactParts, kTracks);
    const double integrated = Loudness::integratedLufsOf(pooled.integrated);
    double meanOfTracks = 0.0;
    for (const auto& m : exact) meanOfTracks += m.integratedLufs() / kTracks;
    std::printf("[ pooled ] I %.4f (libebur128 %.4f, mean of the tracks %.4f), LRA %.4f (libebur128 %.4f)\n",
                integrated, refIntegrated, meanOfTracks, Loudness::loudnessRangeLuOf(pooled.range), refRange);
    EXPECT_NEAR(integrated, refIntegrated, 0.001);
    EXPECT_GT(std::fabs(integrated - meanOfTracks), 1.0);
    EXPECT_NEAR(Loudness::loudnessRangeLuOf(pooled.range), refRange, 0.001);
    double loudest = 0.0;
    for (const auto& m : exact) loudest = std::max(loudest, m.maxShortTermPower());
    EXPECT_EQ(pooled.maxShortTermPower, loudest);

    // Histogram-only parts (a measurement past its exact list) pool within the bins' resolution.
    const Loudness::Blocks* binParts[kTracks] = {&histogramBlocks[0], &histogramBlocks[1], &histogramBlocks[2]};
    const Loudness::Blocks binned = Loudness::pool(binParts, kTracks);
    EXPECT_NEAR(Loudness::integratedLufsOf(binned.integrated), integrated, 0.01);
    EXPECT_NEAR(Loudness::loudnessRangeLuOf(binned.range), Loudness::loudnessRangeLuOf(pooled.range), 0.02);
    // ... and so do exact parts after a binned one.
    const Loudness::Blocks* mixedParts[kTracks] = {&exactBlocks[0], &histogramBlocks[1], &exactBlocks[2]};
    const Loudness::Blocks mixed = Loudness::pool(mixedParts, kTracks);
    EXPECT_NEAR(Loudness::integratedLufsOf(mixed.integrated), integrated, 0.01);

    // One part alone reads as its own meter.
    const Loudness::Blocks alone = Loudness::pool(exactParts + 1, 1);
    EXPECT_EQ(Loudness::integratedLufsOf(alone.integrated), exact[1].integratedLufs());
    EXPECT_EQ(Loudness::loudnessRangeLuOf(alone.range), exact[1].loudnessRangeLu());
}

// ---------------------------------------------------------------------------
// Grid, gating and edge cases.

TEST(Loudness, FirstIntegratedBlockAtTick40AndFirstRangeValueAtTick300) {
    Loudness m = stereoMeter();
    feedTone(m, {{both(-20), 4.0}}, [&](long long tick) {
        const long long done = tick + 1;
        if (done < 40)
            ASSERT_EQ(m.integratedLufs(), -kInf) << done;
        else
            ASSERT_GT(m.integratedLufs(), -21.0) << done;
        if (done < 300)
            ASSERT_EQ(m.loudnessRangeLu(), -kInf) << done;
        else
            ASSERT_GE(m.loudnessRangeLu(), 0.0) << done;
    });
}

TEST(Loudness, SilenceAndSignalsUnderTheAbsoluteGateMeasureMinusInfinity) {
    for (double db : {kNaN, -80.0}) {
        Loudness m = stereoMeter();
        feedTone(m, {{both(db), 5.0}});
        EXPECT_EQ(m.integratedLufs(), -kInf) << db;
        EXPECT_EQ(m.loudnessRangeLu(), -kInf) << db;
        if (std::isnan(db)) {
            EXPECT_EQ(Loudness::lufsOfPower(m.momentaryPower()), -kInf);
            EXPECT_EQ(Loudness::lufsOfPower(m.maxShortTermPower()), -kInf);
        }
    }
}

TEST(Loudness, PrepareRefusesBadArgumentsAndStaysInert) {
    const double good[2] = {1.0, 1.0};
    const double heavy[2] = {1.0, 17.0};
    const double negative[2] = {-0.5, 1.0};
    const double nan[2] = {kNaN, 1.0};
    struct Case {
        double fs;
        int channels;
        const double* weights;
        int capacity;
        bool accepted;
    };
    const Case cases[] = {
        {7000.0, 2, nullptr, 100, false},   {768001.0, 2, nullptr, 100, false}, {kNaN, 2, nullptr, 100, false},
        {48000.0, 9, nullptr, 100, false},  {48000.0, 0, nullptr, 100, false},  {48000.0, 2, heavy, 100, false},
        {48000.0, 2, negative, 100, false}, {48000.0, 2, nan, 100, false},      {48000.0, 2, nullptr, -1, false},
        {8000.0, 2, good, 0, true},         {768000.0, 8, nullptr, 0, true},    {44100.0, 2, nullptr, 10, true},
    };
    std::vector<float> loud(4800, 0.5f);
    const float* ch[8];
    for (auto& p : ch) p = loud.data();
    for (const Case& c : cases) {
        Loudness m;
        // A meter that was working before the refusal must not keep measuring.
        ASSERT_TRUE(m.prepare(48000.0, 2, nullptr, 10));
        m.process(ch, 4800);
        EXPECT_EQ(m.prepare(c.fs, c.channels, c.weights, c.capacity), c.accepted) << c.fs << " " << c.channels;
        if (c.accepted) continue;
        EXPECT_EQ(m.tickLength(), 0);
        for (int i = 0; i < 100; ++i) m.process(ch, 4800);
        EXPECT_EQ(m.momentaryPower(), 0.0);
        EXPECT_EQ(m.maxShortTermPower(), 0.0);
        EXPECT_EQ(m.blockCount(), 0);
        EXPECT_EQ(m.integratedLufs(), -kInf);
    }
}

TEST(Loudness, NotANumberIsCountedAndMeasuredAsSilence) {
    const Programme p = makeProgramme(6.0, 7);
    Programme dirty = p;
    long long injected = 0;
    for (std::size_t i = 0; i < dirty.left.size(); i += 97) {
        dirty.left[i] = (i % 3 == 0) ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        ++injected;
    }
    Programme clean = p;
    for (std::size_t i = 0; i < clean.left.size(); i += 97) clean.left[i] = 0.0f;
    Loudness a = stereoMeter(), b = stereoMeter();
    feedProgramme(a, dirty, 0, dirty.left.size());
    feedProgramme(b, clean, 0, clean.left.size());
    EXPECT_EQ(a.nonFiniteCount(), injected);
    EXPECT_EQ(b.nonFiniteCount(), 0);
    EXPECT_EQ(a.integratedLufs(), b.integratedLufs());
    EXPECT_EQ(a.maxMomentaryPower(), b.maxMomentaryPower());
    EXPECT_TRUE(std::isfinite(a.integratedLufs()));
}

// A stereo meter takes its two channels side by side; a three-channel meter whose third
// channel is silent and weighs nothing goes the general way, one channel after the
// other, and must read the same to the bit: through programme, silences where the
// filters' states flush to zero, values below the smallest normal single-precision
// number, and values that are not finite.
TEST(Loudness, StereoReadsAsTheGeneralLoopToTheBit) {
    Programme p = makeProgramme(6.0, 3);
    // Two seconds of silence at the end, long enough for the states to flush.
    p.left.resize(p.left.size() + 96000, 0.0f);
    p.right.resize(p.right.size() + 96000, 0.0f);
    for (std::size_t i = 0; i < p.left.size(); ++i) {
        if (i % 4801 == 11) p.left[i] = std::numeric_limits<float>::quiet_NaN();
        if (i % 9973 == 5) p.right[i] = -std::numeric_limits<float>::infinity();
        if (i % 1013 == 3) p.right[i] = 1e-39f;
        if (i % 2027 == 9) p.left[i] = -1e-40f;
    }
    const std::vector<float> silent(p.left.size(), 0.0f);
    Loudness stereo = stereoMeter(), general;
    const double weights[3] = {1.0, 1.0, 0.0};
    ASSERT_TRUE(general.prepare(kFs, 3, weights, 131072));
    for (std::size_t at = 0; at < p.left.size(); at += 512) {
        const int n = static_cast<int>(std::min<std::size_t>(512, p.left.size() - at));
        const float* two[2] = {p.left.data() + at, p.right.data() + at};
        const float* three[3] = {p.left.data() + at, p.right.data() + at, silent.data() + at};
        stereo.process(two, n);
        general.process(three, n);
        ASSERT_EQ(stereo.momentaryPower(), general.momentaryPower()) << at;
    }
    EXPECT_GT(stereo.nonFiniteCount(), 0);
    EXPECT_EQ(stereo.nonFiniteCount(), general.nonFiniteCount());
    EXPECT_EQ(stereo.integratedLufs(), general.integratedLufs());
    EXPECT_EQ(stereo.loudnessRangeLu(), general.loudnessRangeLu());
    EXPECT_EQ(stereo.maxShortTermPower(), general.maxShortTermPower());
    EXPECT_TRUE(std::isfinite(stereo.integratedLufs()));
}

TEST(Loudness, ASingle10msBurstCountsDilutedOver400ms) {
    Loudness m = stereoMeter();
    std::vector<float> burst(480), silence(48000, 0.0f);
    const auto& tone = toneTable();
    for (int i = 0; i < 480; ++i)
        burst[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * tone[static_cast<std::size_t>(i)]);
    const float* b[2] = {burst.data(), burst.data()};
    const float* s[2] = {silence.data(), silence.data()};
    m.process(b, 480);
    const double tickPower = m.momentaryPower() * 40.0;  // the burst's own tick, as a 10 ms power
    m.process(s, 48000);
    // The first, partly filled windows count their empty ticks as silence: the
    // 400 ms window holds the whole burst (with the filters' ringing) once, and so
    // does the 3 s window.
    const double total = m.maxShortTermPower() * 300.0;
    EXPECT_NEAR(m.maxMomentaryPower() * 40.0, total, total * 1e-3);
    EXPECT_NEAR(Loudness::lufsOfPower(tickPower) - Loudness::lufsOfPower(m.maxMomentaryPower()),
                10.0 * std::log10(40.0), 0.02);
}

TEST(Loudness, ResultsDoNotDependOnBlockSplits) {
    const Programme p = makeProgramme(12.0, 99);
    Loudness whole = stereoMeter(), split = stereoMeter();
    feedProgramme(whole, p, 0, p.left.size());
    std::uint32_t s = 1;
    for (std::size_t at = 0; at < p.left.size();) {
        s = s * 1664525u + 1013904223u;
        const std::size_t n = std::min<std::size_t>(p.left.size() - at, 1 + (s >> 20) % 2000);
        feedProgramme(split, p, at, at + n);
        at += n;
    }
    EXPECT_EQ(whole.integratedLufs(), split.integratedLufs());
    EXPECT_EQ(whole.loudnessRangeLu(), split.loudnessRangeLu());
    EXPECT_EQ(whole.maxMomentaryPower(), split.maxMomentaryPower());
    EXPECT_EQ(whole.shortTermPower(), split.shortTermPower());
}

TEST(Loudness, BlockCallbackAndBlockRingAgree) {
    struct Log {
        std::vector<double> powers;
        static void record(void* context, long long index, double power) noexcept {
            auto* log = static_cast<Log*>(context);
            if (index == static_cast<long long>(log->powers.size())) log->powers.push_back(power);
        }
    } log;
    log.powers.reserve(2000);
    Loudness m = stereoMeter();
    m.setBlockCallback(&Log::record, &log);
    const Programme p = makeProgramme(120.0, 3);
    feedProgramme(m, p, 0, p.left.size());
    ASSERT_EQ(static_cast<long long>(log.powers.size()), m.blockCount());
    ASSERT_EQ(m.blockCount(), 1200);
    double power = -1.0;
    EXPECT_FALSE(m.blockPower(1200 - 1025, power));
    EXPECT_FALSE(m.blockPower(1200, power));
    EXPECT_FALSE(m.blockPower(-1, power));
    for (long long i = 1200 - 1024; i < 1200; ++i) {
        ASSERT_TRUE(m.blockPower(i, power));
        ASSERT_EQ(power, log.powers[static_cast<std::size_t>(i)]);
    }
    m.setBlockCallback(nullptr, &log);
    feedProgramme(m, p, 0, 48000);
    EXPECT_EQ(log.powers.size(), 1200u);
}

TEST(Loudness, ResetMaximaRestartsFromTheCurrentReading) {
    Loudness m = stereoMeter();
    feedTone(m, {{both(-10), 4.0}, {both(-30), 4.0}});
    EXPECT_NEAR(Loudness::lufsOfPower(m.maxShortTermPower()), -10.0, 0.05);
    m.resetMaxima();
    EXPECT_EQ(m.maxMomentaryPower(), m.momentaryPower());
    EXPECT_EQ(m.maxShortTermPower(), m.shortTermPower());
    EXPECT_NEAR(Loudness::lufsOfPower(m.maxShortTermPower()), -30.0, 0.05);
    m.reset();
    EXPECT_EQ(m.maxShortTermPower(), 0.0);
    EXPECT_EQ(m.integratedLufs(), -kInf);
}

// Beyond the capacity of its exact list a store continues from its 0.01 LU
// histogram: a small capacity makes the switch cheap to reach, and an exact meter
// fed alongside shows how far the histogram strays. The percentiles stay within
// the bin resolution; the integrated value can also move by one block's share when
// a block right at the relative gate lies on the other side of its bin's mean,
// about 0.01 LU with the few hundred blocks of this test and far less in the hours
// after which the processor's meter switches.
TEST(Loudness, HistogramContinuesTheExactResultsWithinItsResolution) {
    const Programme p = makeWanderingNoise(90.0, 11);
    Loudness small = stereoMeter(200), exact = stereoMeter();
    double worstI = 0.0, worstLra = 0.0;
    for (std::size_t at = 0; at + 4800 <= p.left.size(); at += 4800) {
        feedProgramme(small, p, at, at + 4800);
        feedProgramme(exact, p, at, at + 4800);
        const double ei = exact.integratedLufs(), er = exact.loudnessRangeLu();
        const double si = small.integratedLufs(), sr = small.loudnessRangeLu();
        ASSERT_EQ(std::isfinite(ei), std::isfinite(si)) << at;
        ASSERT_EQ(std::isfinite(er), std::isfinite(sr)) << at;
        if (std::isfinite(ei)) worstI = std::max(worstI, std::fabs(si - ei));
        if (std::isfinite(er)) worstLra = std::max(worstLra, std::fabs(sr - er));
    }
    std::printf("[ histogram ] meter, 900 blocks, capacity 200: largest difference I %.5f LU, LRA %.5f LU\n", worstI,
                worstLra);
    EXPECT_LE(worstI, 0.015);
    EXPECT_LE(worstLra, 0.01);
}

// The same on the stores alone with many blocks: 60000 block powers spread like
// programme loudness, an exact list of 60000 against one of 2000.
TEST(Loudness, GateStoreHistogramMatchesTheExactListWithManyBlocks) {
    Loudness::GateStore exact, hist;
    exact.allocate(60000, true);
    hist.allocate(2000, true);
    std::uint64_t s = 77;
    auto next = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    };
    double level = -20.0;
    for (int i = 0; i < 60000; ++i) {
        level = std::clamp(level + (next() - 0.5) * 0.8, -60.0, -3.0);
        const double power = std::pow(10.0, (level + 0.691) / 10.0);
        exact.add(power, Loudness::lufsOfPower(power));
        hist.add(power, Loudness::lufsOfPower(power));
    }
    ASSERT_TRUE(exact.exact());
    ASSERT_FALSE(hist.exact());
    for (double relative : {0.1, 0.01}) {
        const double gate = exact.sum / static_cast<double>(exact.count) * relative;
        long long ne = 0, nh = 0;
        double se = 0.0, sh = 0.0;
        exact.above(gate, ne, se);
        hist.above(gate, nh, sh);
        const double ie = Loudness::lufsOfPower(se / ne), ih = Loudness::lufsOfPower(sh / nh);
        double e10, e95, h10, h95;
        ASSERT_TRUE(exact.percentiles(gate, e10, e95));
        ASSERT_TRUE(hist.percentiles(gate, h10, h95));
        std::printf("[ histogram ] stores, gate %.2f: mean %.5f vs %.5f, p10 %.5f vs %.5f, p95 %.5f vs %.5f\n",
                    relative, ie, ih, e10, h10, e95, h95);
        EXPECT_NEAR(ih, ie, 0.001);
        EXPECT_NEAR(h10, e10, 0.01);
        EXPECT_NEAR(h95, e95, 0.01);
        EXPECT_NEAR(h95 - h10, e95 - e10, 0.01);
    }
}

// The readouts a plug-in refreshes while audio runs must not cost more as the
// session grows: the loudness range comes from the histogram and stays within
// 0.05 LU of the exact figure at every minute of programmes hours long, with the
// block loudness moving the way different material moves it; the integrated
// loudness, scanned in slices, is the exact figure. ("Steady loops" is why the
// integrated value is not taken from the histogram: a bin at the relative gate
// holding many blocks can put it 0.1 LU off.) A mono meter at 8 kHz keeps hours
// of blocks quick to feed; the stores see only block loudness.
TEST(Loudness, LiveReadingsFollowTheExactFiguresThroughHoursOfProgramme) {
    constexpr double kRate = 8000.0;
    constexpr int kBlock = 800;  // 100 ms
    constexpr int kBlocksPerMinute = 600;
    struct Case {
        const char* name;
        double hours;
        // The level of block b (dB, NaN for silence) from a uniform draw and the last level.
        std::function<double(long long b, double u, double last)> level;
    };
    const Case cases[] = {
        {"loud master with breakdowns", 3.5,
         [](long long b, double u, double last) {
             const bool breakdown = (b / 1800) % 7 == 3;
             const double centre = breakdown ? -24.0 : -9.0;
             return std::clamp(last + (u - 0.5) * 1.5 + 0.05 * (centre - last), -40.0, -3.0);
         }},
        {"film with wide dynamics", 3.5,
         [](long long b, double u, double last) {
             if ((b / 300) % 11 == 5) return std::nan("");
             return std::clamp(last + (u - 0.5) * 2.5, -55.0, -8.0);
         }},
        {"speech with pauses", 3.0,
         [](long long, double u, double) { return u < 0.3 ? -62.0 + 4.0 * u : -22.0 + 8.0 * (u - 0.65); }},
        {"steady loops", 3.5,
         [](long long b, double u, double) {
             return -30.0 + 2.0 * static_cast<double>((b / 3000) % 9) + 0.004 * (u - 0.5);
         }},
        {"loud and quiet halves", 2.0,
         [](long long b, double u, double) { return b % 2 == 0 ? -10.0 + 0.2 * u : -22.85 + 0.1 * u; }},
    };
    for (const Case& c : cases) {
        Loudness m;
        ASSERT_TRUE(m.prepare(kRate, 1, nullptr, 131072));
        std::uint64_t s = 2024;
        auto uniform = [&s] {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
        };
        // One second of noise, looped with a new gain for every block.
        std::vector<float> noise(static_cast<std::size_t>(kRate));
        double lp = 0.0;
        for (float& v : noise) {
            lp += (2.0 * uniform() - 1.0 - lp) * 0.5;
            v = static_cast<float>(2.0 * lp);
        }
        std::vector<float> x(kBlock);
        const float* ch[1] = {x.data()};
        double level = -20.0, worstI = 0.0, worstLra = 0.0;
        const long long blocks = static_cast<long long>(c.hours * 36000.0);
        for (long long b = 0; b < blocks; ++b) {
            level = c.level(b, uniform(), std::isnan(level) ? -20.0 : level);
            const float gain = std::isnan(level) ? 0.0f : static_cast<float>(std::pow(10.0, level / 20.0));
            const float* from = noise.data() + (b % 10) * kBlock;
            for (int i = 0; i < kBlock; ++i) x[static_cast<std::size_t>(i)] = gain * from[i];
            m.process(ch, kBlock);
            if ((b + 1) % kBlocksPerMinute != 0) continue;
            Loudness::IntegratedScan scan;
            scan.start(m);
            int steps = 1;
            while (!scan.step(m, 2048)) ++steps;
            ASSERT_LE(steps, 65) << c.name;
            ASSERT_EQ(scan.lufs(), m.integratedLufs()) << c.name << " block " << b;
            const double er = m.loudnessRangeLu(), hr = m.histogramLoudnessRangeLu();
            ASSERT_EQ(std::isfinite(er), std::isfinite(hr)) << c.name << " block " << b;
            if (std::isfinite(er)) worstLra = std::max(worstLra, std::fabs(hr - er));
            // What the histogram alone would give for the integrated loudness.
            long long n = 0;
            double sum = 0.0;
            const auto& store = m.integratedStore();
            if (store.count > 0) {
                store.aboveInBins(store.sum / static_cast<double>(store.count) * 0.1, n, sum);
                const double hi = n > 0 ? Loudness::lufsOfPower(sum / static_cast<double>(n)) : -kInf;
                if (std::isfinite(hi)) worstI = std::max(worstI, std::fabs(hi - m.integratedLufs()));
            }
        }
        std::printf(
            "[ live ] %-28s %.1f h: LRA from the histogram off by %.5f LU at most "
            "(integrated from it would be %.5f LU; I %.2f, LRA %.2f)\n",
            c.name, c.hours, worstLra, worstI, m.integratedLufs(), m.loudnessRangeLu());
        EXPECT_LE(worstLra, 0.05) << c.name;
    }
}

// A scan taken in slices while blocks keep arriving gives the integrated loudness
// of the blocks there were when it started, bit for bit; a reset in between
// leaves no value rather than one of a measurement that no longer exists; past
// the exact list it answers at once from the histogram, as integratedLufs() does.
TEST(Loudness, IntegratedScanIsTheExactFigureOfItsStart) {
    const Programme p = makeWanderingNoise(120.0, 21);
    Loudness m = stereoMeter(), small = stereoMeter(300);
    feedProgramme(m, p, 0, 48000 * 60);
    feedProgramme(small, p, 0, 48000 * 60);
    const double atStart = m.integratedLufs();
    const long long stored = m.integratedStore().count;
    Loudness::IntegratedScan scan;
    scan.start(m);
    EXPECT_TRUE(scan.running());
    int steps = 1;
    for (std::size_t at = 48000 * 60; !scan.step(m, 16); at += 4800) {
        feedProgramme(m, p, at, at + 4800);
        ++steps;
    }
    EXPECT_EQ(steps, (stored + 15) / 16) << "16 blocks a step";
    EXPECT_EQ(scan.lufs(), atStart);
    EXPECT_NE(m.integratedLufs(), atStart);

    scan.start(m);
    EXPECT_FALSE(scan.step(m, 100));
    m.reset();
    EXPECT_TRUE(scan.step(m, 100));
    EXPECT_EQ(scan.lufs(), -kInf);
    EXPECT_FALSE(scan.running());

    scan.start(small);
    EXPECT_FALSE(scan.running());
    EXPECT_EQ(scan.lufs(), small.integratedLufs());
    EXPECT_TRUE(std::isfinite(scan.lufs()));
}

// The exact list's percentiles are the nearest-rank order statistics of the
// powers above the gate, whatever their arrangement: sorted either way, heavy
// ties, most of them under the gate, and sizes on both sides of the point where
// the selection changes strategy.
TEST(Loudness, ExactPercentilesAreTheNearestRankValues) {
    struct Case {
        const char* name;
        int size;
        int pattern;  // 0 random, 1 ascending, 2 descending, 3 ties, 4 mostly under the gate
    };
    const Case cases[] = {{"random small", 300, 0}, {"random", 50000, 0}, {"ascending", 30000, 1},
                          {"descending", 30000, 2}, {"ties", 40000, 3},   {"gated", 40000, 4}};
    for (const Case& c : cases) {
        Loudness::GateStore store;
        store.allocate(c.size, true);
        std::uint64_t s = 1234;
        std::vector<double> all;
        for (int i = 0; i < c.size; ++i) {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
            double lufs = -60.0 + 55.0 * u;
            if (c.pattern == 1) lufs = -60.0 + 55.0 * i / c.size;
            if (c.pattern == 2) lufs = -5.0 - 55.0 * i / c.size;
            if (c.pattern == 3) lufs = -30.0 + std::floor(u * 4.0);
            if (c.pattern == 4) lufs = u < 0.9 ? -69.0 : -10.0 + 5.0 * u;
            const double power = std::pow(10.0, (lufs + 0.691) / 10.0);
            store.add(power, Loudness::lufsOfPower(power));
            all.push_back(power);
        }
        const double gate = store.sum / static_cast<double>(store.count) * 0.01;
        std::vector<double> kept;
        for (double p : all)
            if (p > gate) kept.push_back(p);
        std::sort(kept.begin(), kept.end());
        const long long n = static_cast<long long>(kept.size());
        double p10 = 0.0, p95 = 0.0;
        ASSERT_TRUE(store.percentiles(gate, p10, p95)) << c.name;
        EXPECT_EQ(p10, Loudness::lufsOfPower(kept[static_cast<std::size_t>((10 * n + 40) / 100)])) << c.name;
        EXPECT_EQ(p95, Loudness::lufsOfPower(kept[static_cast<std::size_t>((95 * n - 45) / 100)])) << c.name;
    }
}

TEST(Loudness, HistogramBinRules) {
    Loudness::Bin bin{4, 4.0, 0.5, 1.5};                    // mean 1.0
    EXPECT_TRUE(Loudness::GateStore::classify(bin, 0.4));   // under the smallest
    EXPECT_TRUE(Loudness::GateStore::classify(bin, 0.9));   // under the mean and the largest
    EXPECT_FALSE(Loudness::GateStore::classify(bin, 1.0));  // at the mean
    EXPECT_FALSE(Loudness::GateStore::classify(bin, 1.6));
    EXPECT_FALSE(Loudness::GateStore::classify(Loudness::Bin{}, -1.0));  // empty

    // Ranks interpolate in loudness between a bin's smallest and largest power.
    Loudness::GateStore store;
    store.allocate(0, false);
    const double lo = std::pow(10.0, (-20.0 + 0.691) / 10.0), hi = std::pow(10.0, (-19.992 + 0.691) / 10.0);
    store.add(lo, Loudness::lufsOfPower(lo));
    store.add(std::sqrt(lo * hi), Loudness::lufsOfPower(std::sqrt(lo * hi)));
    store.add(hi, Loudness::lufsOfPower(hi));
    ASSERT_FALSE(store.exact());
    EXPECT_NEAR(store.binValueAtRank(0.0, 0), -20.0, 1e-9);
    EXPECT_NEAR(store.binValueAtRank(0.0, 1), -19.996, 1e-9);
    EXPECT_NEAR(store.binValueAtRank(0.0, 2), -19.992, 1e-9);
    EXPECT_EQ(store.lowest, store.highest);
    EXPECT_EQ(store.lowest, 5000);
}

TEST(Loudness, CodecMeterWithoutExactListStillGates) {
    Loudness hist = stereoMeter(0), exact = stereoMeter();
    feedTone(hist, {{both(-20), 10}, {both(-30), 10}});
    feedTone(exact, {{both(-20), 10}, {both(-30), 10}});
    EXPECT_NEAR(hist.integratedLufs(), exact.integratedLufs(), 0.01);
    EXPECT_NEAR(hist.loudnessRangeLu(), exact.loudnessRangeLu(), 0.01);
}

TEST(Loudness, ProcessingAndQueriesNeverAllocate) {
    const Programme p = makeProgramme(40.0, 5);
    Loudness m = stereoMeter();
    gAllocations = 0;
    gCounting = true;
    double sink = 0.0;
    for (std::size_t at = 0; at + 19200 <= p.left.size(); at += 19200) {
        feedProgramme(m, p, at, at + 19200);
        sink += m.integratedLufs() + m.loudnessRangeLu();
    }
    m.resetMaxima();
    m.reset();
    gCounting = false;
    EXPECT_EQ(gAllocations, 0);
    EXPECT_FALSE(std::isnan(sink));
}

// ---------------------------------------------------------------------------
// K-weighting.

TEST(Loudness, KWeightingTableRowsAndDesign) {
    const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    for (double fs : rates) {
        KWeightCoeffs t;
        ASSERT_TRUE(Loudness::kWeightingFromTable(fs, t)) << fs;
        const KWeightCoeffs d = Loudness::deriveKWeighting(fs);
        const KWeightCoeffs f = Loudness::kWeightingFor(fs);
        const double tv[] = {t.b0, t.b1, t.b2, t.a1, t.a2, t.hpA1, t.hpA2};
        const double dv[] = {d.b0, d.b1, d.b2, d.a1, d.a2, d.hpA1, d.hpA2};
        const double fv[] = {f.b0, f.b1, f.b2, f.a1, f.a2, f.hpA1, f.hpA2};
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(fv[i], tv[i]) << fs << " " << i;
            EXPECT_NEAR(dv[i], tv[i], 1e-12) << fs << " " << i;
        }
    }
    KWeightCoeffs t;
    EXPECT_TRUE(Loudness::kWeightingFromTable(48000.0, t));
    EXPECT_EQ(t.b0, 1.5351248595869702);
    EXPECT_EQ(t.hpA2, 0.99007225036621005);
    EXPECT_FALSE(Loudness::kWeightingFromTable(48000.000001, t));
    EXPECT_FALSE(Loudness::kWeightingFromTable(32000.0, t));
    const KWeightCoeffs odd = Loudness::kWeightingFor(32000.0);
    const KWeightCoeffs designed = Loudness::deriveKWeighting(32000.0);
    EXPECT_EQ(odd.b0, designed.b0);
    EXPECT_EQ(odd.hpA1, designed.hpA1);
}

TEST(Loudness, ToneReadsTheSameAtEveryRate) {
    // A 997 Hz tone reads the same loudness at any rate the meter accepts,
    // whether its coefficients come from the table or from the design.
    for (double fs : {8000.0, 32000.0, 44100.0, 96000.0, 192000.0}) {
        Loudness m;
        ASSERT_TRUE(m.prepare(fs, 1, nullptr, 1000));
        const int n = static_cast<int>(fs * 2);
        std::vector<float> x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            x[static_cast<std::size_t>(i)] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 997.0 * i / fs));
        const float* ch[1] = {x.data()};
        m.process(ch, n);
        // Mono -20 dBFS: 3.01 dB under the stereo reading of -20 LUFS.
        EXPECT_NEAR(m.integratedLufs(), -23.01, 0.05) << fs;
    }
}

TEST(Loudness, LufsOfPowerAndGate) {
    EXPECT_EQ(Loudness::lufsOfPower(0.0), -kInf);
    EXPECT_EQ(Loudness::lufsOfPower(-1.0), -kInf);
    EXPECT_NEAR(Loudness::lufsOfPower(1.0), -0.691, 1e-12);
    EXPECT_NEAR(Loudness::lufsOfPower(Loudness::absoluteGatePower()), -70.0, 1e-9);
}
