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
