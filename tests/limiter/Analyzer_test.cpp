/*
 * Exercises the Analyzer loudness and peak meter through prepare, process, the live readings,
 * takeTruePeakSpan, reset and finish, and the Metrics report with its JSON form. Each test
 * prepares a fresh Analyzer at 48 kHz and feeds it separate left and right float blocks from two
 * local generators, a sine and a seeded stereo programme. Results are checked against the -1e300
 * missing marker, EBU Tech 3341 true-peak cases, libebur128 as an independent meter, and the
 * Analyzer's own narrower scopes. A replaced global operator new counts allocations while a flag
 * is set, so one test can show that processing and reading allocate nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <ebur128.h>

#include "limiter/Analyzer.h"
#include "limiter/Loudness.h"
#include "tests/support/LoudnessReference.h"

using namespace kalmor::limiter;

namespace {
// Counts calls to the replaced operator new, but only while gCounting is true; the allocation test
// zeroes it before measuring and reads it afterwards.
long long gAllocations = 0;
bool gCounting = false;
}  // namespace

// Replaces scalar allocation for the whole test binary. A zero-byte request asks malloc for one
// byte, so each call still returns a distinct non-null pointer, and a failed malloc throws
// std::bad_alloc.
void* operator new(std::size_t size) {
    if (gCounting) ++gAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both deallocation forms go to free to match the malloc above; the sized form ignores its size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double kFs = 48000.0;

// The sample count truncates seconds times fs, so 0.1 s at 48000 Hz gives 4800 samples; phase is
// in radians and is added to every sample's angle.
std::vector<float> tone(double hz, double amplitude, double seconds, double phase = 0.0, double fs = kFs) {
    std::vector<float> x(static_cast<std::size_t>(seconds * fs));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / fs + phase));
    return x;
}

// Varied stereo programme: coloured noise and tones at changing levels, with
// passages near full scale so the true peaks sit between the samples. Its content
// stays mostly under about 6 kHz, where 4x interpolation (libebur128, Annex 2) is
// accurate to a few hundredths of a dB, so the true-peak readings can agree.
void makeProgramme(double seconds, std::uint64_t seed, std::vector<float>& left, std::vector<float>& right) {
    const std::size_t n = static_cast<std::size_t>(seconds * kFs);
    left.resize(n);
    right.resize(n);
    std::uint64_t s = seed;
    // A 64-bit linear congruential step; the top 53 bits of the state are scaled into [0, 1), so
    // one seed always gives the same programme.
    auto next = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    };
    std::size_t i = 0;
    double lpL = 0.0, lpR = 0.0, lpL2 = 0.0, lpR2 = 0.0, phase = 0.0;
    while (i < n) {
        // Each segment lasts 0.3 to 2.8 s and is cut short at the end: a draw of 0.5 gives 1.55 s,
        // or 74400 samples.
        const std::size_t len = std::min(n - i, static_cast<std::size_t>((0.3 + 2.5 * next()) * kFs));
        // The level is uniform in dB from -40 to 0: a draw of 0.25 gives 10^(-30/20), about
        // 0.0316.
        const double amp = std::pow(10.0, (-40.0 + 40.0 * next()) / 20.0);
        // The coefficient of two cascaded one-pole low-passes; smaller values give darker noise.
        const double colour = 0.05 + 0.45 * next();
        // The product of two draws skews the tone frequencies toward the low end of 50 to 5050 Hz.
        const double freq = 50.0 + 5000.0 * next() * next();
        const bool isTone = next() < 0.35;
        for (std::size_t j = 0; j < len; ++j, ++i) {
            double l, r;
            if (isTone) {
                // Phase carries over from one tone segment to the next, so tones join without a
                // jump; the right channel leads the left by 1 radian.
                phase += 2.0 * M_PI * freq / kFs;
                l = std::sin(phase);
                r = std::sin(phase + 1.0);
            } else {
                // The filter states also persist across segments, so each noise passage starts
                // from where the last one ended.
                lpL += (2.0 * next() - 1.0 - lpL) * colour;
                lpR += (2.0 * next() - 1.0 - lpR) * colour;
                lpL2 += (lpL - lpL2) * colour;
                lpR2 += (lpR - lpR2) * colour;
                l = lpL2 * 2.0;
                r = lpR2 * 2.0;
            }
            left[i] = static_cast<float>(l * amp);
            right[i] = static_cast<float>(r * amp);
        }
    }
    // Scaled, not clipped, to a sample peak of -0.5 dBFS: clipped noise would put
    // its true peaks several dB over the samples, where interpolators disagree.
    float peak = 0.0f;
    for (std::size_t k = 0; k < n; ++k) peak = std::max({peak, std::fabs(left[k]), std::fabs(right[k])});
    // Example: a raw peak of 0.5 gives a gain of 0.9441 / 0.5, about 1.888, which puts the loudest
    // sample on either channel at -0.5 dBFS.
    const float gain = static_cast<float>(std::pow(10.0, -0.5 / 20.0)) / peak;
    for (std::size_t k = 0; k < n; ++k) {
        left[k] *= gain;
        right[k] *= gain;
    }
}

// EXPECT_TRUE records a refusal without stopping the test.
Analyzer& prepared(Analyzer& a) {
    EXPECT_TRUE(a.prepare(kFs));
    return a;
}

}  // namespace

TEST(Analyzer, FreshAnalyzerReportsNothingYet) {
    Analyzer a;
    prepared(a);
    // Before any audio, every live reading is the -1e300 missing marker, while the loudness range
    // and the span start at 0.0.
    EXPECT_EQ(a.momentaryLufs(), -1e300);
    EXPECT_EQ(a.shortTermLufs(), -1e300);
    EXPECT_EQ(a.integratedLufs(), -1e300);
    EXPECT_EQ(a.loudnessRangeLu(), 0.0);
    EXPECT_EQ(a.liveLoudnessRangeLu(), -1e300);
    EXPECT_EQ(a.truePeakDb(), -1e300);
    EXPECT_EQ(a.takeTruePeakSpan(), 0.0);
    // In the report, missing values print as null, but lra_lu and plr_db print as zeros.
    EXPECT_EQ(a.finish().toJson(),
              "{\"integrated_lufs\":null,\"max_short_term_lufs\":null,\"max_momentary_lufs\":null,\"lra_lu\":0.0000,"
              "\"sample_peak_db\":null,\"true_peak_db\":null,\"true_peak_annex2_db\":null,"
              "\"fold_down_true_peak_db\":null,\"plr_db\":0.0000}");
}

TEST(Analyzer, PrepareReportsTheMetersRefusal) {
    Analyzer a;
    // 7000 Hz is refused. Audio processed after the refusal leaves the integrated reading missing,
    // and a later prepare at 44100 Hz still succeeds.
    EXPECT_FALSE(a.prepare(7000.0));
    const std::vector<float> x = tone(997.0, 0.5, 1.0, 0.0, 7000.0);
    a.process(x.data(), x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(a.integratedLufs(), -1e300);
    EXPECT_TRUE(a.prepare(44100.0));
}

TEST(Analyzer, MetricsAreNineDoublesInReportOrder) {
    // Pins the layout: nine doubles with no padding, each 8 bytes after the previous one, in the
    // same order as the JSON keys.
    static_assert(sizeof(Metrics) == 9 * sizeof(double));
    EXPECT_EQ(offsetof(Metrics, integratedLufs), 0u);
    EXPECT_EQ(offsetof(Metrics, maxShortTermLufs), 8u);
    EXPECT_EQ(offsetof(Metrics, maxMomentaryLufs), 16u);
    EXPECT_EQ(offsetof(Metrics, lraLu), 24u);
    EXPECT_EQ(offsetof(Metrics, samplePeakDb), 32u);
    EXPECT_EQ(offsetof(Metrics, truePeakDb), 40u);
    EXPECT_EQ(offsetof(Metrics, truePeakAnnex2Db), 48u);
    EXPECT_EQ(offsetof(Metrics, foldDownTruePeakDb), 56u);
    EXPECT_EQ(offsetof(Metrics, plrDb), 64u);
}

TEST(Analyzer, JsonFormatsEveryValueWithFourDecimals) {
    Metrics m{-14.25, -9.5, -6.00004, 7.123456, 0.0, -0.99996, -1.00005, -3.5, 13.25};
    // Values round to four places: 7.123456 prints as 7.1235 and -0.99996 as -1.0000.
    EXPECT_EQ(m.toJson(),
              "{\"integrated_lufs\":-14.2500,\"max_short_term_lufs\":-9.5000,\"max_momentary_lufs\":-6.0000,"
              "\"lra_lu\":7.1235,\"sample_peak_db\":0.0000,\"true_peak_db\":-1.0000,\"true_peak_annex2_db\":-1.0001,"
              "\"fold_down_true_peak_db\":-3.5000,\"plr_db\":13.2500}");
    // Missing means at or below -1e299.
    m.truePeakDb = -1e299;
    // This value lies just above the missing bound, so it must still print as a number.
    m.integratedLufs = -0.99e299;
    const std::string json = m.toJson();
    EXPECT_NE(json.find("\"true_peak_db\":null,"), std::string::npos);
    EXPECT_EQ(json.find("\"integrated_lufs\":null"), std::string::npos);
    // A host that switches the C locale to a decimal comma does not break the JSON.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr) {
        EXPECT_NE(m.toJson().find("\"plr_db\":13.2500}"), std::string::npos);
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST(Analyzer, StereoToneAtMinus23DbfsReadsMinus23) {
    Analyzer a;
    prepared(a);
    const std::vector<float> x = tone(997.0, std::pow(10.0, -23.0 / 20.0), 5.0);
    a.process(x.data(), x.data(), static_cast<int>(x.size()));
    EXPECT_NEAR(a.momentaryLufs(), -23.0, 0.02);
    EXPECT_NEAR(a.shortTermLufs(), -23.0, 0.02);
    EXPECT_NEAR(a.integratedLufs(), -23.0, 0.02);
    const Metrics m = a.finish();
    EXPECT_NEAR(m.integratedLufs, -23.0, 0.02);
    EXPECT_NEAR(m.maxShortTermLufs, -23.0, 0.02);
    // The sample peak is the tone's amplitude, -23 dBFS.
    EXPECT_NEAR(m.samplePeakDb, -23.0, 0.01);
    EXPECT_NEAR(m.plrDb, m.truePeakDb - m.integratedLufs, 1e-12);
    EXPECT_NEAR(m.plrDb, 0.0, 0.05);  // a sine's peak sits 3 dB over its power, K-weighted stereo adds 3 dB
}

TEST(Analyzer, FullScaleNegativeSampleIsZeroDbSamplePeak) {
    Analyzer a;
    prepared(a);
    std::vector<float> x(1000, 0.0f);
    // A single -1.0 among zeros: the magnitude counts, so the sample peak is exactly 0 dB and
    // prints as 0.0000.
    x[500] = -1.0f;
    a.process(x.data(), x.data(), 1000);
    const Metrics m = a.finish();
    EXPECT_EQ(m.samplePeakDb, 0.0);
    EXPECT_NE(m.toJson().find("\"sample_peak_db\":0.0000,"), std::string::npos);
    EXPECT_GE(m.truePeakDb, 0.0);  // an isolated sample rings over its own height between samples
}

// EBU Tech 3341 cases 15-19: a stereo sine at fs/4 with 0.1 s Hann tapers,
// 1 s long, at phases that put its peaks between the samples; the true peak reads
// the published value within +0.2 / -0.4 dB.
TEST(Analyzer, EbuTruePeakCases15To19) {
    struct Case {
        const char* name;
        double amplitude, phaseDegrees, expectedDb;
    };
    // An amplitude of 1.41 is about +2.98 dB, which the case expects to read as +3.0.
    const Case cases[] = {{"case15", 0.5, 0.0, -6.0},
                          {"case16", 0.5, 45.0, -6.0},
                          {"case17", 0.5, 60.0, -6.0},
                          {"case18", 0.5, 67.5, -6.0},
                          {"case19", 1.41, 45.0, 3.0}};
    for (const Case& c : cases) {
        Analyzer a;
        prepared(a);
        // 12 kHz is a quarter of 48 kHz, giving four samples per cycle; the phase moves those
        // samples away from the crests.
        std::vector<float> x = tone(12000.0, c.amplitude, 1.0, c.phaseDegrees * M_PI / 180.0);
        const std::size_t taper = 4800;
        for (std::size_t i = 0; i < taper; ++i) {
            // The rising half of a Hann window, 0 at i = 0 and close to 1 at i = 4799, applied
            // mirror-wise to both ends.
            const float w = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * static_cast<double>(i) / taper));
            x[i] *= w;
            x[x.size() - 1 - i] *= w;
        }
        a.process(x.data(), x.data(), static_cast<int>(x.size()));
        const Metrics m = a.finish();
        std::printf(
            "[ EBU 3341 %s ] true peak: engine detector %.4f, Annex 2 %.4f dBTP (expected %.1f); sample peak %.4f\n",
            c.name, m.truePeakDb, m.truePeakAnnex2Db, c.expectedDb, m.samplePeakDb);
        // All three true-peak figures, the fold-down included, must fall inside the window.
        for (double v : {m.truePeakDb, m.truePeakAnnex2Db, m.foldDownTruePeakDb}) {
            EXPECT_LE(v, c.expectedDb + 0.2) << c.name;
            EXPECT_GE(v, c.expectedDb - 0.4) << c.name;
        }
    }
}

TEST(Analyzer, TakeTruePeakSpanReturnsTheSpanThenZero) {
    Analyzer a;
    prepared(a);
    const std::vector<float> loud = tone(1000.0, 0.5, 0.1), quiet = tone(1000.0, 0.1, 0.5);
    a.process(loud.data(), loud.data(), static_cast<int>(loud.size()));
    const double first = a.takeTruePeakSpan();
    // The span is linear, not in dB: here it is the loud tone's 0.5.
    EXPECT_NEAR(first, 0.5, 0.01);
    EXPECT_EQ(a.takeTruePeakSpan(), 0.0);
    // The next span holds only what came after; the running maximum keeps it all.
    a.process(quiet.data(), quiet.data(), static_cast<int>(quiet.size()));
    const double second = a.takeTruePeakSpan();
    EXPECT_GT(second, 0.09);  // the first 50 samples still belong to the loud tone's tail
    // The running maximum still holds the loud tone: 20 log10(0.5), about -6.02 dB.
    EXPECT_NEAR(a.truePeakDb(), 20.0 * std::log10(first), 1e-9);
    a.process(quiet.data(), quiet.data(), static_cast<int>(quiet.size()));
    // Once the loud tail has passed, the span is the quiet tone's 0.1.
    EXPECT_NEAR(a.takeTruePeakSpan(), 0.1, 0.002);
}

TEST(Analyzer, NotANumberCountsAsSilenceForThePeaks) {
    Analyzer a;
    prepared(a);
    // The right channel is all NaN; the left channel gets infinity at every third sample.
    std::vector<float> l = tone(500.0, 0.25, 1.0), r(l.size(), std::numeric_limits<float>::quiet_NaN());
    for (std::size_t i = 0; i < l.size(); i += 3) l[i] = std::numeric_limits<float>::infinity();
    a.process(l.data(), r.data(), static_cast<int>(l.size()));
    const Metrics m = a.finish();
    EXPECT_TRUE(std::isfinite(m.samplePeakDb));
    EXPECT_LE(m.samplePeakDb, 20.0 * std::log10(0.25) + 1e-9);
    EXPECT_LT(m.truePeakDb, 0.0);
    EXPECT_LT(m.truePeakAnnex2Db, 0.0);
    // Every non-finite sample is counted: 48000 NaNs plus infinities at indices 0, 3, ... 47997,
    // which is (48000 + 2) / 3 = 16000, for 64000 in all.
    EXPECT_EQ(a.loudness().nonFiniteCount(), static_cast<long long>(r.size() + (l.size() + 2) / 3));
}

TEST(Analyzer, OppositeChannelsHaveNoFoldDownPeak) {
    Analyzer a;
    prepared(a);
    // The right tone is the exact negation of the left, so their fold-down is silent and reads
    // missing, while each channel still peaks near -6.02 dB.
    const std::vector<float> l = tone(440.0, 0.5, 1.0), r = tone(440.0, -0.5, 1.0);
    a.process(l.data(), r.data(), static_cast<int>(l.size()));
    const Metrics m = a.finish();
    EXPECT_EQ(m.foldDownTruePeakDb, -1e300);
    EXPECT_NE(m.toJson().find("\"fold_down_true_peak_db\":null"), std::string::npos);
    EXPECT_NEAR(m.truePeakDb, 20.0 * std::log10(0.5), 0.01);
}

TEST(Analyzer, ResetRestartsEveryMeasurement) {
    Analyzer a;
    prepared(a);
    const std::vector<float> x = tone(997.0, 0.5, 4.0);
    a.process(x.data(), x.data(), static_cast<int>(x.size()));
    a.reset();
    EXPECT_EQ(a.integratedLufs(), -1e300);
    EXPECT_EQ(a.truePeakDb(), -1e300);
    EXPECT_EQ(a.takeTruePeakSpan(), 0.0);
    // After reset, the report matches that of a default-constructed Analyzer that was never
    // prepared.
    EXPECT_EQ(a.finish().toJson(), Analyzer().finish().toJson());
}

// A narrower scope reads exactly what the full one reads for what it measures (the
// live readings in blocks, the spans, the report) and missing for the rest.
TEST(Analyzer, NarrowerScopesReadTheSameBitsAndMissForTheRest) {
    std::vector<float> l, r;
    makeProgramme(6.0, 11, l, r);
    Analyzer full, meter(Analyzer::Scope::LoudnessAndTruePeak), loudness(Analyzer::Scope::Loudness);
    for (Analyzer* a : {&full, &meter, &loudness}) prepared(*a);
    for (std::size_t at = 0; at < l.size(); at += 512) {
        // The last block is shorter: 6 s is 288000 samples, which makes 562 full blocks and one of
        // 256.
        const int n = static_cast<int>(std::min<std::size_t>(512, l.size() - at));
        for (Analyzer* a : {&full, &meter, &loudness}) a->process(l.data() + at, r.data() + at, n);
        for (Analyzer* a : {&meter, &loudness}) {
            // ASSERT_EQ compares exact values, so the narrower scopes must compute loudness
            // identically, not merely closely.
            ASSERT_EQ(a->momentaryLufs(), full.momentaryLufs()) << at;
            ASSERT_EQ(a->shortTermLufs(), full.shortTermLufs()) << at;
            ASSERT_EQ(a->liveLoudnessRangeLu(), full.liveLoudnessRangeLu()) << at;
        }
        const double span = full.takeTruePeakSpan();
        ASSERT_EQ(meter.takeTruePeakSpan(), span) << at;
        ASSERT_EQ(meter.truePeakDb(), full.truePeakDb()) << at;
        ASSERT_EQ(loudness.takeTruePeakSpan(), 0.0) << at;
    }
    const Metrics all = full.finish(), some = meter.finish(), least = loudness.finish();
    for (const Metrics* m : {&some, &least}) {
        EXPECT_EQ(m->integratedLufs, all.integratedLufs);
        EXPECT_EQ(m->maxShortTermLufs, all.maxShortTermLufs);
        EXPECT_EQ(m->maxMomentaryLufs, all.maxMomentaryLufs);
        EXPECT_EQ(m->lraLu, all.lraLu);
        EXPECT_EQ(m->truePeakAnnex2Db, Analyzer::kMissing);
        EXPECT_EQ(m->foldDownTruePeakDb, Analyzer::kMissing);
    }
    // These bounds show that the full scope did measure both values, so the missing readings above
    // mark a real difference.
    EXPECT_GT(all.truePeakAnnex2Db, -3.0);
    EXPECT_GT(all.foldDownTruePeakDb, -20.0);
    EXPECT_EQ(some.truePeakDb, all.truePeakDb);
    EXPECT_EQ(some.samplePeakDb, all.samplePeakDb);
    EXPECT_EQ(some.plrDb, all.plrDb);
    EXPECT_EQ(least.truePeakDb, Analyzer::kMissing);
    EXPECT_EQ(least.samplePeakDb, Analyzer::kMissing);
    // With no peak measured, PLR reports 0 rather than missing.
    EXPECT_EQ(least.plrDb, 0.0);
}

TEST(Analyzer, ProcessAndReadingsNeverAllocate) {
    Analyzer a;
    prepared(a);
    std::vector<float> l, r;
    makeProgramme(8.0, 4, l, r);
    // Counting starts only after the programme and the analyzer are built, and it stops before the
    // checks.
    gAllocations = 0;
    gCounting = true;
    double sink = 0.0;
    // 8 s is 384000 samples, which gives 93 full blocks of 4096; the 3072-sample tail is not
    // processed.
    for (std::size_t at = 0; at + 4096 <= l.size(); at += 4096) {
        a.process(l.data() + at, r.data() + at, 4096);
        // Every reading goes into sink, which is checked at the end.
        sink += a.momentaryLufs() + a.shortTermLufs() + a.integratedLufs() + a.loudnessRangeLu() + a.truePeakDb() +
                a.takeTruePeakSpan();
    }
    const Metrics m = a.finish();
    gCounting = false;
    EXPECT_EQ(gAllocations, 0);
    EXPECT_FALSE(std::isnan(sink + m.plrDb));
}

// libebur128 as an independent meter: integrated loudness and true peak (4x
// oversampling) on varied programme. libebur128 steps its 3 s loudness-range
// windows by 1 s, too coarse for a programme this short, so the range is checked
// against Tech 3342 applied to libebur128's short-term loudness every 100 ms.
TEST(Analyzer, AgreesWithLibebur128OnVariedProgramme) {
    std::vector<float> l, r;
    makeProgramme(30.0, 0xfeed, l, r);
    Analyzer a;
    prepared(a);
    ebur128_state* ref =
        ebur128_init(2, 48000, EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    ASSERT_NE(ref, nullptr);
    // Blocks of 4800 frames, 100 ms each, interleaved left then right for libebur128.
    std::vector<float> interleaved(2 * 4800);
    std::vector<double> shortTerm;
    for (std::size_t at = 0; at + 4800 <= l.size(); at += 4800) {
        a.process(l.data() + at, r.data() + at, 4800);
        for (std::size_t i = 0; i < 4800; ++i) {
            interleaved[2 * i] = l[at + i];
            interleaved[2 * i + 1] = r[at + i];
        }
        ebur128_add_frames_float(ref, interleaved.data(), 4800);
        double st = 0.0;
        ebur128_loudness_shortterm(ref, &st);
        // Short-term loudness spans 3 s, so values are kept only once at least 144000 frames have
        // been fed.
        if (at + 4800 >= 3 * 48000) shortTerm.push_back(st);
    }
    double refI = 0.0, refLra = 0.0, tp0 = 0.0, tp1 = 0.0;
    ebur128_loudness_global(ref, &refI);
    ebur128_loudness_range(ref, &refLra);
    ebur128_true_peak(ref, 0, &tp0);
    ebur128_true_peak(ref, 1, &tp1);
    ebur128_destroy(&ref);
    // libebur128 reports a linear peak per channel; the larger of the two is converted to dBTP.
    const double refTp = 20.0 * std::log10(std::max(tp0, tp1));
    const double plainLra = referenceLoudnessRange(shortTerm);

    const Metrics m = a.finish();
    std::printf("[ libebur128 ] I %.6f vs %.6f (diff %.2e LU)\n", m.integratedLufs, refI,
                std::fabs(m.integratedLufs - refI));
    std::printf(
        "[ libebur128 ] LRA %.4f vs Tech 3342 on libebur128's short-term values %.4f (diff %.2e LU); "
        "libebur128's own %.4f\n",
        m.lraLu, plainLra, std::fabs(m.lraLu - plainLra), refLra);
    std::printf(
        "[ libebur128 ] true peak: engine detector %.4f, Annex 2 %.4f, libebur128 %.4f dBTP "
        "(diff %+.4f / %+.4f dB); sample peak %.4f\n",
        m.truePeakDb, m.truePeakAnnex2Db, refTp, m.truePeakDb - refTp, m.truePeakAnnex2Db - refTp, m.samplePeakDb);
    std::printf("[ metrics ] %s\n", m.toJson().c_str());
    EXPECT_NEAR(m.integratedLufs, refI, 0.001);
    EXPECT_NEAR(m.lraLu, plainLra, 0.001);
    EXPECT_NEAR(m.truePeakAnnex2Db, refTp, 0.1);
    EXPECT_NEAR(m.truePeakDb, refTp, 0.05);
    // Both true-peak readings must be at least the sample peak.
    EXPECT_GE(m.truePeakDb, m.samplePeakDb);
    EXPECT_GE(m.truePeakAnnex2Db, m.samplePeakDb);
}
