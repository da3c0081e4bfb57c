// The renderer's learn search against synthetic monotonic models of "loudness at a
// DRIVE": it must meet reachable targets within tolerance in few renders, only ever
// try DRIVE values the parameter can hold, and say why when a target is out of reach.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "cli/LearnSearch.h"

namespace {

using sheerstone::LearnKind;
using sheerstone::cli::LearnSearch;
using Verdict = sheerstone::cli::LearnSearchResult::Verdict;
using kalmor::limiter::Metrics;

constexpr double kMissing = -1e300;

// Output loudness of a programme at `inputLufs` through a soft limiter that can add
// at most `room` LU however hard it is driven: plain gain at first, then bending
// over towards the ceiling.
double softLimited(double inputLufs, double room, double drive) { return inputLufs + room * std::tanh(drive / room); }

Metrics integrated(double lufs) {
    Metrics m;
    m.integratedLufs = lufs;
    m.maxShortTermLufs = lufs + 2.0;
    m.truePeakDb = -1.0;
    m.plrDb = m.truePeakDb - lufs;
    return m;
}

struct Model {
    const char* name;
    LearnKind kind;
    double target;
    std::function<Metrics(double)> at;
};

const Model kReachable[] = {
    {"gain_only", LearnKind::Integrated, -10.0, [](double d) { return integrated(-20.0 + d); }},
    {"soft_limited", LearnKind::Integrated, -10.0, [](double d) { return integrated(softLimited(-18.0, 12.0, d)); }},
    {"hard_knee", LearnKind::Integrated, -14.0,
     [](double d) { return integrated(-17.0 + std::min(d, 4.0) + 0.3 * std::max(d - 4.0, 0.0)); }},
    {"short_term_max", LearnKind::ShortTermMax, -8.0, [](double d) { return integrated(softLimited(-22.0, 15.0, d)); }},
    // PLR falls as DRIVE pushes loudness up against a fixed true peak.
    {"plr", LearnKind::Plr, 9.0, [](double d) { return integrated(softLimited(-16.0, 10.0, d)); }},
    {"steep", LearnKind::Integrated, -9.0, [](double d) { return integrated(-30.0 + 1.5 * d); }},
};

TEST(LearnSearch, MeetsReachableTargetsWithinToleranceInFewRenders) {
    for (const auto& model : kReachable) {
        const LearnSearch search(model.kind, model.target);
        const auto result = search.run(0.0, model.at);
        EXPECT_EQ(result.verdict, Verdict::Met) << model.name;
        EXPECT_NEAR(LearnSearch::valueOf(model.kind, model.at(result.drive)), model.target, LearnSearch::kTolerance)
            << model.name;
        EXPECT_NEAR(result.value, model.target, LearnSearch::kTolerance) << model.name;
        EXPECT_LE(result.trials.size(), 7u) << model.name;
        // Every DRIVE tried is one the parameter can hold (0.01 dB steps in 0 ... 30).
        for (const auto& trial : result.trials) {
            EXPECT_GE(trial.drive, 0.0) << model.name;
            EXPECT_LE(trial.drive, LearnSearch::kMaxDrive) << model.name;
            EXPECT_NEAR(trial.drive * 100.0, std::round(trial.drive * 100.0), 1e-6) << model.name;
        }
    }
}

TEST(LearnSearch, AGoodFirstGuessNeedsOnlyAFewRenders) {
    // Plain gain from the input metrics lands on the target of a model without limiting.
    const auto model = [](double d) { return integrated(-20.0 + d); };
    const LearnSearch search(LearnKind::Integrated, -12.0);
    Metrics input = integrated(-20.0);
    input.truePeakDb = -15.0;  // 14 dB to the ceiling: no limiting expected
    const auto result = search.run(search.firstGuess(input, -1.0), model);
    EXPECT_EQ(result.verdict, Verdict::Met);
    EXPECT_EQ(result.trials.size(), 1u);
}

TEST(LearnSearch, SaysWhyATargetCannotBeMet) {
    const struct {
        const char* name;
        LearnKind kind;
        double target;
        std::function<Metrics(double)> at;
        Verdict verdict;
        double closestDrive;
    } cases[] = {
        // A ceiling that lets the output rise only 6 LU above -20 LUFS.
        {"held_by_ceiling", LearnKind::Integrated, -8.0,
         [](double d) { return integrated(softLimited(-20.0, 6.0, d)); }, Verdict::HeldByCeiling, 30.0},
        // Still rising steadily at 30 dB, just not far enough.
        {"drive_range", LearnKind::Integrated, -5.0, [](double d) { return integrated(-45.0 + d); },
         Verdict::ShortAtFullDrive, 30.0},
        {"loud_already", LearnKind::Integrated, -20.0, [](double d) { return integrated(softLimited(-12.0, 8.0, d)); },
         Verdict::LoudAtNoDrive, 0.0},
        {"plr_already_low", LearnKind::Plr, 14.0, [](double d) { return integrated(softLimited(-9.0, 8.0, d)); },
         Verdict::LoudAtNoDrive, 0.0},
        // A jump over the target between two neighbouring DRIVE steps.
        {"jump", LearnKind::Integrated, -10.0, [](double d) { return integrated(d < 7.005 ? -11.0 : -9.0); },
         Verdict::Closest, -1.0},
        {"silence", LearnKind::Integrated, -10.0, [](double) { return integrated(kMissing); }, Verdict::Silent, -1.0},
    };
    for (const auto& c : cases) {
        const LearnSearch search(c.kind, c.target);
        int reported = 0;
        const auto result = search.run(10.0, c.at, [&](int, const auto&) { ++reported; });
        EXPECT_EQ(result.verdict, c.verdict) << c.name << " gave " << sheerstone::cli::verdictName(result.verdict);
        if (c.closestDrive >= 0.0) EXPECT_DOUBLE_EQ(result.drive, c.closestDrive) << c.name;
        EXPECT_LE(result.trials.size(), static_cast<size_t>(LearnSearch::kMaxRenders)) << c.name;
        EXPECT_EQ(reported, static_cast<int>(result.trials.size())) << c.name;
    }
}

TEST(LearnSearch, ClosestKeepsTheNearerSideOfAJump) {
    const LearnSearch search(LearnKind::Integrated, -10.0);
    const auto result =
        search.run(3.0, [](double d) { return integrated(d < 7.005 ? -10.3 - 0.1 * (7.0 - d) : -9.0); });
    EXPECT_EQ(result.verdict, Verdict::Closest);
    EXPECT_DOUBLE_EQ(result.drive, 7.0);
    EXPECT_NEAR(result.value, -10.3, 1e-9);
}

TEST(LearnSearch, OffIsNoTarget) {
    EXPECT_THROW(LearnSearch(LearnKind::Off, -10.0), std::invalid_argument);
    EXPECT_TRUE(std::isnan(LearnSearch::valueOf(LearnKind::Plr, integrated(kMissing))));
}

}  // namespace
