#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "limiter/Core.h"
#include "limiter/DetMath.h"

using namespace kalmor::limiter;

TEST(MinHold, NoLaterMinimumFallsBelowItsLowestAndWhatCameSince) {
    // Windows that grow and shrink from push to push, up to the capacity: every minimum
    // a push returns lies at or above the lowest the hold gave before, or a value pushed
    // since.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    MinHold hold;
    hold.prepare(66);
    EXPECT_EQ(hold.lowest(), std::numeric_limits<double>::infinity());
    std::vector<double> floors;
    std::vector<double> pushed;
    for (int i = 0; i < 5000; ++i) {
        floors.push_back(hold.lowest());
        const double v = std::round(value(rng) * 16.0) / 16.0 + ((i / 500) % 2 == 0 ? 0.0 : 1.0);
        pushed.push_back(v);
        const double m = hold.push(v, 1 + (i * 7) % 64);
        for (std::size_t k = floors.size() >= 64 ? floors.size() - 64 : 0; k < floors.size(); ++k) {
            const double since = *std::min_element(pushed.begin() + static_cast<std::ptrdiff_t>(k), pushed.end());
            ASSERT_GE(m, std::min(floors[k], since)) << "at " << i << ", floor from " << k;
        }
    }
}

TEST(MinHold, MatchesBruteForceSlidingMinimum) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    for (const int window : {1, 2, 7, 30}) {
        MinHold hold;
        hold.prepare(window + 2);
        std::vector<double> history;
        for (int i = 0; i < 5000; ++i) {
            const double v = std::round(value(rng) * 8.0) / 8.0;  // many ties
            history.push_back(v);
            const auto from =
                history.end() - std::min<std::ptrdiff_t>(window, static_cast<std::ptrdiff_t>(history.size()));
            ASSERT_EQ(hold.push(v, window), *std::min_element(from, history.end())) << "at " << i;
        }
    }
}

struct CascadeCase {
    int total, layers;
    std::vector<int> lengths;
    int support;
};

class BoxCascade : public ::testing::TestWithParam<CascadeCase> {};

TEST_P(BoxCascade, LengthsAndSupport) {
    const CascadeCase c = GetParam();
    BoxStack stack;
    stack.prepare(c.total, c.layers, boxRatiosFor(c.layers));
    ASSERT_EQ(stack.layers(), static_cast<int>(c.lengths.size()));
    for (int i = 0; i < stack.layers(); ++i) EXPECT_EQ(stack.length(i), c.lengths[static_cast<std::size_t>(i)]);
    EXPECT_EQ(stack.support(), c.support);
}

std::string cascadeName(const ::testing::TestParamInfo<CascadeCase>& info) {
    return "T" + std::to_string(info.param.total) + "L" + std::to_string(info.param.layers);
}

INSTANTIATE_TEST_SUITE_P(Tables, BoxCascade,
                         ::testing::Values(CascadeCase{14, 3, {6, 5, 5}, 14}, CascadeCase{2, 3, {2}, 2},
                                           CascadeCase{3, 3, {3}, 3}, CascadeCase{431, 3, {175, 145, 113}, 431},
                                           CascadeCase{173, 3, {71, 59, 45}, 173}, CascadeCase{24, 2, {15, 10}, 24},
                                           CascadeCase{1, 4, {1}, 1}, CascadeCase{480, 1, {480}, 480}),
                         cascadeName);

TEST(BoxStack, ImpulseResponseSumsToOneAndHasTheSupport) {
    BoxStack stack;
    stack.prepare(14, 3, kBoxRatios3);
    stack.reset(0.0);
    double sum = 0.0;
    int nonZero = 0;
    for (int i = 0; i < 40; ++i) {
        const double y = stack.process(i == 0 ? 1.0 : 0.0);
        sum += y;
        if (y > 1e-15) ++nonZero;
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    EXPECT_EQ(nonZero, 14);
}

// A stack whose phase is moved on past a stretch it never saw, then given the last
// memory() values of that stretch, continues bit for bit as the stack that saw it all.
TEST(BoxStack, SkippedStretchIsForgottenAfterItsMemory) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (const int layers : {1, 2, 3, 4}) {
        for (const int stretch : {0, 1, 500, 4099}) {
            BoxStack whole, skipped;
            for (BoxStack* stack : {&whole, &skipped}) stack->prepare(97, layers, boxRatiosFor(layers));
            std::vector<double> values(static_cast<std::size_t>(stretch + whole.memory() + 300));
            for (double& v : values) v = u(rng);
            for (std::size_t i = 0; i < values.size(); ++i) {
                const double expected = whole.process(values[i]);
                if (static_cast<int>(i) < stretch) continue;
                if (static_cast<int>(i) == stretch) skipped.skip(stretch);
                const double y = skipped.process(values[i]);
                if (static_cast<int>(i) >= stretch + whole.memory())
                    ASSERT_EQ(y, expected) << layers << " layers, stretch " << stretch << ", value " << i;
            }
        }
    }
}

namespace {

struct CoreRun {
    std::vector<double> out[2];
    std::vector<double> reduction;
};

CoreDynamics fastRelease() {
    CoreDynamics d;
    d.release = 1.0;
    d.slowAttack = onePole(2880.0);
    d.slowRelease = onePole(28800.0);
    d.link = 1.0;
    return d;
}

CoreRun run(Core& core, const std::vector<double> request[2], const std::vector<double> audio[2], int hold,
            const CoreDynamics& dyn) {
    CoreRun r;
    for (std::size_t i = 0; i < request[0].size(); ++i) {
        const double q[2] = {request[0][i], request[1][i]};
        const double a[2] = {audio[0][i], audio[1][i]};
        double o[2], red = 0.0;
        core.process(q, a, hold, dyn, o, red, nullptr);
        r.out[0].push_back(o[0]);
        r.out[1].push_back(o[1]);
        r.reduction.push_back(red);
    }
    return r;
}

}  // namespace

TEST(Core, UnityRequestsDelayByLookAheadMinusOne) {
    Core core;
    core.prepare(48, 480);
    core.configure(14, 3, kBoxRatios3);
    std::vector<double> req[2] = {std::vector<double>(500, 1.0), std::vector<double>(500, 1.0)};
    std::vector<double> audio[2];
    std::mt19937 rng(1);
    std::normal_distribution<double> n;
    for (auto& ch : audio)
        for (int i = 0; i < 500; ++i) ch.push_back(n(rng));
    const CoreRun r = run(core, req, audio, 5, fastRelease());
    ASSERT_EQ(core.latency(), 47);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 500; ++i) EXPECT_EQ(r.out[c][i], i < 47 ? 0.0 : audio[c][i - 47]) << c << " " << i;
    EXPECT_EQ(*std::max_element(r.reduction.begin(), r.reduction.end()), 0.0);
}

// The property everything downstream relies on: the gain applied to a sample never
// exceeds that sample's own request, whatever the request sequence and settings.
TEST(Core, GainNeverAboveTheRequestOfItsSample) {
    std::mt19937 rng(42);
    for (int trial = 0; trial < 24; ++trial) {
        const int lookAhead = 1 + static_cast<int>(rng() % 200);
        const int layers = 1 + static_cast<int>(rng() % 4);
        const int total = 1 + static_cast<int>(rng() % lookAhead);
        const int hold = static_cast<int>(rng() % 60);
        Core core;
        core.prepare(lookAhead, 64);
        core.configure(total, layers, boxRatiosFor(layers));
        CoreDynamics dyn = fastRelease();
        dyn.release = onePole(static_cast<double>(rng() % 500));
        dyn.floorDepth = (rng() % 3) * 0.5;
        dyn.link = (rng() % 3) * 0.5;
        dyn.releaseLinear = rng() % 2;
        dyn.floorHold = static_cast<int>(rng() % 10);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<double> req[2], audio[2];
        for (int i = 0; i < 3000; ++i) {
            for (int c = 0; c < 2; ++c) {
                const double r = u(rng);
                req[c].push_back(r < 0.7 ? 1.0 : r * r);
                audio[c].push_back(1.0);
            }
        }
        const CoreRun r = run(core, req, audio, std::min(hold, 64), dyn);
        const int lat = core.latency();
        for (int c = 0; c < 2; ++c)
            for (int i = lat; i < 3000; ++i)
                ASSERT_LE(r.out[c][i], req[c][i - lat]) << "trial " << trial << " ch " << c << " at " << i;
    }
}

TEST(Core, SingleDipRampsOverTheCascadeSupport) {
    Core core;
    core.prepare(64, 64);
    core.configure(14, 3, kBoxRatios3);
    std::vector<double> req[2] = {std::vector<double>(400, 1.0), std::vector<double>(400, 1.0)};
    req[0][200] = req[1][200] = 0.5;
    std::vector<double> audio[2] = {std::vector<double>(400, 1.0), std::vector<double>(400, 1.0)};
    const CoreRun r = run(core, req, audio, 0, fastRelease());
    const int at = 200 + core.latency();
    EXPECT_LE(r.out[0][at], 0.5);
    int reduced = 0;
    for (int i = 0; i < 400; ++i)
        if (r.out[0][i] < 1.0 - 1e-12 && i >= core.latency()) ++reduced;
    EXPECT_EQ(reduced, 2 * 14 - 1);  // K samples leading in, K leading out, sharing the dip
    EXPECT_LT(r.out[0][at - 13], 1.0);
    EXPECT_EQ(r.out[0][at - 14], 1.0);
}

TEST(Core, FloorHoldsTheSlowReduction) {
    // floorDepth 1 and a long steady 6 dB reduction: after the requests return to 1
    // the gain cannot recover faster than the slow release allows.
    Core core;
    core.prepare(10, 10);
    CoreDynamics dyn = fastRelease();
    dyn.floorDepth = 1.0;
    dyn.slowAttack = onePole(100.0);
    dyn.slowRelease = onePole(10000.0);
    const double half = dbToGain(-6.0);
    double out[2], red;
    const double audio[2] = {1.0, 1.0};
    for (int i = 0; i < 5000; ++i) {
        const double q[2] = {half, half};
        core.process(q, audio, 0, dyn, out, red, nullptr);
    }
    EXPECT_NEAR(gainToDb(out[0]), -6.0, 1e-6);
    for (int i = 0; i < 1000; ++i) {
        const double q[2] = {1.0, 1.0};
        core.process(q, audio, 0, dyn, out, red, nullptr);
    }
    // After 1000 samples a 10000-sample release has recovered less than 10 % of 6 dB.
    EXPECT_LT(gainToDb(out[0]), -6.0 * std::exp(-1000.0 / 10000.0) + 0.01);
    EXPECT_GT(core.floorReductionDb(), 5.0);
}

struct FloorCapCase {
    double slowDb, floorDb;
};

class CoreFloorCap : public ::testing::TestWithParam<FloorCapCase> {};

TEST_P(CoreFloorCap, BendsTheFloorBeyondTheCap) {
    // Drive the slow stage to a steady level with instant coefficients, then read the floor.
    const FloorCapCase c = GetParam();
    Core core;
    core.prepare(1, 0);
    CoreDynamics dyn;
    dyn.release = 1.0;
    dyn.slowAttack = dyn.slowRelease = 1.0;
    dyn.floorDepth = 1.0;
    dyn.floorCapDb = 5.0;
    dyn.floorCapSlope = -1.0;
    const double g = dbToGain(c.slowDb);
    const double q[2] = {g, g}, a[2] = {1.0, 1.0};
    double out[2], red;
    core.process(q, a, 0, dyn, out, red, nullptr);
    EXPECT_NEAR(core.slowDb(0), c.slowDb, 1e-12);
    EXPECT_NEAR(core.floorReductionDb(), -c.floorDb, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreFloorCap,
                         ::testing::Values(FloorCapCase{-6.0, -4.0}, FloorCapCase{-10.0, 0.0},
                                           FloorCapCase{-3.0, -3.0}),
                         [](const auto& info) {
                             return "Slow" + std::to_string(static_cast<int>(-info.param.slowDb)) + "dB";
                         });

TEST(Core, LinkMakesChannelsShareTheGain) {
    for (const double link : {0.0, 1.0}) {
        Core core;
        core.prepare(8, 8);
        CoreDynamics dyn = fastRelease();
        dyn.link = link;
        double out[2], red;
        const double a[2] = {1.0, 1.0};
        for (int i = 0; i < 50; ++i) {
            const double q[2] = {0.5, 1.0};
            core.process(q, a, 0, dyn, out, red, nullptr);
        }
        if (link == 1.0) {
            EXPECT_EQ(out[0], out[1]);
        } else {
            EXPECT_NEAR(out[0], 0.5, 1e-12);
            EXPECT_EQ(out[1], 1.0);
        }
        EXPECT_NEAR(red, 6.0205999132796, 1e-9);
    }
}

TEST(Core, GainDelayAlignsCascadeWithLookAhead) {
    // At 48 kHz a 0.3 ms attack (T = 14, 3 layers) with a 480-sample look-ahead:
    // the dip reaches the output on the very sample that carries the request.
    Core core;
    core.prepare(480, 4800);
    core.configure(14, 3, kBoxRatios3);
    EXPECT_EQ(core.support(), 14);
    const double a[2] = {1.0, 1.0};
    double out[2], red;
    std::vector<double> outs;
    for (int i = 0; i < 1200; ++i) {
        const double v = i == 500 ? 0.25 : 1.0;
        const double q[2] = {v, v};
        core.process(q, a, 0, fastRelease(), out, red, nullptr);
        outs.push_back(out[0]);
    }
    EXPECT_LE(outs[500 + 479], 0.25);
    EXPECT_EQ(outs[500 + 479 - 14], 1.0);
    EXPECT_EQ(outs[500 + 479 + 14], 1.0);
}

TEST(Core, SlowReductionNeverFallsBelowItsFloor) {
    // Deep requests, then none at all (the fastest the slow stage can let go), then deep
    // ones again; at every step the floor given for up to 64 steps ahead lies at or
    // under what the stage then holds, and while it releases, just under it.
    for (const double slowRelease : {onePole(50.0), onePole(2000.0)}) {
        Core core;
        core.prepare(10, 10);
        CoreDynamics dyn = fastRelease();
        dyn.slowAttack = onePole(20.0);
        dyn.slowRelease = slowRelease;
        const double audio[2] = {1.0, 1.0};
        std::vector<double> held;
        std::vector<std::vector<double>> floors;
        for (int i = 0; i < 3000; ++i) {
            const double g = (i < 1000 || i >= 2500) ? dbToGain(-30.0 + (i % 7)) : 1.0;
            const double q[2] = {g, 1.0};
            std::vector<double> ahead;
            for (int steps = 0; steps <= 64; ++steps) ahead.push_back(core.slowReductionFloor(steps, slowRelease));
            floors.push_back(ahead);
            double out[2], red;
            core.process(q, audio, 0, dyn, out, red, nullptr);
            held.push_back(-std::min(core.slowDb(0), core.slowDb(1)));
        }
        // held[i] is the stage after step i, so steps ahead of step i it is held[i + steps - 1];
        // the minima before the slow stage let the deep requests go within 100 steps.
        for (std::size_t i = 0; i < held.size(); ++i)
            for (std::size_t steps = 1; steps <= 64 && i + steps - 1 < held.size(); ++steps) {
                const double floor = floors[i][steps];
                const double now = held[i + steps - 1];
                ASSERT_LE(floor, now) << "step " << i << ", " << steps << " ahead";
                // While it only releases, the floor is the release itself, up to the slack.
                if (i >= 1100 && i + steps <= 2500)
                    ASSERT_NEAR(floor, now, 1e-6 + 1e-9 * now) << "step " << i << ", " << steps << " ahead";
            }
    }
    Core core;
    core.prepare(10, 10);
    EXPECT_TRUE(std::isnan(core.slowReductionFloor(4, std::numeric_limits<double>::quiet_NaN())));
}

TEST(Core, SlowReductionNeverRisesAboveItsCeiling) {
    // Requests that dive, climb back and wander, with holds that change from step to
    // step and with the slow stage fed by its own minimum (a floor hold): given the
    // lowest request of the next steps, the ceiling for up to 64 steps ahead lies at or
    // over what the stage then holds, and close to it while the stage sits on its input.
    struct Case {
        const char* name;
        double slowAttack;
        int floorHold;
    };
    const Case cases[] = {{"quick_attack", onePole(5.0), 0},
                          {"slow_attack", onePole(400.0), 0},
                          {"floor_hold", onePole(20.0), 6},
                          {"instant", 1.0, 0}};
    for (const Case& c : cases) {
        Core core;
        core.prepare(10, 30);
        CoreDynamics dyn = fastRelease();
        dyn.slowAttack = c.slowAttack;
        dyn.slowRelease = onePole(300.0);
        dyn.floorHold = c.floorHold;
        const double audio[2] = {1.0, 1.0};
        std::vector<double> requests;
        for (int i = 0; i < 3000; ++i) {
            const double depth = i < 800 ? 2.0 + 0.01 * i : (i < 1600 ? 0.5 : 3.0 + 2.0 * ((i * 37) % 11));
            requests.push_back(dbToGain(-depth));
        }
        std::vector<double> held;
        std::vector<std::vector<double>> ceilings;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            std::vector<double> ahead(65, 0.0);
            double lowest = 1.0;
            for (std::size_t steps = 1; steps <= 64 && i + steps - 1 < requests.size(); ++steps) {
                lowest = std::min(lowest, requests[i + steps - 1]);
                ahead[steps] =
                    core.slowReductionCeiling(static_cast<int>(steps), lowest, dyn.slowAttack, dyn.slowRelease);
            }
            ceilings.push_back(ahead);
            const double q[2] = {requests[i], std::min(1.0, requests[i] * 1.5)};
            double out[2], red;
            core.process(q, audio, static_cast<int>(i % 13), dyn, out, red, nullptr);
            held.push_back(-std::min(core.slowDb(0), core.slowDb(1)));
        }
        for (std::size_t i = 0; i < held.size(); ++i)
            for (std::size_t steps = 1; steps <= 64 && i + steps - 1 < held.size(); ++steps)
                ASSERT_GE(ceilings[i][steps], held[i + steps - 1]) << c.name << " step " << i << ", " << steps;
        // Long after the deep requests, while it lets go of them toward 0.5 dB, the
        // ceiling is where the stage stands, not a loose guess.
        EXPECT_LT(ceilings[1500][1] - held[1500], 0.01) << c.name;
    }
    Core core;
    core.prepare(10, 10);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(core.slowReductionCeiling(4, nan, 0.1, 0.1)));
    EXPECT_TRUE(std::isnan(core.slowReductionCeiling(4, 0.5, 1.5, 0.1)));
    EXPECT_TRUE(std::isnan(core.slowReductionCeiling(4, 0.5, 0.1, nan)));
    EXPECT_EQ(core.slowReductionCeiling(0, 1.0, 0.1, 0.1), 0.0);
}
