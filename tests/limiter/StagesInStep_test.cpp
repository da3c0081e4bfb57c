// Stages run side by side (clip paths, true-peak detectors) must give exactly what
// each gives through its own call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "limiter/ClipCurve.h"
#include "limiter/ClipPath.h"
#include "limiter/TruePeakDetector.h"

using namespace kalmor::limiter;

namespace {

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Loud noise with silent stretches, so clipping starts and stops and filters go quiet.
std::vector<double> programme(std::uint64_t seed, int n) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 0.6);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = (i / 1500) % 4 == 3 ? 0.0 : g(rng);
    return v;
}

TEST(StagesInStep, ClipPathsInStepMatchTheirOwnCalls) {
    const int n = 12000;
    const auto left = programme(1, n), right = programme(2, n), low = programme(3, n);
    ClipCurve curve;
    curve.setKnee(0.2);
    for (int count = 1; count <= ClipPath::kMaxInStep; ++count) {
        ClipPath together[ClipPath::kMaxInStep], alone[ClipPath::kMaxInStep];
        for (int p = 0; p < count; ++p) {
            together[p].init();
            alone[p].init();
            together[p].reset(0.5);
            alone[p].reset(0.5);
        }
        ClipPath* paths[ClipPath::kMaxInStep] = {&together[0], &together[1], &together[2]};
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const double in[ClipPath::kMaxInStep][2] = {{left[k], right[k]}, {left[k], right[k]}, {low[k], -low[k]}};
            const double threshold[ClipPath::kMaxInStep] = {0.5 + 0.2 * (i % 7 == 0), 0.8, 0.4};
            const double link = (i / 3000) % 2 == 0 ? 0.6 : 0.0;
            const double start[ClipPath::kMaxInStep] = {0.1, 0.2, 0.3};
            double out[ClipPath::kMaxInStep][2], energy[ClipPath::kMaxInStep] = {start[0], start[1], start[2]};
            ClipPath::processInStep(paths, count, in, threshold, link, curve, out, energy);
            for (int p = 0; p < count; ++p) {
                double expected[2], expectedEnergy = start[p];
                alone[p].process(in[p], threshold[p], link, curve, expected, expectedEnergy);
                ASSERT_EQ(bits(out[p][0]), bits(expected[0])) << "path " << p << ", sample " << i;
                ASSERT_EQ(bits(out[p][1]), bits(expected[1])) << "path " << p << ", sample " << i;
                ASSERT_EQ(bits(energy[p]), bits(expectedEnergy)) << "path " << p << ", sample " << i;
            }
        }
    }
}

// A second path on the same input may borrow the first path's oversampled input while
// it runs on every sample, must take over the first path's interpolators when it pauses,
// and may borrow again once its own have run kInterpolatorMemory samples: its residual
// stays what its own interpolators would give, through pauses of every length.
TEST(StagesInStep, SharedInterpolatorsGiveWhatTheirOwnWould) {
    const int n = 60000;
    const auto left = programme(6, n), right = programme(7, n);
    ClipCurve curve;
    curve.setKnee(0.2);
    ClipPath main, shared, own;
    for (ClipPath* p : {&main, &shared, &own}) {
        p->init();
        p->reset(0.5);
    }
    std::mt19937_64 rng(8);
    std::uniform_int_distribution<int> length(1, 300);
    bool running = true, shares = true;
    int remaining = length(rng), run = 0;
    for (int i = 0; i < n; ++i) {
        if (--remaining <= 0) {
            running = !running;
            remaining = length(rng);
        }
        const auto k = static_cast<std::size_t>(i);
        const double in[2][2] = {{left[k], right[k]}, {left[k], right[k]}};
        const double threshold[2] = {0.5, 0.7};
        double out[2][2], energy[2] = {0.0, 0.0};
        ClipPath* paths[2] = {&main, &shared};
        if (!running) {
            if (shares) shared.adoptInterpolators(main);
            shares = false;
            run = 0;
            ClipPath::processInStep(paths, 1, in, threshold, 0.3, curve, out, energy);
            continue;
        }
        const bool sharesFirst[2] = {false, shares};
        ClipPath::processInStep(paths, 2, in, threshold, 0.3, curve, out, energy, sharesFirst);
        if (!shares && ++run >= ClipPath::kInterpolatorMemory) shares = true;
        double expected[2], expectedEnergy = 0.0;
        own.process(in[1], threshold[1], 0.3, curve, expected, expectedEnergy);
        ASSERT_EQ(bits(out[1][0]), bits(expected[0])) << i;
        ASSERT_EQ(bits(out[1][1]), bits(expected[1])) << i;
        ASSERT_EQ(bits(energy[1]), bits(expectedEnergy)) << i;
    }
}

TEST(StagesInStep, DetectorsInStepMatchTheirOwnPushes) {
    const int n = 12000;
    const auto left = programme(4, n), right = programme(5, n);
    TruePeakDetector together[2], alone[2];
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double x[2] = {left[k], right[k]};
        double peak[2] = {-1.0, -1.0};
        bool ready[2];
        TruePeakDetector::pushInStep(together[0], together[1], x, peak, ready);
        for (int c = 0; c < 2; ++c) {
            double expected = -1.0;
            ASSERT_EQ(ready[c], alone[c].push(x[c], expected)) << i;
            ASSERT_EQ(bits(peak[c]), bits(expected)) << "channel " << c << ", sample " << i;
        }
    }
}

}  // namespace
