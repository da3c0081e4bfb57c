/*
 * Tests for the Annex 2 true-peak meter, its coefficient table, the fold-down meter and the
 * reference function the tests measure against. The helpers in the anonymous namespaces build the
 * signals: sines with a known crest, a quarter-rate sine that hides its crest between samples, and
 * seeded noise. Each Annex 2 test calls prepare before process and flush and then reads maxLinear
 * or maxDbTP, per channel or over all channels. The last test rebuilds the expected maximum one
 * sample at a time from annex2Interpolate and compares it bit for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "limiter/Annex2Coefficients.h"
#include "limiter/Annex2TruePeak.h"
#include "limiter/DetMath.h"
#include "limiter/FoldDownPeak.h"
#include "limiter/TruePeakDetector.h"
#include "tests/support/ReferenceTruePeak.h"

using namespace kalmor::limiter;

namespace {

// A sine whose continuous crest is exactly `amplitude`: a long steady part between
// slow raised-cosine fades, so the buffer edges add no overshoot of their own.
std::vector<double> fadedSine(double fs, double hz, double amplitude, double phase, int steady, int fade) {
    // The length is the steady part plus one fade at each end; for example, steady 2000 and fade
    // 400 give 2800 samples.
    std::vector<double> x(static_cast<std::size_t>(steady + 2 * fade));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const int n = static_cast<int>(i);
        double envelope = 1.0;
        // Fade-in: the envelope is 0 at n = 0 and 0.5 at n = fade / 2.
        if (n < fade) envelope = 0.5 - 0.5 * std::cos(M_PI * n / fade);
        // This mirrors the fade-in, counted from the end. The last index gives the same envelope
        // as n = 1 of the fade-in, so the buffer never stops on a full-level sample.
        if (n >= fade + steady) envelope = 0.5 - 0.5 * std::cos(M_PI * (static_cast<int>(x.size()) - n) / fade);
        // hz / fs is the number of cycles per sample, and phase is in radians.
        x[i] = amplitude * envelope * std::sin(2.0 * M_PI * hz / fs * n + phase);
    }
    return x;
}

std::vector<float> toFloat(const std::vector<double>& x) { return std::vector<float>(x.begin(), x.end()); }

// Full-scale sine at a quarter of the rate, sampled at its 45 degree points (+-0.7071).
std::vector<float> quarterRateSine45(int count) {
    std::vector<float> x(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n)
        x[static_cast<std::size_t>(n)] = static_cast<float>(std::sin(M_PI / 2.0 * n + M_PI / 4.0));
    return x;
}

std::vector<float> noise(int count, unsigned seed, double amplitude) {
    std::vector<float> x(static_cast<std::size_t>(count));
    for (float& v : x) {
        // This is a linear congruential step that wraps modulo 2^32 on unsigned overflow.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits, divided by 2^23, fall in [0, 2). Subtracting 1 gives [-1, 1), which is
        // then scaled by the amplitude.
        v = static_cast<float>(amplitude * ((seed >> 8) / 8388608.0 - 1.0));
    }
    return x;
}

}  // namespace

// ---------------------------------------------------------------------------
// The Annex 2 filter table

TEST(Annex2Coefficients, PhasesMirrorAsTheSymmetricPrototypeRequires) {
    for (int k = 0; k < 12; ++k) {
        // In a symmetric prototype, phase 3 is phase 0 reversed and phase 2 is phase 1 reversed.
        EXPECT_EQ(kAnnex2Phase[3][k], kAnnex2Phase[0][11 - k]) << k;
        EXPECT_EQ(kAnnex2Phase[2][k], kAnnex2Phase[1][11 - k]) << k;
    }
    EXPECT_EQ(kAnnex2Phase[0][6], 0.97216796875);
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 12; ++k) {
            // No tap has a larger magnitude than the centre tap of phase 0 checked above.
            EXPECT_LE(std::fabs(kAnnex2Phase[p][k]), 0.97216796875);
            // Published as exact multiples of 2^-16.
            const double scaled = kAnnex2Phase[p][k] * 65536.0;
            // Multiples of 2^-16 are exact in double, so scaling by 65536 must give a whole number
            // with no rounding error.
            EXPECT_EQ(scaled, std::round(scaled)) << p << "," << k;
        }
}

TEST(Annex2Coefficients, EachPhaseHasNearUnityDcGain) {
    for (int p = 0; p < 4; ++p) {
        double sum = 0.0;
        // The sum of a phase's taps is its gain at DC.
        for (int k = 0; k < 12; ++k) sum += kAnnex2Phase[p][k];
        EXPECT_NEAR(sum, 1.0, 0.03) << p;
    }
}

// ---------------------------------------------------------------------------
// Annex 2 meter

TEST(Annex2TruePeak, OversamplingFollowsTheRate) {
    const struct {
        double fs;
        int factor;
    } cases[] = {{44100, 4}, {48000, 4}, {95999, 4}, {96000, 2}, {176400, 2}, {191999, 2}, {192000, 1}, {384000, 1}};
    Annex2TruePeak meter;
    for (const auto& c : cases) {
        meter.prepare(c.fs);
        EXPECT_EQ(meter.oversampling(), c.factor) << c.fs;
    }
}

TEST(Annex2TruePeak, QuarterRateSineAt45DegreesReadsFullScaleOnlyWhenOversampling) {
    const std::vector<float> x = quarterRateSine45(4800);
    // The float of sin(pi/4) is about 0.7071, which is -3.0103 dB.
    const double samplePeak = std::fabs(static_cast<double>(x[0]));
    const float* channels[] = {x.data(), x.data()};

    Annex2TruePeak meter;
    meter.prepare(48000.0);
    meter.process(channels, 2, static_cast<int>(x.size()));
    std::printf("Annex 2 reading of a 0 dBFS fs/4 sine at 45 degrees, 48 kHz: %+.4f dBTP\n", meter.maxDbTP());
    EXPECT_NEAR(meter.maxDbTP(), 0.0, 0.1);
    // Both channels carry the same samples, so their readings must match exactly.
    EXPECT_EQ(meter.maxDbTP(0), meter.maxDbTP(1));

    // At 192 kHz nothing is interpolated: the reading is exactly the sample peak.
    meter.prepare(192000.0);
    meter.process(channels, 2, static_cast<int>(x.size()));
    meter.flush(2);
    // An exact match means the second prepare cleared the 48 kHz maximum, which was near 1.0 and
    // would otherwise win.
    EXPECT_EQ(meter.maxLinear(), samplePeak);
    EXPECT_EQ(meter.maxDbTP(), gainToDb(samplePeak));
    EXPECT_NEAR(meter.maxDbTP(), -3.0103, 1e-4);
}

TEST(Annex2TruePeak, FlushCountsTheLastSamplesInterSamplePeaks) {
    // Silence ending in two equal samples: their inter-sample peak is only
    // interpolated once they are six samples old.
    std::vector<float> x(64, 0.0f);
    // Only the last two samples are non-zero. Before a flush, the meter can only have seen them as
    // plain samples.
    x[62] = x[63] = 0.8f;
    const float* channels[] = {x.data()};
    for (double fs : {48000.0, 96000.0}) {
        Annex2TruePeak flushed;
        flushed.prepare(fs);
        flushed.process(channels, 1, 64);
        // This constant is 0.8f widened to double, so the reading so far is the sample peak.
        EXPECT_EQ(flushed.maxLinear(0), 0.800000011920929) << fs;
        flushed.flush(1);
        EXPECT_GT(flushed.maxLinear(0), 0.85) << fs;

        // Flushing is the same as feeding twelve zeros.
        Annex2TruePeak fed;
        fed.prepare(fs);
        fed.process(channels, 1, 64);
        const std::vector<float> zeros(12, 0.0f);
        const float* zeroChannels[] = {zeros.data()};
        // Twelve zeros push the last samples through every one of the twelve taps.
        fed.process(zeroChannels, 1, 12);
        EXPECT_EQ(fed.maxLinear(0), flushed.maxLinear(0)) << fs;
    }
}

TEST(Annex2TruePeak, ChannelsAreMeteredApartAndOnlyTheFirstEightCount) {
    std::vector<std::vector<float>> data;
    for (int c = 0; c < 10; ++c) data.push_back(std::vector<float>(256, 0.0f));
    // Channel c gets 0.1(c+1) - 0.05 at sample 100, so channel 0 gets 0.05 and channel 7 gets
    // 0.75.
    for (int c = 0; c < 8; ++c) data[static_cast<std::size_t>(c)][100] = 0.1f * static_cast<float>(c + 1) - 0.05f;
    // Channels 8 and 9 are far louder than the others, so any leak of theirs into the overall
    // reading would show.
    data[8][100] = data[9][100] = 4.0f;
    std::vector<const float*> channels;
    for (auto& d : data) channels.push_back(d.data());

    Annex2TruePeak meter;
    meter.prepare(48000.0);
    meter.process(channels.data(), 10, 256);
    for (int c = 0; c < 8; ++c) {
        // A lone sample reads as itself: no phase of the filter exceeds 1.
        EXPECT_EQ(meter.maxLinear(c), static_cast<double>(data[static_cast<std::size_t>(c)][100])) << c;
    }
    EXPECT_EQ(meter.maxLinear(), static_cast<double>(data[7][100]));
    EXPECT_EQ(meter.maxLinear(8), 0.0);
    EXPECT_EQ(meter.maxLinear(9), 0.0);
    // A negative channel index reads as silence rather than failing.
    EXPECT_EQ(meter.maxLinear(-1), 0.0);
    EXPECT_EQ(meter.maxDbTP(9), kSilenceDb);

    meter.reset();
    EXPECT_EQ(meter.maxLinear(), 0.0);
    // After reset, the overall reading returns to the fixed silence value that the fold-down test
    // also expects.
    EXPECT_EQ(meter.maxDbTP(), -12041.199826559248);
}

TEST(Annex2TruePeak, InvalidSamplesAndEmptyCallsCountAsSilence) {
    // 1e-39f is below the smallest normal float, so these are a NaN, both infinities and two
    // subnormals.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e-39f, -1e-39f};
    // The second channel pointer is null, and the calls that follow also pass zero channels, zero
    // samples and a null channel array.
    const float* channels[] = {bad, nullptr};
    for (double fs : {48000.0, 96000.0, 192000.0}) {
        Annex2TruePeak meter;
        meter.prepare(fs);
        meter.process(channels, 2, 5);
        meter.process(channels, 0, 5);
        meter.process(channels, 2, 0);
        meter.process(nullptr, 2, 5);
        meter.flush(2);
        EXPECT_EQ(meter.maxLinear(), 0.0) << fs;
    }
}

TEST(Annex2TruePeak, ReadsCloseToTheReferenceOnNoise) {
    // The Annex's short filter may miss or add a little, but not much below 5 kHz.
    std::vector<float> x = noise(4000, 7u, 0.5);
    // Smooth it to keep the content low: a crude four-point average twice.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = x.size() - 1; i >= 3; --i) x[i] = 0.25f * (x[i] + x[i - 1] + x[i - 2] + x[i - 3]);
    const float* channels[] = {x.data()};
    Annex2TruePeak meter;
    meter.prepare(48000.0);
    meter.process(channels, 1, static_cast<int>(x.size()));
    meter.flush(1);
    const double reference = referenceTruePeak(x.data(), x.size());
    EXPECT_NEAR(meter.maxDbTP(0), gainToDb(reference), 0.1);
}

// ---------------------------------------------------------------------------
// Fold-down meter

namespace {

double detectorMaximum(const std::vector<float>& x) {
    TruePeakDetector d;
    double maximum = 0.0, peak = 0.0;
    for (float v : x)
        if (d.push(static_cast<double>(v), peak) && peak > maximum) maximum = peak;
    return maximum;
}

}  // namespace

TEST(FoldDownPeak, IdenticalChannelsGiveTheChannelsTruePeak) {
    std::vector<float> x = toFloat(fadedSine(48000.0, 9000.0, 0.9, 0.3, 2000, 400));
    // 64 trailing zeros are more than the 50 pushes the detector needs before it reports.
    x.resize(x.size() + 64, 0.0f);  // lets the detector's latency pass
    const float* stereo[] = {x.data(), x.data()};
    const float* mono[] = {x.data()};

    FoldDownPeak pair, single;
    pair.prepare(48000.0);
    single.prepare(48000.0);
    pair.process(stereo, 2, static_cast<int>(x.size()));
    single.process(mono, 1, static_cast<int>(x.size()));
    // (x + x) / 2 equals x exactly in floating point, so the half-sum of identical channels is the
    // channel itself.
    EXPECT_EQ(pair.maxLinear(), detectorMaximum(x));
    EXPECT_EQ(pair.maxLinear(), single.maxLinear());
    EXPECT_NEAR(pair.maxDbTPHalfSum(), gainToDb(referenceTruePeak(x.data(), x.size())), 0.05);
    EXPECT_NEAR(pair.maxDbTPHalfSum(), gainToDb(0.9), 0.05);
}

TEST(FoldDownPeak, OppositeChannelsCancelToSilence) {
    const std::vector<float> x = noise(1000, 3u, 0.9);
    std::vector<float> negated(x.size());
    // Each sample of the pair sums to exactly zero, so the fold-down is exact silence.
    for (std::size_t i = 0; i < x.size(); ++i) negated[i] = -x[i];
    const float* channels[] = {x.data(), negated.data()};
    FoldDownPeak meter;
    meter.prepare(44100.0);
    meter.process(channels, 2, static_cast<int>(x.size()));
    EXPECT_EQ(meter.maxLinear(), 0.0);
    EXPECT_EQ(meter.maxLinearPanSum(), 0.0);
    EXPECT_EQ(meter.maxDbTPHalfSum(), -12041.199826559248);
    EXPECT_EQ(meter.maxDbTPPanSum(), -12041.199826559248);
}

TEST(FoldDownPeak, PanSumIsTheHalfSumThreeDecibelsUp) {
    const std::vector<float> left = noise(2000, 11u, 0.7);
    const std::vector<float> right = noise(2000, 12u, 0.7);
    const float* channels[] = {left.data(), right.data()};
    FoldDownPeak meter;
    meter.prepare(48000.0);
    meter.process(channels, 2, 2000);
    ASSERT_GT(meter.maxLinear(), 0.0);
    // The pan sum is the half-sum scaled by sqrt(2), and 20 log10(sqrt 2) is about 3.0103 dB.
    EXPECT_EQ(meter.maxLinearPanSum(), meter.maxLinear() * 1.4142135623730951);
    EXPECT_NEAR(meter.maxDbTPPanSum() - meter.maxDbTPHalfSum(), 3.0103, 1e-4);

    // reset forgets the maximum and the detector's history.
    meter.reset();
    EXPECT_EQ(meter.maxLinear(), 0.0);
    // After reset, the meter must match a freshly prepared one on the same input, so no detector
    // history may survive.
    FoldDownPeak fresh;
    fresh.prepare(48000.0);
    meter.process(channels, 2, 2000);
    fresh.process(channels, 2, 2000);
    EXPECT_EQ(meter.maxLinear(), fresh.maxLinear());
}

TEST(FoldDownPeak, InvalidSamplesCountAsSilence) {
    std::vector<float> left(200, std::numeric_limits<float>::quiet_NaN());
    std::vector<float> right(200, std::numeric_limits<float>::infinity());
    // A single subnormal among NaNs and infinities must also count as silence.
    left[10] = 1e-39f;
    const float* channels[] = {left.data(), right.data()};
    FoldDownPeak meter;
    meter.prepare(48000.0);
    meter.process(channels, 2, 200);
    EXPECT_EQ(meter.maxLinear(), 0.0);
}

// ---------------------------------------------------------------------------
// The test reference itself

TEST(ReferenceTruePeak, FindsTheCrestOfSinesUpToTheBandEdge) {
    const struct {
        double fs, hz, amplitude, phase;
    } cases[] = {
        {44100, 19997.0, 1.0, 0.1},      {44100, 20000.0, 1.0, 1.3}, {44100, 20500.0, 0.8, 2.2},
        {48000, 12000.0, 1.0, M_PI / 4}, {48000, 997.0, 0.5, 0.0},   {96000, 40000.0, 1.0, 0.7},
    };
    double worst = 0.0;
    for (const auto& c : cases) {
        const std::vector<double> x = fadedSine(c.fs, c.hz, c.amplitude, c.phase, 6000, 1500);
        // The error is measured in dB against the known crest, which the steady part reaches.
        const double errorDb = 20.0 * std::log10(referenceTruePeak(x.data(), x.size()) / c.amplitude);
        EXPECT_LT(std::fabs(errorDb), 0.001) << c.fs << " Hz rate, " << c.hz << " Hz";
        worst = std::max(worst, std::fabs(errorDb));
    }
    std::printf("reference true-peak error on faded sines up to 20.5 kHz: worst %.6f dB\n", worst);
}

TEST(ReferenceTruePeak, SingleAndDoublePrecisionAgreeAndInterSamplePeaksCount) {
    const std::vector<float> x = quarterRateSine45(2000);
    const std::vector<double> xd(x.begin(), x.end());
    const double single = referenceTruePeak(x.data(), x.size());
    // Float input and its exact double copy must give bit-identical results.
    EXPECT_EQ(single, referenceTruePeak(xd.data(), xd.size()));
    // The sample peak is -3.01 dB; the crest between the samples is full scale,
    // apart from the start and end of the buffer where the tone is switched.
    EXPECT_GT(single, 0.999);
    EXPECT_EQ(referenceTruePeak(x.data(), 0), 0.0);
    // A single sample must read at least its own magnitude.
    const float one = -0.25f;
    EXPECT_GE(referenceTruePeak(&one, 1), 0.25);
}

// The meter keeps only its maximum and may pass over stretches that cannot raise it;
// the maximum must still be, bit for bit, the largest sample magnitude and the largest
// magnitude of every interpolated point, worked out here one sample at a time. The
// signal is built to tempt a wrong shortcut: after a loud steady stretch come quieter
// alternating patterns whose inter-sample peaks rise above the steady level.
TEST(Annex2TruePeak, MaximumIsTheLargestOfEveryPointWhenQuietStretchesFollow) {
    std::vector<float> x;
    for (int i = 0; i < 200; ++i) x.push_back(0.6f);
    const float levels[] = {0.05f, 0.3f, 0.42f, 0.1f, 0.47f, 0.5f, 0.2f, 0.55f};
    for (float level : levels)
        for (int i = 0; i < 97; ++i) x.push_back((i / 2) % 2 == 0 ? level : -level);
    for (double fs : {48000.0, 96000.0}) {
        double expected = 0.0;
        double history[kAnnex2Taps] = {};
        for (float v : x) {
            // history[0] is the newest sample. The history starts at zero, matching a freshly
            // prepared meter.
            for (int k = kAnnex2Taps - 1; k > 0; --k) history[k] = history[k - 1];
            history[0] = static_cast<double>(v);
            expected = std::max(expected, std::fabs(history[0]));
            // At 48 kHz all four phases are checked; from 96 kHz up only phases 0 and 2 are
            // checked, matching 2x oversampling.
            for (int phase = 0; phase < 4; phase += fs < 96000.0 ? 1 : 2)
                expected = std::max(expected, std::fabs(annex2Interpolate(phase, history)));
        }
        Annex2TruePeak meter;
        meter.prepare(fs);
        const float* channels[] = {x.data()};
        // Pieces of 61 samples cut the patterns at varying points, so state carried across calls
        // must be exact.
        for (std::size_t at = 0; at < x.size(); at += 61) {
            const float* piece[] = {channels[0] + at};
            meter.process(piece, 1, static_cast<int>(std::min<std::size_t>(61, x.size() - at)));
        }
        EXPECT_EQ(meter.maxLinear(0), expected) << fs;
        EXPECT_GT(expected, 0.6) << "the alternating stretches must overshoot the steady level";
    }
}
