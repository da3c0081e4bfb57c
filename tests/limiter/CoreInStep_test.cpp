// Two cores run in step must give exactly what each gives on its own: same outputs,
// reductions and envelopes, in every dynamics mode, with different cascades, and in
// the AVX2 build as in the baseline one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "limiter/Core.h"
#include "limiter/DetMath.h"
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

// The fast stage against its definition: the dB of the sliding minimum of the requests
// over hold + support samples, taken at once when lower and released toward otherwise.
// Long stretches where the minimum stays put alternate with ones where it moves every
// sample, on one channel at a time.
TEST(CoreFastStage, FollowsTheDbOfTheSlidingMinimum) {
    Core core;
    core.prepare(480, 4800);
    core.configure(20, 3, kBoxRatios3);
    const int hold = 40;
    const int window = hold + core.support();
    const CoreDynamics dyn{0.02, 0.001, 0.00002, 1.0, 0.0, 0.0, 0.0, false, 0};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> requests[2];
    double expected[2] = {0.0, 0.0};
    for (int i = 0; i < 12000; ++i) {
        const int phase = (i / 1500) % 4;
        const double request[2] = {phase == 1 || phase == 3 ? 0.3 + 0.7 * u(rng) : (i % 400 == 0 ? 0.5 : 1.0),
                                   phase == 2 || phase == 3 ? 0.3 + 0.7 * u(rng) : 1.0};
        const double audio[2] = {0.1, -0.1};
        double out[2], reduction = 0.0;
        core.process(request, audio, hold, dyn, out, reduction, nullptr);
        for (int c = 0; c < 2; ++c) {
            requests[c].push_back(request[c]);
            double minimum = 1.0;
            for (int k = std::max(0, i - window + 1); k <= i; ++k)
                minimum = std::min(minimum, requests[c][static_cast<std::size_t>(k)]);
            const double r = reductionDb(minimum);
            expected[c] = r < expected[c] ? r : expected[c] + (r - expected[c]) * dyn.release;
            ASSERT_EQ(bits(core.fastDb(c)), bits(expected[c])) << i << " " << c;
        }
    }
}

// A step that asks for no reduction figure changes nothing else: outputs and envelopes
// stay those of the same core asked for it.
TEST(CoreInStepWithOwnInputs, NoReductionFigureLeavesEverythingElseAlone) {
    Core asked[2], silent[2];
    for (Core* set : {asked, silent}) {
        for (int k = 0; k < 2; ++k) set[k].prepare(480, 4800);
        set[0].configure(40, 3, kBoxRatios3);
        set[1].configure(25, 2, kBoxRatios2);
    }
    const CoreDynamics dyn{0.01, 0.001, 0.00002, 0.5, 1.0, 0.0, 0.0, false, 0};
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 8000; ++i) {
        const double request[2][2] = {{0.3 + 0.7 * u(rng), 1.0}, {u(rng) < 0.5 ? 0.4 : 1.0, 0.2 + 0.8 * u(rng)}};
        const double audio[2] = {u(rng) - 0.5, u(rng) - 0.5};
        double out[4][2], reduction[3];
        Core* first[2] = {&asked[0], &asked[1]};
        Core* second[2] = {&silent[0], &silent[1]};
        const Core::Step withFigures[2] = {{request[0], audio, 10, &dyn, nullptr, out[0], &reduction[0]},
                                           {request[1], audio, 0, &dyn, nullptr, out[1], &reduction[1]}};
        // Neither, or only the second, asks (the stretch decides).
        const bool secondAsks = (i / 1000) % 2 == 1;
        const Core::Step without[2] = {
            {request[0], audio, 10, &dyn, nullptr, out[2], nullptr},
            {request[1], audio, 0, &dyn, nullptr, out[3], secondAsks ? &reduction[2] : nullptr}};
        Core::processInStep(first, withFigures, 2);
        Core::processInStep(second, without, 2);
        if (secondAsks) ASSERT_EQ(bits(reduction[2]), bits(reduction[1])) << i;
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(bits(out[k][c]), bits(out[k + 2][c])) << i;
                ASSERT_EQ(bits(asked[k].slowDb(c)), bits(silent[k].slowDb(c))) << i;
                ASSERT_EQ(bits(asked[k].fastDb(c)), bits(silent[k].fastDb(c))) << i;
            }
    }
}

// A core stepped quietly (no output) carries on, once it is heard again, bit for bit as
// a core heard throughout: pauses shorter and longer than the reach of its gain
// smoothing (two periods of every box plus the gain delay), cascades of one to four
// boxes, and a change of cascade inside a pause.
struct QuietCase {
    const char* name;
    int total;
    int layers;
    int pause;
    bool reconfigure;
};

class CoreQuietSteps : public ::testing::TestWithParam<QuietCase> {};

TEST_P(CoreQuietSteps, CarryOnAsIfHeardThroughout) {
    const QuietCase q = GetParam();
    Core heard, quiet;
    for (Core* core : {&heard, &quiet}) {
        core->prepare(144, 4800, true);
        core->configure(q.total, q.layers, boxRatiosFor(q.layers));
    }
    const CoreDynamics dyn{0.01, 0.001, 0.00002, 0.5, 0.5, 0.0, 0.0, false, 0};
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int pauseStart = 2500, pauseEnd = pauseStart + q.pause, end = pauseEnd + 2500;
    for (int i = 0; i < end; ++i) {
        // Bursts of reduction, so the smoothed gain keeps moving through the pause.
        const bool loud = (i / 300) % 2 == 0;
        const double request[2] = {loud ? 0.2 + 0.8 * u(rng) : 1.0, loud && u(rng) < 0.5 ? 0.5 + 0.5 * u(rng) : 1.0};
        const double audio[2] = {u(rng) - 0.5, u(rng) - 0.5};
        if (q.reconfigure && i == pauseStart + q.pause / 2)
            for (Core* core : {&heard, &quiet}) core->configure(q.total / 2 + 1, 3, kBoxRatios3);
        double out[2][2], reduction[2];
        heard.process(request, audio, 0, dyn, out[0], reduction[0], nullptr);
        if (i >= pauseStart && i < pauseEnd) {
            Core* cores[1] = {&quiet};
            const Core::Step step{request, audio, 0, &dyn, nullptr, nullptr, nullptr};
            Core::processInStep(cores, &step, 1);
        } else {
            quiet.process(request, audio, 0, dyn, out[1], reduction[1], nullptr);
            ASSERT_EQ(bits(reduction[0]), bits(reduction[1])) << i;
            for (int c = 0; c < 2; ++c) ASSERT_EQ(bits(out[0][c]), bits(out[1][c])) << i << " " << c;
        }
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(bits(heard.slowDb(c)), bits(quiet.slowDb(c))) << i;
            ASSERT_EQ(bits(heard.fastDb(c)), bits(quiet.fastDb(c))) << i;
        }
    }
}

// With a look-ahead of 144: reaches of 290 (144 samples, two boxes), 209 (61, three
// boxes: 126 of boxes and a gain delay of 83) and 294 (144, four boxes).
INSTANTIATE_TEST_SUITE_P(
    Pauses, CoreQuietSteps,
    ::testing::Values(QuietCase{"one", 144, 2, 1, false}, QuietCase{"shortOfTheReach", 144, 2, 289, false},
                      QuietCase{"theReach", 144, 2, 290, false}, QuietCase{"pastTheReach", 144, 2, 291, false},
                      QuietCase{"long", 144, 2, 7919, false}, QuietCase{"threeBoxesAndAGainDelay", 61, 3, 210, false},
                      QuietCase{"threeBoxesLong", 61, 3, 5003, false}, QuietCase{"fourBoxesLong", 144, 4, 4099, false},
                      QuietCase{"oneBoxLong", 37, 1, 1000, false}, QuietCase{"fourShortBoxesLong", 9, 4, 2000, false},
                      QuietCase{"newCascadeInAShortPause", 144, 2, 100, true},
                      QuietCase{"newCascadeInALongPause", 144, 2, 3001, true}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

}  // namespace

// A core taking runs of samples at once must give exactly what one process() call a
// sample gives: outputs, reductions, floor reductions and envelopes, with the dynamics
// moving from sample to sample, holds changing inside runs, single calls between runs
// and a change of cascade.
class CoreRuns : public ::testing::TestWithParam<Mode> {};

TEST_P(CoreRuns, MatchOneCallASampleBitForBit) {
    const Mode mode = GetParam();
    Core runs, single;
    for (Core* core : {&runs, &single}) {
        core->prepare(480, 4800);
        core->configure(30, 3, kBoxRatios3);
    }
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int lengths[] = {1, 2, 3, 5, 64, 17, 64, 33, 4, 64, 64, 9};
    int i = 0;
    for (int k = 0; i < 20000; ++k) {
        const int count = std::min(lengths[k % 12], 20000 - i);
        Core::RunStep steps[Core::kMaxRun];
        for (int s = 0; s < count; ++s, ++i) {
            // Bursts of reduction with stretches of unity, and held minima in between.
            const bool loud = (i / 700) % 3 != 0;
            Core::RunStep& step = steps[s];
            step.request[0] = loud && u(rng) < 0.7 ? 0.2 + 0.8 * u(rng) : 1.0;
            step.request[1] = loud && u(rng) < 0.4 ? 0.5 + 0.5 * u(rng) : 1.0;
            step.audio[0] = u(rng) - 0.5;
            step.audio[1] = u(rng) - 0.5;
            step.hold = (i / 250) % 4 * 7;
            step.dynamics = CoreDynamics{(i / 100) % 2 == 0 ? 0.02 : 0.005,
                                         0.001,
                                         0.00002,
                                         0.5 + 0.5 * std::sin(i * 0.001),
                                         mode.link,
                                         5.0,
                                         -1.0,
                                         mode.releaseLinear,
                                         mode.floorHold};
        }
        const int at = i - count;
        if (k == 43)
            // A new cascade starts from the last gain of the old one.
            for (Core* core : {&runs, &single}) core->configure(45, 4, kBoxRatios4);
        double out[Core::kMaxRun][2], reduction[Core::kMaxRun], floorReduction[Core::kMaxRun];
        double slowest[Core::kMaxRun];
        if (k % 5 == 4) {
            // Single calls between runs.
            for (int s = 0; s < count; ++s) {
                runs.process(steps[s].request, steps[s].audio, steps[s].hold, steps[s].dynamics, out[s], reduction[s],
                             nullptr);
                floorReduction[s] = runs.floorReductionDb();
                slowest[s] = std::min(runs.slowDb(0), runs.slowDb(1));
            }
        } else {
            runs.processRun(steps, count, out, reduction, floorReduction, slowest);
        }
        // The single calls take the baseline build, so the AVX2 build of the runs is
        // checked against it too.
        fir::setAvx2Enabled(false);
        for (int s = 0; s < count; ++s) {
            double o[2], red = 0.0;
            single.process(steps[s].request, steps[s].audio, steps[s].hold, steps[s].dynamics, o, red, nullptr);
            ASSERT_EQ(bits(reduction[s]), bits(red)) << at + s;
            ASSERT_EQ(bits(floorReduction[s]), bits(single.floorReductionDb())) << at + s;
            ASSERT_EQ(bits(slowest[s]), bits(std::min(single.slowDb(0), single.slowDb(1)))) << at + s;
            ASSERT_EQ(bits(out[s][0]), bits(o[0])) << at + s;
            ASSERT_EQ(bits(out[s][1]), bits(o[1])) << at + s;
        }
        fir::setAvx2Enabled(true);
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(bits(runs.slowDb(c)), bits(single.slowDb(c))) << i;
            ASSERT_EQ(bits(runs.fastDb(c)), bits(single.fastDb(c))) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CoreRuns,
                         ::testing::Values(Mode{"plain", false, false, 0, 0.0}, Mode{"linked", false, false, 0, 0.7},
                                           Mode{"linearRelease", true, false, 0, 0.0},
                                           Mode{"floorHold", false, false, 30, 0.3}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });
