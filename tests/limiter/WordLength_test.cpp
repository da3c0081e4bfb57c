/*
 * Checks the stage that turns float samples into integer output codes, or into float bit patterns
 * for float output. It covers sample-limit codes and ceiling clamps, half-up rounding, conversion
 * back to float, the fields prepare derives, dither and noise shaping. Each test calls prepare
 * with a fixed seed and then drives two channels through the local run helper, which returns the
 * left codes followed by the right. The dither tests hold the stage to a sequence fixed by seed,
 * channel and absolute position, so block splits and reset must reproduce codes exactly. The
 * shaped error is measured against the spectrum its prepared coefficients predict.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "limiter/WordLength.h"

using namespace kalmor::limiter;

namespace {

// Fixed seed handed to every prepare and ditherLsb call here, so the dither sequence, and with it
// each expected code, repeats from run to run.
constexpr std::uint64_t kSeed = 0x1234abcd5678ef00ULL;

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(std::size_t n, float v = 0.0f) : l(n, v), r(n, v) {}
};

// Deterministic noise from a 32-bit linear congruential step whose unsigned arithmetic wraps
// modulo 2^32, so the same seed always yields the same signal.
std::vector<float> randomSignal(std::size_t n, double amplitude, std::uint32_t seed) {
    std::vector<float> x(n);
    std::uint32_t s = seed;
    for (auto& v : x) {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits (s >> 8, 0 to 16777215) divided by 2^23 span 0 to just under 2, so after
        // subtracting 1 each value lies in [-amplitude, amplitude); s >> 8 = 8388608 gives exactly
        // 0.
        v = static_cast<float>(amplitude * ((s >> 8) / 8388608.0 - 1.0));
    }
    return x;
}

// Runs one block of two channels and returns the codes (left then right).
std::vector<int> run(WordLength& w, const std::vector<float>& l, const std::vector<float>& r, std::int64_t position,
                     WordLength::Result* result = nullptr) {
    const int n = static_cast<int>(l.size());
    std::vector<int> cl(l.size()), cr(r.size());
    const float* in[2] = {l.data(), r.data()};
    int* out[2] = {cl.data(), cr.data()};
    const WordLength::Result res = w.processBlock(in, out, 2, n, position);
    if (result) *result = res;
    // Appending right after left means channel ch, sample j sits at codes[ch * n + j]; the
    // block-split and dither tests index the result that way.
    cl.insert(cl.end(), cr.begin(), cr.end());
    return cl;
}

// Rounds exact halves toward positive infinity on either sign: 2.5 gives 3, but -2.5 gives floor
// -3 plus 1, that is -2, the rounding the sixteen-bit test expects of processBlock.
int roundHalfUp(double a) {
    const double f = std::floor(a);
    return static_cast<int>(f) + (a - f >= 0.5 ? 1 : 0);
}

}  // namespace

TEST(WordLength, SampleLimitCodes) {
    struct Case {
        OutputFormat format;
        double linear;
        int code;
    };
    // Level times 2^15 or 2^23, held to full scale and to zero: 4.0 gives 32768 like 1.0, while
    // negative, NaN and any Float level give 0. At -1 dB the product is about 29204.51, yet the
    // expected code is 29204, so the code is not the nearest integer.
    const Case cases[] = {
        {OutputFormat::Int16, 1.0, 32768},   {OutputFormat::Int16, std::pow(10.0, -1.0 / 20.0), 29204},
        {OutputFormat::Int16, 4.0, 32768},   {OutputFormat::Int16, 0.5, 16384},
        {OutputFormat::Int24, 1.0, 8388608}, {OutputFormat::Int24, 0.0, 0},
        {OutputFormat::Int24, -0.5, 0},      {OutputFormat::Int16, std::numeric_limits<double>::quiet_NaN(), 0},
        {OutputFormat::Float, 0.5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WordLength::sampleLimitCode(c.format, c.linear), c.code)
            << static_cast<int>(c.format) << " " << c.linear;
}

TEST(WordLength, CeilingHoldsTheCodes) {
    WordLength w;
    w.prepare(48000.0, OutputFormat::Int16, DitherMode::None, NoiseShaping::Off, kSeed);
    // Right after prepare the ceiling spans the whole 16-bit range, and setCeiling(1.0) keeps it
    // there, topping at 32767 although sampleLimitCode gives 32768 for that level.
    EXPECT_EQ(w.ceilingMax(), 32767);
    EXPECT_EQ(w.ceilingMin(), -32768);
    w.setCeiling(1.0);
    EXPECT_EQ(w.ceilingMax(), 32767);
    EXPECT_EQ(w.ceilingMin(), -32768);
    w.setCeiling(std::pow(10.0, -1.0 / 20.0));
    EXPECT_EQ(w.ceilingMax(), 29204);
    EXPECT_EQ(w.ceilingMin(), -29204);

    // Full-scale input at a -1 dB ceiling: every value is held, with dither too.
    for (DitherMode mode : {DitherMode::None, DitherMode::Tpdf}) {
        w.prepare(48000.0, OutputFormat::Int16, mode, NoiseShaping::On, kSeed);
        w.setCeiling(std::pow(10.0, -1.0 / 20.0));
        std::vector<float> x = randomSignal(4000, 1.0, 3);
        // Pinning the first two samples to full scale forces codes past 29204 on both signs, so
        // the clamp and the clipped count are exercised whatever the dither adds.
        x[0] = 1.0f;
        x[1] = -1.0f;
        WordLength::Result res;
        const std::vector<int> codes = run(w, x, x, 0, &res);
        for (int c : codes) ASSERT_LE(std::abs(c), 29204);
        EXPECT_EQ(res.peakCode, 29204);
        EXPECT_DOUBLE_EQ(res.peak, 29204.0 / 32768.0);
        // Uniform input up to full scale puts roughly a tenth of the 8000 values over -1 dB, so
        // far more than 100 must be held at the ceiling.
        EXPECT_GT(res.clipped, 100);
    }

    // A float output has no ceiling codes.
    w.prepare(48000.0, OutputFormat::Float, DitherMode::Tpdf, NoiseShaping::On, kSeed);
    w.setCeiling(0.5);
    EXPECT_EQ(w.ceilingMax(), 0);
    EXPECT_EQ(w.ceilingMin(), 0);
}

TEST(WordLength, SixteenBitRoundsHalfUp) {
    WordLength w;
    w.prepare(48000.0, OutputFormat::Int16, DitherMode::None, NoiseShaping::Off, kSeed);
    const float step = 1.0f / 32768.0f;
    // Steps of 1/32768: 0.5 is 16384, half a step above rounds up to 16385, 0.49 of a step stays
    // at 16384, and -16384.5 rounds up to -16384; +1.0 would be 32768 and is held at 32767, while
    // NaN becomes 0.
    const std::vector<float> in = {0.5f,
                                   0.5f + 0.5f * step,
                                   0.5f + 0.49f * step,
                                   -0.5f - 0.5f * step,
                                   -1.0f,
                                   1.0f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   0.0f};
    const std::vector<int> expected = {16384, 16385, 16384, -16384, -32768, 32767, 0, 0};
    WordLength::Result res;
    const std::vector<int> codes = run(w, in, in, 0, &res);
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(codes[i], expected[i]) << i;
    EXPECT_EQ(res.clipped, 2);  // +1.0 on both channels
    // 32768 is the magnitude of -32768, which -1.0 reaches without clamping.
    EXPECT_EQ(res.peakCode, 32768);
    EXPECT_EQ(res.shapingPeak, 0.0);
}

TEST(WordLength, CodesBackToFloat) {
    // Integer codes map back by dividing by 2^23 (or 2^15): -8388608 is exactly -1.0 and 8388607
    // is one step under 1.0.
    const int codes24[] = {-8388608, 8388607, 4194304, 0};
    float out[4];
    WordLength::codesToFloat(OutputFormat::Int24, codes24, out, 4);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], static_cast<float>(8388607.0 / 8388608.0));
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], 0.0f);
    const int codes16[] = {-32768, 16384};
    WordLength::codesToFloat(OutputFormat::Int16, codes16, out, 2);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.5f);

    // Float passes the bit patterns through, with not-a-number made silent.
    WordLength w;
    w.prepare(44100.0, OutputFormat::Float, DitherMode::Tpdf, NoiseShaping::On, kSeed);
    // For float output the requested dither is dropped and there is no requantisation error, so
    // dither() reports None and peakSteps is 0.
    EXPECT_EQ(w.dither(), DitherMode::None);
    EXPECT_EQ(w.peakSteps(), 0.0);
    const std::vector<float> in = {0.123456789f, -0.0f, std::numeric_limits<float>::quiet_NaN(), -1.5f};
    WordLength::Result res;
    const std::vector<int> codes = run(w, in, in, 0, &res);
    std::vector<float> back(4);
    WordLength::codesToFloat(OutputFormat::Float, codes.data(), back.data(), 4);
    // The memcmp spans one float, so the first value's bits are compared; the checks after it show
    // that -0.0 keeps its sign and that -1.5 passes with no ceiling applied.
    EXPECT_EQ(std::memcmp(back.data(), in.data(), sizeof(float)), 0);
    EXPECT_TRUE(std::signbit(back[1]));
    EXPECT_EQ(back[2], 0.0f);
    EXPECT_EQ(back[3], -1.5f);
    // peak is the largest magnitude in linear units, 1.5 from -1.5, while peakCode stays 0 for
    // float output.
    EXPECT_EQ(res.peak, 1.5);
    EXPECT_EQ(res.peakCode, 0);
}

TEST(WordLength, LimitToCeilingCountsTheChangedCodes) {
    std::vector<int> a = {5, -7, 3, 100}, b = {-100, 0, 4, -4};
    int* codes[2] = {a.data(), b.data()};
    // Clamping to [-4, 4] changes 5, -7 and 100 in a and -100 in b, four codes; a limit of -3 then
    // sends every code to 0 and counts the seven that were nonzero.
    EXPECT_EQ(WordLength::limitToCeiling(codes, 2, 4, 4), 4);
    EXPECT_EQ(a, (std::vector<int>{4, -4, 3, 4}));
    EXPECT_EQ(b, (std::vector<int>{-4, 0, 4, -4}));
    EXPECT_EQ(WordLength::limitToCeiling(codes, 2, 4, -3), 7);  // a negative limit holds everything at 0
    EXPECT_EQ(a, (std::vector<int>{0, 0, 0, 0}));
}

TEST(WordLength, PreparedFieldsFollowTheFormatAndRate) {
    struct Case {
        double fs;
        OutputFormat format;
        DitherMode dither;
        NoiseShaping shaping;
        int order;
        double errorBound;
    };
    // Order 9 only for 16-bit at 44.1 and 48 kHz with shaping on; 96 kHz, 24-bit and shaping off
    // give order 0 and all-zero coefficients. The error bound is 1.5 steps with either TPDF dither
    // and 0.5 without dither.
    const Case cases[] = {
        {48000.0, OutputFormat::Int16, DitherMode::Tpdf, NoiseShaping::On, 9, 1.5},
        {44100.0, OutputFormat::Int16, DitherMode::None, NoiseShaping::On, 9, 0.5},
        {96000.0, OutputFormat::Int16, DitherMode::Tpdf, NoiseShaping::On, 0, 1.5},
        {48000.0, OutputFormat::Int24, DitherMode::Tpdf, NoiseShaping::On, 0, 1.5},
        {48000.0, OutputFormat::Int16, DitherMode::HighPassTpdf, NoiseShaping::Off, 0, 1.5},
    };
    for (const Case& c : cases) {
        WordLength w;
        w.prepare(c.fs, c.format, c.dither, c.shaping, kSeed);
        EXPECT_EQ(w.order(), c.order) << c.fs;
        EXPECT_EQ(w.errorBound(), c.errorBound);
        double sum = 0.0;
        for (int k = 0; k < 9; ++k) sum += std::fabs(w.coefficients()[k]);
        EXPECT_EQ(w.coefficientSum(), sum);
        EXPECT_EQ(c.order == 0, sum == 0.0);
        // peakSteps adds the shaping feedback to the error bound, errorBound times (1 +
        // coefficientSum), or the bare bound when order is 0.
        EXPECT_DOUBLE_EQ(w.peakSteps(), c.order > 0 ? c.errorBound * (1.0 + sum) : c.errorBound);
        EXPECT_EQ(w.step(), c.format == OutputFormat::Int16 ? 1.0 / 32768.0 : 1.0 / 8388608.0);
    }
    WordLength w;
    w.prepare(48000.0, OutputFormat::Int16, DitherMode::Tpdf, NoiseShaping::On, kSeed);
    // Exact equality pins the coefficient tables bit for bit at both shaping rates.
    EXPECT_EQ(w.coefficients()[0], -1.3711875679369829);
    w.prepare(44100.0, OutputFormat::Int16, DitherMode::Tpdf, NoiseShaping::On, kSeed);
    EXPECT_EQ(w.coefficients()[8], 0.0076874321265354307);
}

// The dither depends only on seed, channel and position: any block split gives
// the same codes, and the shaper's history carries across the blocks.
TEST(WordLength, CodesDoNotDependOnBlockSplits) {
    for (DitherMode mode : {DitherMode::Tpdf, DitherMode::HighPassTpdf}) {
        const std::vector<float> l = randomSignal(20000, 0.01, 1), r = randomSignal(20000, 0.3, 2);
        WordLength whole, split;
        whole.prepare(48000.0, OutputFormat::Int16, mode, NoiseShaping::On, kSeed);
        split.prepare(48000.0, OutputFormat::Int16, mode, NoiseShaping::On, kSeed);
        const std::int64_t start = 5'000'000'000LL;  // beyond 32 bits
        const std::vector<int> a = run(whole, l, r, start);
        std::vector<int> b(a.size());
        std::uint32_t s = 9;
        for (std::size_t at = 0; at < l.size();) {
            s = s * 1664525u + 1013904223u;
            // Block lengths run from 1 to 1024 (1 plus the top 10 bits of the state), cut short at
            // the end, and each block is given its absolute start position.
            const std::size_t n = std::min<std::size_t>(l.size() - at, 1 + (s >> 22));
            const std::vector<float> pl(l.begin() + at, l.begin() + at + n), pr(r.begin() + at, r.begin() + at + n);
            const std::vector<int> part = run(split, pl, pr, start + static_cast<std::int64_t>(at));
            // Each part holds n left codes then n right codes, copied to the matching offsets of
            // the whole-run layout.
            std::copy(part.begin(), part.begin() + n, b.begin() + at);
            std::copy(part.begin() + n, part.end(), b.begin() + l.size() + at);
            at += n;
        }
        EXPECT_EQ(a, b) << static_cast<int>(mode);
    }
}

// With random inputs whose fractions cover the step, the codes match rounding
// input + ditherLsb for every sample: ditherLsb is exactly what processBlock adds.
TEST(WordLength, DitherLsbIsWhatProcessBlockAdds) {
    for (DitherMode mode : {DitherMode::Tpdf, DitherMode::HighPassTpdf}) {
        WordLength w;
        // 24-bit without shaping leaves dither as the only addition; at amplitude 0.001 the inputs
        // stay within about ±8389 codes, far from the clamp, so each code must equal roundHalfUp
        // of the scaled input plus ditherLsb.
        w.prepare(44100.0, OutputFormat::Int24, mode, NoiseShaping::Off, kSeed);
        const std::vector<float> l = randomSignal(30000, 0.001, 5), r = randomSignal(30000, 0.001, 6);
        const std::int64_t start = 123456789;
        const std::vector<int> codes = run(w, l, r, start);
        for (int ch = 0; ch < 2; ++ch) {
            const auto& x = ch == 0 ? l : r;
            for (std::size_t j = 0; j < x.size(); ++j) {
                const double d = WordLength::ditherLsb(mode, kSeed, ch, start + static_cast<std::int64_t>(j));
                ASSERT_GT(d, -1.0);
                ASSERT_LT(d, 1.0);
                ASSERT_EQ(codes[ch * x.size() + j], roundHalfUp(static_cast<double>(x[j]) * 8388608.0 + d))
                    << ch << " " << j;
            }
        }
    }
    EXPECT_EQ(WordLength::ditherLsb(DitherMode::None, kSeed, 0, 5), 0.0);
}

TEST(WordLength, DitherStatisticsAndChannelIndependence) {
    struct Case {
        DitherMode mode;
        double neighbourCorrelation;
    };
    // -0.5 is the lag-one correlation of a first difference of independent values; plain TPDF
    // expects none.
    for (const Case& c : {Case{DitherMode::Tpdf, 0.0}, Case{DitherMode::HighPassTpdf, -0.5}}) {
        const int n = 200000;
        double sum = 0.0, sq = 0.0, lag = 0.0, cross = 0.0, prev = 0.0;
        int same = 0;
        for (int i = 0; i < n; ++i) {
            const double d = WordLength::ditherLsb(c.mode, kSeed, 0, i);
            // Channel 1 at the same position must be uncorrelated with channel 0 and equal to it
            // in fewer than 5 of 200000 positions.
            const double other = WordLength::ditherLsb(c.mode, kSeed, 1, i);
            sum += d;
            sq += d * d;
            if (i > 0) lag += d * prev;
            cross += d * other;
            same += d == other;
            prev = d;
        }
        const double var = sq / n;
        // Triangular on (-1, 1): variance 1/6; the first difference keeps it.
        EXPECT_NEAR(sum / n, 0.0, 0.005);
        EXPECT_NEAR(var, 1.0 / 6.0, 0.003);
        EXPECT_NEAR(lag / (n - 1) / var, c.neighbourCorrelation, 0.01) << static_cast<int>(c.mode);
        EXPECT_NEAR(cross / n / var, 0.0, 0.01);
        EXPECT_LT(same, 5);
    }
}

// The shaped requantisation error against flat TPDF, measured with a plain DFT
// (Hann window, averaged over segments) in three bands, next to what the filter
// 1 + sum c_k z^-(k+1) predicts.
TEST(WordLength, NoiseShapingMovesTheErrorAwayFromThreeKilohertz) {
    for (double fs : {48000.0, 44100.0}) {
        // 24 segments of 4096 samples; at 48 kHz one bin is about 11.7 Hz wide.
        const int segment = 4096, segments = 24, n = segment * segments;
        const std::vector<float> x = randomSignal(static_cast<std::size_t>(n), 0.02, 17);
        std::vector<double> errShaped(static_cast<std::size_t>(n)), errFlat(static_cast<std::size_t>(n));
        for (int pass = 0; pass < 2; ++pass) {
            WordLength w;
            w.prepare(fs, OutputFormat::Int16, DitherMode::Tpdf, pass == 0 ? NoiseShaping::On : NoiseShaping::Off,
                      kSeed);
            const std::vector<int> codes = run(w, x, x, 0);
            auto& err = pass == 0 ? errShaped : errFlat;
            // Error in 16-bit steps, code minus scaled input, from the first n codes, the left
            // channel; both passes use TPDF with the same seed, so their ratio reflects the
            // shaping alone.
            for (int i = 0; i < n; ++i)
                err[static_cast<std::size_t>(i)] =
                    codes[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(i)] * 32768.0;
        }
        WordLength shaper;
        shaper.prepare(fs, OutputFormat::Int16, DitherMode::Tpdf, NoiseShaping::On, kSeed);
        // Goertzel on Hann-windowed segments, every `stride`-th bin of the band.
        std::vector<double> window(static_cast<std::size_t>(segment));
        for (int i = 0; i < segment; ++i)
            window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / segment);
        auto bandPower = [&](const std::vector<double>& e, double f0, double f1) {
            // Bins inside the band: at 48 kHz, 2800 to 3200 Hz gives bins 239 to 273 with stride
            // 1, and 16 to 20 kHz gives 1366 to 1706 with stride 340 / 32 = 10, about 35 bins
            // each.
            const int k0 = static_cast<int>(std::ceil(f0 * segment / fs)),
                      k1 = static_cast<int>(std::floor(f1 * segment / fs));
            const int stride = std::max(1, (k1 - k0) / 32);
            double total = 0.0;
            for (int k = k0; k <= k1; k += stride) {
                const double coeff = 2.0 * std::cos(2.0 * M_PI * k / segment);
                for (int s = 0; s < segments; ++s) {
                    double s1 = 0.0, s2 = 0.0;
                    for (int i = 0; i < segment; ++i) {
                        const double s0 =
                            e[static_cast<std::size_t>(s * segment + i)] * window[static_cast<std::size_t>(i)] +
                            coeff * s1 - s2;
                        s2 = s1;
                        s1 = s0;
                    }
                    // After the Goertzel recurrence, s1² + s2² - coeff·s1·s2 is the squared DFT
                    // magnitude at bin k; it is summed over segments and sampled bins.
                    total += s1 * s1 + s2 * s2 - coeff * s1 * s2;
                }
            }
            return total;
        };
        // Mean of |H(f)|² at 10 Hz spacing over the band, in dB, with H built from the shaper's
        // nine coefficients as in the comment above the test.
        auto predicted = [&](double f0, double f1) {
            double total = 0.0;
            int count = 0;
            for (double f = f0; f <= f1; f += 10.0, ++count) {
                std::complex<double> h = 1.0;
                for (int k = 0; k < 9; ++k)
                    h += shaper.coefficients()[k] * std::polar(1.0, -2.0 * M_PI * f * (k + 1) / fs);
                total += std::norm(h);
            }
            return 10.0 * std::log10(total / count);
        };
        struct Band {
            const char* name;
            double f0, f1;
        };
        for (const Band& b : {Band{"low 100-500 Hz", 100.0, 500.0}, Band{"near 3 kHz", 2800.0, 3200.0},
                              Band{"high 16-20 kHz", 16000.0, 20000.0}}) {
            const double measured =
                10.0 * std::log10(bandPower(errShaped, b.f0, b.f1) / bandPower(errFlat, b.f0, b.f1));
            const double expected = predicted(b.f0, b.f1);
            std::printf("[ shaping %.0f Hz ] %s: shaped vs flat TPDF %.2f dB (filter predicts %.2f dB)\n", fs, b.name,
                        measured, expected);
            EXPECT_NEAR(measured, expected, 1.0) << b.name;
            // Besides tracking the prediction within 1 dB, the 3 kHz band must sit at least 14 dB
            // under flat dither.
            if (b.f0 == 2800.0) EXPECT_LT(measured, -14.0);
        }
    }
}

TEST(WordLength, ShaperFeedbackStaysWithinItsBound) {
    WordLength w;
    w.prepare(48000.0, OutputFormat::Int16, DitherMode::Tpdf, NoiseShaping::On, kSeed);
    // Amplitude 0.99 drives the shaper hard while staying under full scale.
    const std::vector<float> x = randomSignal(50000, 0.99, 23);
    WordLength::Result res;
    const std::vector<int> codes = run(w, x, x, 0, &res);
    EXPECT_GT(res.shapingPeak, 0.0);
    // The limit is errorBound times the sum of coefficient magnitudes, the most that nine past
    // errors of at most errorBound each can add through the filter.
    EXPECT_LE(res.shapingPeak, w.errorBound() * w.coefficientSum());
    // The largest change of a sample stays within peakSteps, away from the ceiling.
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(codes[i]) < 32767) worst = std::max(worst, std::fabs(codes[i] - x[i] * 32768.0));
    EXPECT_LE(worst, w.peakSteps());
    // reset() clears the history: the same block repeats exactly.
    w.reset();
    // Same seed and start position 0, so matching codes also show the dither restarts identically.
    EXPECT_EQ(run(w, x, x, 0), codes);
}
