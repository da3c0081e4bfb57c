/*
 * Checks how ScopeFeedReader turns meter frames into Scope history entries, eases the meters over
 * time, advances the scroll and reports which parts of the display need redrawing when watched
 * values change. Each test builds a fresh Scope and reader, drives them through ingest,
 * updateMeters, scroll or the static watch, and reads the results back from the Scope's public
 * fields and entries.
 */
#include "plugin/ScopeFeedReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using sheerstone::MeterFrame;
using sheerstone::ScopeFeedReader;
using sheerstone::ScopeWatchedValues;
using sheerstone::ui::Scope;

namespace {

// Heap-allocated Scope laid out at scale 1 in the 1040 by 640 design window, the starting point of
// every test here.
std::unique_ptr<Scope> laidOutScope() {
    auto scope = std::make_unique<Scope>();
    scope->layOut(1.0f, 1040, 640);
    return scope;
}

// Both channels get the same peak and mean square, so per-channel and combined values agree; the
// default mean square of 0.01 is -20 dB RMS.
MeterFrame frame(float peak, float reduction = 0.0f, float meanSquare = 0.01f) {
    MeterFrame f;
    f.peak = f.peakLeft = f.peakRight = peak;
    f.reductionDb = reduction;
    f.meanSquare = f.meanSquareLeft = f.meanSquareRight = meanSquare;
    return f;
}

}  // namespace

// Peaks become dB with a -200 dB floor (1e-10 is exactly -200 dB), NaN peaks land on the floor and
// NaN reductions on 0, negative reductions clamp to 0, and the slow reduction is clamped between 0
// and the entry's own reduction.
TEST(ScopeFeedReader, FramesBecomeEntriesWithTheirFloorsAndClamps) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        MeterFrame in;
        float peakDb, reductionDb, slowDb;
    };
    MeterFrame slowAbove = frame(1.0f, 3.0f);
    slowAbove.slowReductionDb = 5.0f;
    MeterFrame slowNegative = frame(1.0f, 3.0f);
    slowNegative.slowReductionDb = -1.0f;
    const Case cases[] = {
        {"full scale", frame(1.0f), 0.0f, 0.0f, 0.0f},
        {"at the floor", frame(1.0e-10f), -200.0f, 0.0f, 0.0f},
        {"broken values", frame(nan, nan), -200.0f, 0.0f, 0.0f},
        {"negative reduction", frame(0.5f, -2.0f), 20.0f * std::log10(0.5f), 0.0f, 0.0f},
        {"slow part above the reduction", slowAbove, 0.0f, 3.0f, 3.0f},
        {"negative slow part", slowNegative, 0.0f, 3.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scope = laidOutScope();
        ScopeFeedReader reader;
        reader.ingest(*scope, &c.in, 1);
        const auto& e = scope->entry(0);
        EXPECT_FLOAT_EQ(e.peakDb, c.peakDb);
        EXPECT_EQ(e.reductionDb, c.reductionDb);
        EXPECT_EQ(e.slowReductionDb, c.slowDb);
        // A single entry has no later neighbour, so its hold can only be its own peak.
        EXPECT_EQ(e.peakHoldDb, e.peakDb);
    }
}

// Peaks 0.1, 0.5 and 0.01 are -20, -6.02 and -40 dB; each hold is the louder of the entry and the
// next one, so entry 2 keeps -40 although entry 1 before it is loud.
TEST(ScopeFeedReader, PeakHoldSpansNeighboursAndRmsNineEntries) {
    auto scope = laidOutScope();
    ScopeFeedReader reader;
    const std::vector<MeterFrame> frames{frame(0.1f, 0.0f, 0.0f), frame(0.5f, 0.0f, 0.0f), frame(0.01f, 0.0f, 0.09f)};
    reader.ingest(*scope, frames.data(), 3);
    const float loud = 20.0f * std::log10(0.5f);
    EXPECT_FLOAT_EQ(scope->entry(0).peakHoldDb, loud);  // its right neighbour
    EXPECT_FLOAT_EQ(scope->entry(1).peakHoldDb, loud);
    EXPECT_FLOAT_EQ(scope->entry(2).peakHoldDb, -40.0f);  // no right neighbour yet
    // The RMS averages mean squares over the entries so far, at most nine: (0 + 0 + 0.09) / 3 =
    // 0.03, about -15.2 dB, while entry 0 averages only its own zero and sits on the floor.
    EXPECT_FLOAT_EQ(scope->entry(2).rmsDb, 10.0f * std::log10(0.09f / 3.0f));
    EXPECT_EQ(scope->entry(0).rmsDb, -200.0f);
    EXPECT_EQ(scope->hopCounter, 3);

    // Ten more: the mean is over the last nine entries only.
    std::vector<MeterFrame> steady(10, frame(0.1f, 0.0f, 0.04f));
    // After 13 entries the nine newest all carry 0.04, so the 0.09 entry drops out and the mean is
    // about -14 dB.
    reader.ingest(*scope, steady.data(), 10);
    EXPECT_FLOAT_EQ(scope->entry(scope->newest).rmsDb, 10.0f * std::log10(0.04f));
}

TEST(ScopeFeedReader, MetersFallAndTheReductionHoldWaitsTwoSeconds) {
    auto scope = laidOutScope();
    ScopeFeedReader reader;
    const MeterFrame hit = frame(0.5f, 6.0f);
    reader.ingest(*scope, &hit, 1);
    EXPECT_TRUE(reader.updateMeters(*scope, 0.01));
    const float peak = 20.0f * std::log10(0.5f);
    EXPECT_FLOAT_EQ(scope->meterLeftDb, peak);
    EXPECT_EQ(scope->reductionMeterDb, 6.0f);
    EXPECT_EQ(scope->reductionHoldDb, 6.0f);

    // Half a second without frames, in frames of 0.1 s (longer gaps count as 0.1 s).
    for (int i = 0; i < 5; ++i) reader.updateMeters(*scope, i == 0 ? 5.0 : 0.1);
    EXPECT_NEAR(scope->meterLeftDb, peak - 12.0f, 1e-3);
    EXPECT_NEAR(scope->reductionMeterDb, 0.0f, 1e-3);  // 20 dB/s from 6 dB
    EXPECT_EQ(scope->reductionHoldDb, 6.0f);
    for (int i = 0; i < 15; ++i) reader.updateMeters(*scope, 0.1);  // 2.01 s since the hold was set
    // 0.01 + 0.5 + 1.5 = 2.01 s: the hold has just begun to fall and is still above half its
    // value.
    EXPECT_LT(scope->reductionHoldDb, 6.0f);
    EXPECT_GT(scope->reductionHoldDb, 3.0f);
}

TEST(ScopeFeedReader, ScrollAdvancesSmoothlyWithASteadyFeedAndNeverPassesTheNewestHop) {
    auto scope = laidOutScope();
    ScopeFeedReader reader;
    std::vector<MeterFrame> burst(5, frame(0.3f));
    double owed = 0.0;
    long long previousColumn = std::numeric_limits<long long>::min();
    int moves = 0;
    for (int f = 0; f < 800; ++f) {
        // 187.5 hops per second at 80 frames per second: 2 or 3 hops per frame.
        owed += 187.5 / 80.0;
        // The fraction carries over: 2.34375 gives 2 hops and keeps 0.34375, the next frame owes
        // 2.6875 and gives 2, the third owes 3.03125 and gives 3.
        const int n = static_cast<int>(owed);
        owed -= n;
        reader.ingest(*scope, burst.data(), n);
        moves += reader.scroll(*scope, 1.0 / 80.0);
        ASSERT_LE(scope->scrollPosition, static_cast<double>(scope->newest) + 0.5);
        // The first 100 frames let the scroll settle; after that the column must never step back
        // nor jump more than four columns in one frame.
        if (f > 100) {
            ASSERT_GE(scope->column, previousColumn);
            ASSERT_LE(scope->column - previousColumn, 4) << "frame " << f;
        }
        previousColumn = scope->column;
    }
    EXPECT_GT(moves, 700);  // 1.6 columns per frame at 80 frames per second
}

// Each case changes one value after a first watch; the second watch's return value means the
// overlay must be redrawn, and the two flags mark the ground and the rendered history.
TEST(ScopeFeedReader, WatchedValuesMarkOnlyWhatTheyChange) {
    struct Case {
        const char* name;
        void (*change)(ScopeWatchedValues&);
        bool ground, history, overlay;
    };
    const Case cases[] = {
        {"nothing", [](ScopeWatchedValues&) {}, false, false, false},
        {"style", [](ScopeWatchedValues& v) { v.style = 2; }, true, true, false},
        {"ceiling", [](ScopeWatchedValues& v) { v.ceiling = -2.0f; }, true, true, false},
        {"ceiling within 1e-4", [](ScopeWatchedValues& v) { v.ceiling += 5.0e-5f; }, false, false, false},
        {"target line", [](ScopeWatchedValues& v) { v.targetLine = -10.0f; }, true, false, false},
        {"target line off", [](ScopeWatchedValues& v) { v.targetLine = std::numeric_limits<float>::quiet_NaN(); }, true,
         false, false},
        {"reduced effects", [](ScopeWatchedValues& v) { v.reducedEffects = true; }, false, true, false},
        {"integrated loudness", [](ScopeWatchedValues& v) { v.integratedLufs = -9.0f; }, false, false, true},
        {"bypass", [](ScopeWatchedValues& v) { v.bypassed = true; }, false, false, true},
        {"codec margin", [](ScopeWatchedValues& v) { v.codecMarginNow = 0.3f; }, false, false, true},
        {"listen", [](ScopeWatchedValues& v) { v.listenMode = 2; }, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scope = laidOutScope();
        ScopeWatchedValues v;
        // Real values give the later changes, including turning the line off with NaN, something
        // to differ from.
        v.targetLine = -8.0f;
        v.integratedLufs = -12.0f;
        ScopeFeedReader::watch(*scope, v);
        // The first watch may mark things dirty, so the flags are cleared to see only what the
        // second watch marks.
        scope->groundDirty = scope->historyDirty = false;
        c.change(v);
        EXPECT_EQ(ScopeFeedReader::watch(*scope, v), c.overlay);
        EXPECT_EQ(scope->groundDirty, c.ground);
        EXPECT_EQ(scope->historyDirty, c.history);
        if (c.history) EXPECT_EQ(scope->drawnCeiling, v.ceiling);
    }
}
