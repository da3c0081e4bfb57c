#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "limiter/Containment.h"
#include "limiter/ContainmentTables.h"

using namespace kalmor::limiter;

namespace {

// Zero-phase amplitude of a symmetric table at f Hz (signed, so a notch shows as a sign change).
double amplitude(std::span<const double> h, double f, double fs) {
    const std::size_t m = (h.size() - 1) / 2;
    double a = h[m];
    for (std::size_t k = 1; k <= m; ++k) a += 2.0 * h[m + k] * std::cos(2.0 * M_PI * f / fs * static_cast<double>(k));
    return a;
}

double levelDb(std::span<const double> h, double f, double fs) {
    return 20.0 * std::log10(std::fabs(amplitude(h, f, fs)));
}

struct ResponseCase {
    const char* name;
    double fs;
    std::span<const double> table;
    int taps;
    int latency;
    double flatToHz;                  // within 0.1 dB from DC up to here
    double minus3Hz;                  // the -3 dB point, +-50 Hz
    double stopFromHz;                // at least 60 dB down from here to half the rate
    double centre, next, nextButOne;  // the reference design's middle taps
    double centreTolerance;
};

const ResponseCase kResponses[] = {
    {"Rate44100", 44100.0, kContain44100, 131, 65, 19490.0, 20020.0, 21100.0, 0.9161016289184275, 0.082845113876220206,
     -0.079731943435456615, 1e-14},
    {"Rate48000", 48000.0, kContain48000, 75, 37, 20650.0, 21660.0, 23710.0, 0.9166676788354027, 0.08211779392349741,
     -0.07855059009200002, 2e-5},
};

class ContainmentResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ContainmentResponse, MeetsEveryBoundOnADenseGrid) {
    const ResponseCase& c = GetParam();
    ASSERT_EQ(static_cast<int>(c.table.size()), c.taps);
    const double step = 0.5;

    double passMin = 0.0, passMax = -1e9;
    for (double f = 0.0; f <= c.flatToHz; f += step) {
        const double db = levelDb(c.table, f, c.fs);
        passMin = std::min(passMin, db);
        passMax = std::max(passMax, db);
    }
    passMin = std::min(passMin, levelDb(c.table, c.flatToHz, c.fs));
    EXPECT_GE(passMin, -0.1);
    EXPECT_LE(passMax, 0.1);

    double stopMax = -1e9;
    for (double f = c.stopFromHz; f <= c.fs / 2.0; f += step) stopMax = std::max(stopMax, levelDb(c.table, f, c.fs));
    EXPECT_LE(stopMax, -60.0);

    // Above 0.46 of the rate the engine's 8x detectors read short, so the band must
    // already be well down there, or an over in it would pass the last check unseen.
    EXPECT_LE(levelDb(c.table, 0.46 * c.fs, c.fs), -6.0);
    for (double f = 0.47 * c.fs; f <= c.stopFromHz; f += step) EXPECT_LE(levelDb(c.table, f, c.fs), -14.0) << f;

    // The response falls monotonically through the transition band: bisect for -3 dB.
    double lo = c.flatToHz, hi = c.stopFromHz;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (levelDb(c.table, mid, c.fs) > -3.0 ? lo : hi) = mid;
    }
    EXPECT_NEAR(lo, c.minus3Hz, 50.0);

    std::printf("[ %s ] passband %+.4f..%+.4f dB to %.0f Hz, -3 dB at %.1f Hz, stopband max %.2f dB from %.0f Hz\n",
                c.name, passMin, passMax, c.flatToHz, lo, stopMax, c.stopFromHz);
}

TEST_P(ContainmentResponse, SymmetricWithUnityDcGainAndTheReferenceCentre) {
    const ResponseCase& c = GetParam();
    const int m = (c.taps - 1) / 2;
    double sum = 0.0;
    for (int k = 0; k < c.taps; ++k) {
        EXPECT_EQ(c.table[static_cast<std::size_t>(k)], c.table[static_cast<std::size_t>(c.taps - 1 - k)]) << k;
        sum += c.table[static_cast<std::size_t>(k)];
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    EXPECT_NEAR(c.table[static_cast<std::size_t>(m)], c.centre, c.centreTolerance);
    EXPECT_NEAR(c.table[static_cast<std::size_t>(m + 1)], c.next, c.centreTolerance);
    EXPECT_NEAR(c.table[static_cast<std::size_t>(m + 2)], c.nextButOne, c.centreTolerance);
    EXPECT_EQ(m, c.latency);
}

TEST_P(ContainmentResponse, FilterIsTheDirectConvolutionOfItsTable) {
    const ResponseCase& c = GetParam();
    Containment filter;
    filter.prepare(c.fs, true);
    ASSERT_TRUE(filter.enabled());
    EXPECT_EQ(filter.latency(), c.latency);

    // Several passes round the ring, so a wrap fault shows up.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(5 * c.taps));
    for (double& v : x) v = u(rng);
    for (std::size_t n = 0; n < x.size(); ++n) {
        double expected = 0.0;
        for (std::size_t k = 0; k < static_cast<std::size_t>(c.taps) && k <= n; ++k) expected += c.table[k] * x[n - k];
        ASSERT_NEAR(filter.process(x[n]), expected, 1e-14) << "sample " << n;
    }

    filter.reset();
    for (int n = 0; n < c.taps; ++n)
        ASSERT_EQ(filter.process(n == 0 ? 1.0 : 0.0), c.table[static_cast<std::size_t>(n)]) << "after reset, tap " << n;
}

// Runs of any length, the longest split by the filter itself, give the bits of one
// sample at a time: the history carries over from run to run and the padding of a
// run to whole groups of four never leaks into it.
TEST_P(ContainmentResponse, RunsOfAnyLengthMatchOneSampleAtATime) {
    const ResponseCase& c = GetParam();
    Containment single, runs;
    single.prepare(c.fs, true);
    runs.prepare(c.fs, true);
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(6000);
    for (double& v : x) v = u(rng);
    std::vector<double> expected;
    for (const double v : x) expected.push_back(single.process(v));
    std::vector<double> y = x;
    const int lengths[] = {1, 3, 4, 5, 63, 64, 65, 130, 7};
    std::size_t at = 0;
    for (int k = 0; at < y.size(); ++k) {
        const int n = std::min(lengths[k % 9], static_cast<int>(y.size() - at));
        runs.processRun(y.data() + at, n);
        at += static_cast<std::size_t>(n);
    }
    for (std::size_t n = 0; n < y.size(); ++n) ASSERT_EQ(y[n], expected[n]) << "sample " << n;
}

INSTANTIATE_TEST_SUITE_P(Tables, ContainmentResponse, ::testing::ValuesIn(kResponses),
                         [](const auto& info) { return std::string(info.param.name); });

// Steady-state gain of the running filter for a sine, and its worst deviation from the
// input delayed by the latency and scaled by that gain.
struct SineResult {
    double gainDb;
    double alignmentError;
};

SineResult runSine(double fs, double hz) {
    Containment filter;
    filter.prepare(fs, true);
    const int d = filter.latency();
    const int n = static_cast<int>(fs / 4);
    std::vector<double> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        in[static_cast<std::size_t>(i)] = std::sin(2.0 * M_PI * hz / fs * i);
        out[static_cast<std::size_t>(i)] = filter.process(in[static_cast<std::size_t>(i)]);
    }
    // Least-squares gain of out[i] against in[i - d] after the filter has filled.
    double xy = 0.0, xx = 0.0;
    for (int i = 2 * d + 1; i < n; ++i) {
        xy += out[static_cast<std::size_t>(i)] * in[static_cast<std::size_t>(i - d)];
        xx += in[static_cast<std::size_t>(i - d)] * in[static_cast<std::size_t>(i - d)];
    }
    const double g = xy / xx;
    double err = 0.0;
    for (int i = 2 * d + 1; i < n; ++i)
        err = std::max(err, std::fabs(out[static_cast<std::size_t>(i)] - g * in[static_cast<std::size_t>(i - d)]));
    return {20.0 * std::log10(std::fabs(g)), err};
}

}  // namespace

TEST(Containment, OneKilohertzPassesAtUnityGainDelayedByTheLatency) {
    Containment filter;
    filter.prepare(48000.0, true);
    ASSERT_EQ(filter.latency(), 37);
    const SineResult r = runSine(48000.0, 1000.0);
    EXPECT_NEAR(r.gainDb, 0.0, 0.001);
    EXPECT_LT(r.alignmentError, 1e-9);  // any other delay would leave a large residual
}

TEST(Containment, AttenuatesTheBandJustBelowHalfTheRate) {
    struct Case {
        double fs, hz, expectedDb, toleranceDb;
    };
    for (const Case c : {Case{48000.0, 22000.0, -6.0, 1.0}, Case{44100.0, 20300.0, -8.0, 1.0}}) {
        const SineResult r = runSine(c.fs, c.hz);
        EXPECT_NEAR(r.gainDb, c.expectedDb, c.toleranceDb) << c.hz << " Hz at " << c.fs;
        EXPECT_LT(r.alignmentError, 1e-9);
        std::printf("[ measured ] %.0f Hz at %.0f Hz: %.2f dB\n", c.hz, c.fs, r.gainDb);
    }
}

// Every rate but 44.1 kHz runs the 48 kHz design: the same response at the same
// fractions of the rate, so the band the true-peak detectors cannot follow (above about
// 0.46 of the rate) is removed at 8 kHz as at 384 kHz.
TEST(Containment, OtherRatesTakeTheFortyEightKilohertzResponseScaledToTheRate) {
    for (const double fs : {8000.0, 11025.0, 22050.0, 32000.0, 88200.0, 96000.0, 192000.0, 384000.0, 48000.5}) {
        Containment filter;
        filter.prepare(fs, true);
        EXPECT_TRUE(filter.enabled()) << fs;
        EXPECT_EQ(filter.latency(), 37) << fs;
        const SineResult pass = runSine(fs, fs * 1000.0 / 48000.0);
        EXPECT_NEAR(pass.gainDb, 0.0, 0.001) << fs;
        EXPECT_LT(pass.alignmentError, 1e-9) << fs;
        EXPECT_NEAR(runSine(fs, fs * 22000.0 / 48000.0).gainDb, -6.0, 1.0) << fs;
        EXPECT_LT(runSine(fs, fs * 0.495).gainDb, -60.0) << fs;
    }
}

TEST(Containment, SwitchedOffKeepsTheLatencyOfItsRate) {
    Containment filter;
    filter.prepare(44100.0, false);
    EXPECT_FALSE(filter.enabled());
    EXPECT_EQ(filter.latency(), 65);
    filter.prepare(48000.0, true);
    EXPECT_TRUE(filter.enabled());
    filter.prepare(48000.0, false);
    EXPECT_FALSE(filter.enabled());
    EXPECT_EQ(filter.latency(), 37);
}
