// Two cores run in step must give exactly what each gives on its own: same outputs,
// reductions and envelopes, in every dynamics mode, with different cascades, and in
// the AVX2 build as in the baseline one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "limiter/Core.h"
#include "limiter/FirKernels.h"

using namespace kalmor::limiter;

namespace {

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct Mode {
    const char* name;
    bool releaseLinear;
    bool slowKey;
    int floorHold;
    double link;
};

class CoreInStep : public ::testing::TestWithParam<Mode> {};

TEST_P(CoreInStep, MatchesEachCoreOnItsOwnBitForBit) {
    const Mode mode = GetParam();
    Core together[2], alone[2];
    for (Core* set : {together, alone}) {
        set[0].prepare(480, 4800);
        set[1].prepare(480, 4800);
        set[0].configure(14, 3, kBoxRatios3);
        set[1].configure(60, 4, kBoxRatios4);  // a different cascade, as during a crossfade
    }
    CoreDynamics dyn{0.02, 0.001, 0.00002, 1.0, mode.link, 5.0, -1.0, mode.releaseLinear, mode.floorHold};
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        // Bursts of reduction on either channel, with quiet stretches where requests are 1.
        const bool loud = (i / 700) % 3 != 0;
        const double request[2] = {loud && u(rng) < 0.7 ? 0.2 + 0.8 * u(rng) : 1.0,
                                   loud && u(rng) < 0.4 ? 0.5 + 0.5 * u(rng) : 1.0};
        const double audio[2] = {u(rng) - 0.5, u(rng) - 0.5};
        const double key[2] = {u(rng) < 0.5 ? 1.0 : request[0], request[1]};
        const double* slowKey = mode.slowKey ? key : nullptr;
        const int hold = (i / 3000) * 20;
        double out[4][2], reduction[4];
        Core::processTogether(together[0], together[1], request, audio, hold, dyn, out[0], reduction[0], out[1],
                              reduction[1], slowKey);
        // The cores on their own take the baseline build, so the AVX2 build of the
        // cores in step is checked against it too.
        fir::setAvx2Enabled(false);
        alone[0].process(request, audio, hold, dyn, out[2], reduction[2], slowKey);
        alone[1].process(request, audio, hold, dyn, out[3], reduction[3], slowKey);
        fir::setAvx2Enabled(true);
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(bits(reduction[k]), bits(reduction[k + 2])) << i;
            ASSERT_EQ(bits(together[k].floorReductionDb()), bits(alone[k].floorReductionDb())) << i;
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(bits(out[k][c]), bits(out[k + 2][c])) << i;
                ASSERT_EQ(bits(together[k].slowDb(c)), bits(alone[k].slowDb(c))) << i;
                ASSERT_EQ(bits(together[k].fastDb(c)), bits(alone[k].fastDb(c))) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CoreInStep,
                         ::testing::Values(Mode{"plain", false, false, 0, 0.0}, Mode{"linked", false, false, 0, 0.7},
                                           Mode{"linearRelease", true, false, 0, 0.0},
                                           Mode{"slowKey", false, true, 0, 1.0},
                                           Mode{"floorHold", false, false, 30, 0.0},
                                           Mode{"keyAndHold", false, true, 30, 0.3}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// Two cores with their own requests, audio, holds and dynamics (as a two-band limiter
// runs them) match their own process() calls.
TEST(CoreInStepWithOwnInputs, MatchesEachCoreOnItsOwnBitForBit) {
    Core together[2], alone[2];
    for (Core* set : {together, alone}) {
        for (int k = 0; k < 2; ++k) set[k].prepare(480, 4800);
        set[0].configure(40, 3, kBoxRatios3);
        set[1].configure(25, 2, kBoxRatios2);
    }
    const CoreDynamics low{0.001, 0.001, 0.00002, 0.5, 1.0, 0.0, 0.0, false, 30};
    const CoreDynamics high{0.05, 0.002, 0.0001, 1.0, 0.4, 5.0, -1.0, true, 0};
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const bool loud = (i / 900) % 3 != 0;
        const double lowRequest[2] = {loud ? 0.3 + 0.7 * u(rng) : 1.0, loud ? 0.3 + 0.7 * u(rng) : 1.0};
        const double highRequest[2] = {u(rng) < 0.3 ? 0.5 + 0.5 * u(rng) : 1.0, 1.0};
        const double lowAudio[2] = {u(rng) - 0.5, u(rng) - 0.5};
        const double highAudio[2] = {u(rng) - 0.5, u(rng) - 0.5};
        double out[4][2], reduction[4];
        Core* cores[2] = {&together[0], &together[1]};
        const Core::Step steps[2] = {{lowRequest, lowAudio, 10, &low, nullptr, out[0], &reduction[0]},
                                     {highRequest, highAudio, 0, &high, nullptr, out[1], &reduction[1]}};
        Core::processInStep(cores, steps, 2);
        alone[0].process(lowRequest, lowAudio, 10, low, out[2], reduction[2], nullptr);
        alone[1].process(highRequest, highAudio, 0, high, out[3], reduction[3], nullptr);
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(bits(reduction[k]), bits(reduction[k + 2])) << i;
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(bits(out[k][c]), bits(out[k + 2][c])) << i;
                ASSERT_EQ(bits(together[k].slowDb(c)), bits(alone[k].slowDb(c))) << i;
            }
        }
    }
}

}  // namespace
