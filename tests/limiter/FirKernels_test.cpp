// The shared FIR kernel must give the same bits on every path: the vector code as the
// compiler builds it here, the same code built for AVX2, and a plain scalar loop written
// from the documented order. The filters built on it may skip silent windows only
// where that cannot change a bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "limiter/Annex2Coefficients.h"
#include "limiter/ClipBandTable.h"
#include "limiter/ClipCurve.h"
#include "limiter/ClipPath.h"
#include "limiter/Containment.h"
#include "limiter/ContainmentTables.h"
#include "limiter/FirKernels.h"
#include "limiter/HalfbandDown.h"
#include "limiter/HalfbandTables.h"
#include "limiter/HalfbandUp.h"
#include "limiter/TruePeakDetector.h"

using namespace kalmor::limiter;

namespace {

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The documented order, one scalar at a time: eight partial sums over blocks of
// eight pairs, a block of four into the first four, then the leftovers in turn.
__attribute__((noinline)) double referenceDot(const double* h, const double* newest, const double* oldest, int pairs) {
    double p[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const int blocks = pairs / 8;
    for (int m = 0; m < blocks; ++m)
        for (int j = 0; j < 8; ++j) p[j] = p[j] + h[8 * m + j] * (newest[8 * m + j] + oldest[8 * m + j]);
    int k = 8 * blocks;
    if (pairs - k >= 4) {
        for (int j = 0; j < 4; ++j) p[j] = p[j] + h[k + j] * (newest[k + j] + oldest[k + j]);
        k += 4;
    }
    double sum = ((p[0] + p[4]) + (p[1] + p[5])) + ((p[2] + p[6]) + (p[3] + p[7]));
    for (int i = k; i < pairs; ++i) sum = sum + h[i] * (newest[i] + oldest[i]);
    return sum;
}

// The kernel takes the four newest values apart from the ring; the ring's copies are
// spoilt here so a kernel that read them would fail.
double kernelDot(const double* h, const double* newest, const double* oldest, int pairs) {
    fir::Lanes head;
    std::memcpy(&head, newest, sizeof head);
    std::vector<double> spoilt(newest, newest + pairs);
    for (int k = 0; k < 4; ++k) spoilt[static_cast<std::size_t>(k)] = std::nan("");
    return fir::foldedDot(h, head, spoilt.data(), oldest, pairs);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) double avx2Dot(const double* h, const double* newest, const double* oldest, int pairs) {
    fir::Lanes head;
    std::memcpy(&head, newest, sizeof head);
    return fir::foldedDot(h, head, newest, oldest, pairs);
}
__attribute__((target("avx2"))) void avx2Annex2(const double* newestFirst, double out[4]) {
    annex2InterpolateAll(newestFirst, out);
}
bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

// Values of every scale and sign, with exact zeros of both signs mixed in.
std::vector<double> randomValues(std::mt19937_64& rng, int n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> scale(-30, 30), pick(0, 9);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v) {
        const int kind = pick(rng);
        x = kind == 0 ? 0.0 : (kind == 1 ? -0.0 : std::ldexp(u(rng), scale(rng)));
    }
    return v;
}

TEST(FirKernels, FoldedDotMatchesTheScalarOrderOnEveryPathBitForBit) {
    std::mt19937_64 rng(7);
    for (int pairs = 4; pairs <= 70; ++pairs) {
        for (int trial = 0; trial < 200; ++trial) {
            const auto h = randomValues(rng, pairs + 1);
            const auto newest = randomValues(rng, pairs + 1);
            const auto oldest = randomValues(rng, pairs + 1);
            const double expected = referenceDot(h.data(), newest.data(), oldest.data(), pairs);
            ASSERT_EQ(bits(kernelDot(h.data(), newest.data(), oldest.data(), pairs)), bits(expected))
                << pairs << " pairs";
#if defined(__x86_64__) || defined(__i386__)
            if (hasAvx2())
                ASSERT_EQ(bits(avx2Dot(h.data(), newest.data(), oldest.data(), pairs)), bits(expected))
                    << pairs << " pairs, AVX2";
#endif
        }
    }
}

TEST(FirKernels, WindowOfSignedZerosSumsToPositiveZero) {
    const std::vector<double> h(70, 0.25), zeros(70, -0.0);
    for (int pairs = 4; pairs <= 70; ++pairs)
        EXPECT_EQ(bits(kernelDot(h.data(), zeros.data(), zeros.data(), pairs)), bits(0.0)) << pairs;
}

TEST(FirKernels, AllAnnex2PhasesAtOnceMatchOnePhaseAtATime) {
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 5000; ++trial) {
        const auto x = randomValues(rng, kAnnex2Taps);
        double all[4];
        annex2InterpolateAll(x.data(), all);
#if defined(__x86_64__) || defined(__i386__)
        double wide[4] = {0.0, 0.0, 0.0, 0.0};
        if (hasAvx2()) avx2Annex2(x.data(), wide);
#endif
        for (int p = 0; p < 4; ++p) {
            ASSERT_EQ(bits(all[p]), bits(annex2Interpolate(p, x.data()))) << "phase " << p;
#if defined(__x86_64__) || defined(__i386__)
            if (hasAvx2()) ASSERT_EQ(bits(wide[p]), bits(all[p])) << "phase " << p << ", AVX2";
#endif
        }
    }
}

// Folding mirrored taps is only the same filter if the tables are symmetric to the bit.
TEST(FirKernels, FoldedTablesAreExactlySymmetric) {
    auto symmetric = [](const double* t, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            if (bits(t[k]) != bits(t[n - 1 - k])) return false;
        return true;
    };
    EXPECT_TRUE(symmetric(kHalfbandPhase1.data(), kHalfbandPhase1.size()));
    EXPECT_TRUE(symmetric(kHalfbandPhase2.data(), kHalfbandPhase2.size()));
    EXPECT_TRUE(symmetric(kClipBand.data(), kClipBand.size()));
    EXPECT_TRUE(symmetric(kContain44100.data(), kContain44100.size()));
    EXPECT_TRUE(symmetric(kContain48000.data(), kContain48000.size()));
}

// Bursts separated by runs of zeros (some negative) longer and shorter than the filters:
// the skipping filters must match a plain history and the kernel on every sample.
std::vector<double> burstyInput(std::mt19937_64& rng, int n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> run(1, 200);
    std::vector<double> v;
    bool loud = true;
    while (static_cast<int>(v.size()) < n) {
        const int length = run(rng);
        for (int i = 0; i < length; ++i) v.push_back(loud ? u(rng) : (i % 3 == 1 ? -0.0 : 0.0));
        loud = !loud;
    }
    v.resize(static_cast<std::size_t>(n));
    return v;
}

template <int Taps>
void checkInterpolator(const std::array<double, Taps>& table, int centre) {
    std::mt19937_64 rng(Taps);
    const auto input = burstyInput(rng, 20000);
    HalfbandUp<Taps> filter(table, centre);
    filter.reset();
    std::vector<double> history(Taps, 0.0), reversed(Taps);
    std::array<double, Taps / 2> h{};
    for (int k = 0; k < Taps / 2; ++k) h[static_cast<std::size_t>(k)] = 2.0 * table[static_cast<std::size_t>(k)];
    for (std::size_t i = 0; i < input.size(); ++i) {
        history.insert(history.begin(), input[i]);
        history.pop_back();
        for (int k = 0; k < Taps; ++k)
            reversed[static_cast<std::size_t>(k)] = history[static_cast<std::size_t>(Taps - 1 - k)];
        double odd, even;
        filter.push(input[i], odd, even);
        ASSERT_EQ(bits(odd), bits(referenceDot(h.data(), history.data(), reversed.data(), Taps / 2))) << i;
        ASSERT_EQ(bits(even), bits(history[static_cast<std::size_t>(centre)])) << i;
    }
}

TEST(FirKernels, InterpolatorsSkipOnlyWhereTheSumIsPositiveZero) {
    checkInterpolator<88>(kHalfbandPhase1, kHalfbandCentre1);
    checkInterpolator<18>(kHalfbandPhase2, kHalfbandCentre2);
}

template <int Taps>
void checkDecimator(const std::array<double, Taps>& table, int centre) {
    std::mt19937_64 rng(Taps + 1);
    const auto input = burstyInput(rng, 40000);
    HalfbandDown<Taps> filter(table, centre);
    filter.reset();
    std::vector<double> odd(Taps, 0.0), even(Taps, 0.0), reversed(Taps);
    for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
        odd.insert(odd.begin(), input[i]);
        odd.pop_back();
        even.insert(even.begin(), input[i + 1]);
        even.pop_back();
        for (int k = 0; k < Taps; ++k)
            reversed[static_cast<std::size_t>(k)] = odd[static_cast<std::size_t>(Taps - 1 - k)];
        const double expected = referenceDot(table.data(), odd.data(), reversed.data(), Taps / 2) +
                                0.5 * even[static_cast<std::size_t>(centre + 1)];
        ASSERT_EQ(bits(filter.push(input[i], input[i + 1])), bits(expected)) << i;
    }
}

TEST(FirKernels, DecimatorsSkipOnlyWhereTheSumIsPositiveZero) {
    checkDecimator<88>(kHalfbandPhase1, kHalfbandCentre1);
    checkDecimator<18>(kHalfbandPhase2, kHalfbandCentre2);
}

// Every output of the stages that run the kernels, as bits, for one instruction-set build.
std::vector<std::uint64_t> stageOutputs(bool avx2) {
    fir::setAvx2Enabled(avx2);
    std::mt19937_64 rng(5);
    const auto left = burstyInput(rng, 6000), right = burstyInput(rng, 6000);
    std::vector<std::uint64_t> out;
    ClipPath path;
    path.init();
    ClipCurve curve;
    curve.setKnee(0.1);
    path.reset(0.3);
    TruePeakDetector detector;
    Containment containment[2];
    containment[0].prepare(44100.0, true);
    containment[1].prepare(48000.0, true);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double in[2] = {2.0 * left[i], 2.0 * right[i]};
        double residual[2], energy = 0.0, peak = 0.0;
        path.process(in, 0.3, 0.5, curve, residual, energy);
        detector.push(left[i], peak);
        for (double v : {residual[0], residual[1], energy, peak, containment[0].process(left[i]),
                         containment[1].process(right[i])})
            out.push_back(bits(v));
    }
    fir::setAvx2Enabled(true);
    return out;
}

TEST(FirKernels, StagesGiveTheSameBitsWithAndWithoutAvx2) {
    if (!fir::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const auto baseline = stageOutputs(false);
    const auto wide = stageOutputs(true);
    ASSERT_EQ(baseline.size(), wide.size());
    for (std::size_t i = 0; i < baseline.size(); ++i) ASSERT_EQ(baseline[i], wide[i]) << "value " << i;
}

}  // namespace
