/*
 * Checks Scope's layout, the mappings between hops, columns, pixels and design units, history
 * validity and clearing, and which ring columns get rendered and what pixels they hold. Tests
 * append HistoryEntry values directly, then call renderChangedColumns or renderBin and read back
 * ringPixel; renderChangedColumns is given the column shown at the plot's right edge and returns
 * how many columns it rendered. Fields such as column, liveColumn, drawnCeiling, historyDirty and
 * glowBlurred are set by hand to reach each case.
 */
#include "ui/Scope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using sheerstone::ui::HistoryEntry;
using sheerstone::ui::Scope;

namespace {

// A Scope is large (its history alone is 4096 entries), so tests keep it on the heap.
std::unique_ptr<Scope> laidOutScope(float scale) {
    auto scope = std::make_unique<Scope>();
    // The window scales with the design size and is rounded, e.g. 1664 by 1024 at scale 1.6.
    scope->layOut(scale, static_cast<int>(std::lround(1040.0f * scale)), static_cast<int>(std::lround(640.0f * scale)));
    return scope;
}

// By default an entry has no reduction and its peak and hold on the -200 dB floor, so it draws no
// level.
HistoryEntry quietEntry(float reductionDb = 0.0f, float peakDb = -200.0f) {
    HistoryEntry e;
    e.reductionDb = reductionDb;
    e.peakDb = e.peakHoldDb = peakDb;
    return e;
}

void appendSteady(Scope& scope, int hops, const HistoryEntry& e) {
    for (int i = 0; i < hops; ++i) scope.append(e);
}

// Rows of a pixel column in design units at scale 1: row m covers y = m + 36 ... m + 37.
constexpr int rowAtDesignY(int y) { return y - 36; }

}  // namespace

// 937.5 hops always span the plot, so a column holds 1.2336 hops at scale 1 and 0.7704 at 1.6; the
// ring is wider than the plot and holds one pixel per ring column and plot row.
TEST(ScopeLayout, PlotRingAndHopsPerColumnAtTwoScales) {
    struct Case {
        float scale;
        juce::Rectangle<int> plot;
        int ringWidth;
    };
    const Case cases[] = {
        {1.0f, {28, 36, 760, 496}, 760 + 24 + 8},
        {1.6f, {44, 57, 1217, 795}, 1217 + 39 + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        auto scope = laidOutScope(c.scale);
        EXPECT_EQ(scope->plot, c.plot);
        EXPECT_EQ(scope->ringWidth, c.ringWidth);
        EXPECT_DOUBLE_EQ(scope->hopsPerColumn, 937.5 / c.plot.getWidth());
        EXPECT_EQ(scope->columnRing.size(), static_cast<size_t>(c.ringWidth * c.plot.getHeight()));
    }
}

// Zero, negative and NaN scales all leave scale 0 and an empty ring, and rendering then does
// nothing.
TEST(ScopeLayout, ScaleThatIsNotPositiveLeavesNothingToDraw) {
    for (float bad : {0.0f, -1.0f, std::nanf("")}) {
        Scope scope;
        scope.layOut(bad, 1040, 640);
        EXPECT_EQ(scope.scale, 0.0f);
        EXPECT_EQ(scope.ringWidth, 0);
        scope.renderBin(0, 0);  // must not touch the empty ring
        EXPECT_EQ(scope.renderChangedColumns(10), 0);
    }
}

TEST(ScopeMapping, HopsOfColumnsAtTwoScales) {
    struct Case {
        float scale;
        long long column, first, end;
    };
    // At scale 1 a column spans 1.23 hops, so some columns hold two; at 1.6 a column spans
    // 0.77 hops, so some hops are shown by two columns, and every column shows at least one.
    const Case cases[] = {
        {1.0f, 0, 0, 1}, {1.0f, 3, 3, 4}, {1.0f, 4, 4, 6}, {1.0f, 760, 937, 938},  {1.6f, 0, 0, 1},
        {1.6f, 1, 0, 1}, {1.6f, 2, 1, 2}, {1.6f, 4, 3, 4}, {1.6f, 1217, 937, 938},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " column " << c.column);
        auto scope = laidOutScope(c.scale);
        EXPECT_EQ(scope->firstHopOf(c.column), c.first);
        EXPECT_EQ(scope->endHopOf(c.column), c.end);
    }
}

// The newest column sits at pixel 28 + 760 - 1 = 787 and column 1000 - 759 = 241 at the plot's
// left edge; design x is the pixel centre divided by the scale, and a hop maps to the column it
// falls in, e.g. 100 / 0.7704 = 129.8 gives column 129.
TEST(ScopeMapping, ColumnAtHopPositionAndPixelX) {
    struct Case {
        float scale;
        double hop;
        long long columnAtHop;
        long long newestColumn;
        long long column;
        int pixelX;
        float designX;
    };
    const Case cases[] = {
        // The newest column sits in the plot's last pixel; older ones step left one pixel each.
        {1.0f, 5.0, 4, 1000, 1000, 787, 787.5f},
        {1.0f, 937.5, 760, 1000, 241, 28, 28.5f},
        {1.6f, 0.5, 0, 1000, 1000, 1260, 1260.5f / 1.6f},
        {1.6f, 100.0, 129, 1000, -216, 44, 44.5f / 1.6f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " hop " << c.hop);
        auto scope = laidOutScope(c.scale);
        scope->column = c.newestColumn;
        EXPECT_EQ(scope->columnAtHop(c.hop), c.columnAtHop);
        EXPECT_EQ(scope->pixelXOfColumn(c.column), c.pixelX);
        EXPECT_EQ(scope->columnAtPixelX(c.pixelX), c.column);
        EXPECT_FLOAT_EQ(scope->designXOfColumn(c.column), c.designX);
    }
}

// Levels take 27 design units per dB below the drawn ceiling, starting at y 40: with ceiling -1,
// -10 dB is 40 + 9 × 27 = 283.
TEST(ScopeMapping, LevelAndReductionInDesignUnits) {
    Scope scope;
    scope.drawnCeiling = -1.0f;
    EXPECT_FLOAT_EQ(scope.levelY(-1.0f), 40.0f);  // the ceiling at the plot top
    EXPECT_FLOAT_EQ(scope.levelY(-10.0f), 283.0f);
    scope.drawnCeiling = -3.0f;
    EXPECT_FLOAT_EQ(scope.levelY(-3.0f), 40.0f);

    struct Case {
        float db, depth;
    };
    // Depth is 40 + 168 × sqrt(dB / 15): 3.75 dB gives 40 + 168 × 0.5 = 124; values at or below 0
    // and NaN stay at 40, values above 15 stop at 208.
    const Case cases[] = {{-2.0f, 40.0f},  {0.0f, 40.0f},   {3.75f, 124.0f},
                          {15.0f, 208.0f}, {40.0f, 208.0f}, {std::nanf(""), 40.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_FLOAT_EQ(Scope::reductionDepth(c.db), c.depth);
    }
}

// A column is valid only when all its hops are held, unless it is the live column, which may show
// a partial range.
TEST(ScopeMapping, ValidityFollowsNewestLiveAndOldest) {
    auto scope = laidOutScope(1.0f);
    EXPECT_FALSE(scope->columnValid(0)) << "an empty history has no valid column";

    appendSteady(*scope, 5, quietEntry());  // hops 0..4; column 4 holds hops 4 and 5
    EXPECT_FALSE(scope->columnValid(4));
    scope->liveColumn = true;
    EXPECT_EQ(scope->endHopOf(4), 5);
    EXPECT_TRUE(scope->columnValid(4)) << "a live column shows the hops it has so far";
    scope->liveColumn = false;

    appendSteady(*scope, Scope::kHistorySize + 10, quietEntry());
    // The history keeps kHistorySize entries, so the oldest trails the newest by kHistorySize - 1.
    EXPECT_EQ(scope->oldest, scope->newest - (Scope::kHistorySize - 1));
    const long long stale = scope->columnAtHop(static_cast<double>(scope->oldest - 2));
    EXPECT_FALSE(scope->columnValid(stale));
    // The column holding a hop two before the oldest is invalid, while three columns newer every
    // hop is still held.
    EXPECT_TRUE(scope->columnValid(stale + 3));
}

TEST(ScopeHistory, ClearedOnlyWhenTheHopLengthChanges) {
    auto scope = laidOutScope(1.0f);
    // The first hop length counts as a change.
    EXPECT_TRUE(scope->setHopLength(256));
    appendSteady(*scope, 300, quietEntry(6.0f, -3.0f));
    scope->renderChangedColumns(150);
    ASSERT_FALSE(scope->historyDirty);
    const auto renderedPixel = scope->ringPixel(100, rowAtDesignY(100));
    ASSERT_NE(renderedPixel, 0u);

    // The same hop length again keeps the 300 entries and the rendered pixels.
    EXPECT_FALSE(scope->setHopLength(256));
    EXPECT_EQ(scope->newest, 299);
    EXPECT_FALSE(scope->historyDirty);

    // A different hop length empties the history, resets every entry to its defaults and marks the
    // history dirty.
    EXPECT_TRUE(scope->setHopLength(235));  // a new sample rate
    EXPECT_EQ(scope->newest, -1);
    EXPECT_EQ(scope->oldest, 0);
    EXPECT_TRUE(scope->historyDirty);
    for (long long i : {0LL, 150LL, 299LL}) {
        EXPECT_EQ(scope->entry(i).reductionDb, 0.0f);
        EXPECT_EQ(scope->entry(i).peakHoldDb, -200.0f);
        EXPECT_EQ(scope->entry(i).rmsDb, -200.0f);
    }
    scope->renderChangedColumns(150);
    // The next render must rewrite the column from the reset entries.
    EXPECT_EQ(scope->ringPixel(100, rowAtDesignY(100)), 0u) << "old pixels must not survive the clear";
}

TEST(ScopeColumns, RenderedOnceThenOnlyWhenDataOrNeighboursChange) {
    struct Case {
        float scale;
        int heatRadius;  // columns either side whose band colour a column's reduction reaches
    };
    for (const Case& scaleCase : {Case{1.0f, 2}, Case{1.6f, 3}}) {
        SCOPED_TRACE(scaleCase.scale);
        auto scope = laidOutScope(scaleCase.scale);
        appendSteady(*scope, 400, quietEntry(3.0f, -6.0f));

        // Appending 400 steady hops, the first render fills the whole plot width and a repeat
        // renders nothing.
        EXPECT_EQ(scope->renderChangedColumns(200), scope->plot.getWidth()) << "first compose renders the window";
        EXPECT_EQ(scope->renderChangedColumns(200), 0) << "nothing changed";

        // Scrolling a steady stream by one column renders just the new one.
        EXPECT_EQ(scope->renderChangedColumns(201), 1);

        // A louder peak in one column moves its line and the lifted lines of its two neighbours.
        const long long c = 150;
        for (long long h = scope->firstHopOf(c); h < scope->endHopOf(c); ++h) scope->entry(h).peakHoldDb = -2.0f;
        const long long before = scope->renderCount;
        // A peak change reaches three columns because a quieter column's peak line is lifted
        // towards a louder neighbour.
        EXPECT_EQ(scope->renderChangedColumns(201), 3);
        EXPECT_EQ(scope->renderCount - before, 3);

        // More reduction in one column also reaches the heat of the columns around it.
        for (long long h = scope->firstHopOf(c); h < scope->endHopOf(c); ++h) scope->entry(h).reductionDb = 9.0f;
        // A reduction change reaches heatRadius columns either side: five columns at scale 1,
        // seven at 1.6.
        EXPECT_EQ(scope->renderChangedColumns(201), 2 * scaleCase.heatRadius + 1);

        // Something that changes no pixel input (a loudness field) renders nothing.
        scope->entry(scope->firstHopOf(c)).shortTermLufs = -9.0f;
        EXPECT_EQ(scope->renderChangedColumns(201), 0);

        // A ground change marks the whole history dirty.
        scope->historyDirty = true;
        // historyDirty forces every visible column to render again.
        EXPECT_EQ(scope->renderChangedColumns(201), scope->plot.getWidth());
    }
}

TEST(ScopeColumns, HeatColourOfAKnownReductionAtAKnownPixel) {
    struct Case {
        float reductionDb;
        juce::uint32 argbAtY96;  // K0 + (K - K0) t, t = 56.5 / (depth - 40)
    };
    const Case cases[] = {
        {6.0f, 0xFFF1892Fu},   // heat 0xFF9030, band to y 146.25
        {12.0f, 0xFFEDC875u},  // heat 0xFFD77C, band to y 190.26
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reductionDb);
        auto scope = laidOutScope(1.0f);
        appendSteady(*scope, 300, quietEntry(c.reductionDb));
        // A row argument of 0 renders the whole column; y 96 lies inside the band, and with the
        // peak on the floor nothing is filled lower down.
        scope->renderBin(100, 0);
        EXPECT_EQ(scope->ringPixel(100, rowAtDesignY(96)), c.argbAtY96);
        EXPECT_EQ(scope->ringPixel(100, rowAtDesignY(39)), 0u) << "nothing above the plot top";
        EXPECT_EQ(scope->ringPixel(100, rowAtDesignY(300)), 0u) << "no level, no fill";
    }
}

TEST(ScopeColumns, EdgeCases) {
    auto scope = laidOutScope(1.0f);
    appendSteady(*scope, 300, quietEntry(25.0f));
    // 25 dB clamps to the 15 dB depth, so the band is opaque at y 206 and gone by y 209.
    scope->renderBin(100, 0);
    // Beyond 15 dB the band stops at y = 208.
    EXPECT_EQ(scope->ringPixel(100, rowAtDesignY(206)) >> 24, 0xFFu);
    EXPECT_EQ(scope->ringPixel(100, rowAtDesignY(209)), 0u);

    // Zero reduction: no band, only the reduction edge around y = 40.
    auto flat = laidOutScope(1.0f);
    appendSteady(*flat, 300, quietEntry(0.0f));
    flat->renderBin(100, 0);
    EXPECT_GT(flat->ringPixel(100, rowAtDesignY(39)) >> 24, 0u);
    EXPECT_EQ(flat->ringPixel(100, rowAtDesignY(42)), 0u);

    // A column whose hops are older than the oldest kept renders transparent.
    auto old = laidOutScope(1.0f);
    // After kHistorySize + 200 hops the oldest held hop is 200, far past column 10's hops, so
    // every sampled row must be empty.
    appendSteady(*old, Scope::kHistorySize + 200, quietEntry(6.0f, -3.0f));
    old->renderBin(10, 0);
    for (int row = 0; row < old->plot.getHeight(); row += 37) EXPECT_EQ(old->ringPixel(10, row), 0u);
}

TEST(ScopeColumns, PeakLineOfTheLowerColumnMeetsItsLouderNeighbourHalfway) {
    auto scope = laidOutScope(1.0f);
    scope->drawnCeiling = -1.0f;
    // -15 dB with ceiling -1 is 40 + 14 × 27 = 418, and -5 dB is 40 + 4 × 27 = 148; the midpoint
    // is 283.
    appendSteady(*scope, 300, quietEntry(0.0f, -15.0f));  // level at y = 418
    const long long loud = 100;                           // level at y = 148
    for (long long h = scope->firstHopOf(loud); h < scope->endHopOf(loud); ++h) scope->entry(h).peakHoldDb = -5.0f;
    scope->renderBin(loud + 1, 0);
    const auto alphaAt = [&](int y) { return scope->ringPixel(loud + 1, rowAtDesignY(y)) >> 24; };
    EXPECT_GT(alphaAt(282), 0u) << "peak line lifted to the midpoint, y = 283";
    EXPECT_EQ(alphaAt(300), 0u) << "but the fill still starts at its own level";
    EXPECT_GT(alphaAt(430), 0u);
}

TEST(ScopeColumns, PartialRenderTouchesOnlyTheTopRowsAndLeavesTheColumnStale) {
    auto scope = laidOutScope(1.0f);
    appendSteady(*scope, 400, quietEntry(6.0f, -6.0f));
    scope->renderChangedColumns(200);
    const long long c = 150;
    const auto deepPixel = scope->ringPixel(c, rowAtDesignY(400));
    const auto topPixel = scope->ringPixel(c, rowAtDesignY(60));

    for (long long h = scope->firstHopOf(c); h < scope->endHopOf(c); ++h) {
        scope->entry(h).reductionDb = 0.0f;
        scope->entry(h).peakHoldDb = -20.0f;
    }
    // A non-zero row argument renders only the rows above it, so the rows near y 400 keep their
    // old pixels.
    scope->renderBin(c, rowAtDesignY(100));
    EXPECT_NE(scope->ringPixel(c, rowAtDesignY(60)), topPixel) << "the top rows follow the new data";
    EXPECT_EQ(scope->ringPixel(c, rowAtDesignY(400)), deepPixel) << "rows below were not touched";
    // The partial render leaves the column marked, so the next renderChangedColumns renders it in
    // full.
    EXPECT_GE(scope->renderChangedColumns(200), 1) << "the column still needs its full render";
    EXPECT_NE(scope->ringPixel(c, rowAtDesignY(400)), deepPixel);
}

// NaN and infinite values must still yield premultiplied pixels: no colour channel may exceed the
// alpha in any row.
TEST(ScopeColumns, BrokenValuesRenderWithoutPoisoningTheColumn) {
    auto scope = laidOutScope(1.0f);
    HistoryEntry broken = quietEntry(std::nanf(""), std::nanf(""));
    broken.rmsDb = std::numeric_limits<float>::infinity();
    broken.slowReductionDb = -std::numeric_limits<float>::infinity();
    appendSteady(*scope, 300, broken);
    scope->renderBin(100, 0);
    for (int row = 0; row < scope->plot.getHeight(); ++row) {
        const auto argb = scope->ringPixel(100, row);
        for (int shift : {0, 8, 16})
            ASSERT_LE((argb >> shift) & 0xFFu, argb >> 24) << "row " << row << ": not premultiplied";
    }
}

TEST(ScopeColumns, GlowIsSampledAtHalfStrengthBelowThePlotTopOnly) {
    auto scope = laidOutScope(1.0f);
    EXPECT_EQ(scope->glowSubColumns, 2);
    // At scale 1 the glow is kept at two sub-columns per column and 103 rows.
    EXPECT_EQ(scope->glowRows, 103);
    appendSteady(*scope, 300, quietEntry(0.0f));
    scope->renderBin(100, 0);
    // With zero reduction and no glow data the pixel at y 100 stays empty.
    EXPECT_EQ(scope->ringPixel(100, rowAtDesignY(100)), 0u) << "no glow buffers, no glow";

    // A uniform premultiplied glow: (0.6, 0.3, 0.12) at alpha 0.8.
    scope->glowBlurred.assign(static_cast<size_t>(Scope::kGlowRingSubColumns * scope->glowRows) * 4u, 0.0f);
    for (size_t i = 0; i < scope->glowBlurred.size(); i += 4) {
        scope->glowBlurred[i] = 0.6f;
        scope->glowBlurred[i + 1] = 0.3f;
        scope->glowBlurred[i + 2] = 0.12f;
        scope->glowBlurred[i + 3] = 0.8f;
    }
    // Only the rows above y 160 are rendered, which is enough to sample y 100.
    scope->renderBin(100, rowAtDesignY(160));
    const auto argb = scope->ringPixel(100, rowAtDesignY(100));
    // Half the glow scaled to bytes: 0.4 × 255 = 102, 0.3 × 255 = 76.5, 0.15 × 255 = 38.25, 0.06 ×
    // 255 = 15.3.
    const int expected[4] = {102, 77, 38, 15};  // alpha, red, green, blue of half the glow
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(static_cast<int>((argb >> (24 - 8 * i)) & 0xFFu), expected[i], 1) << "channel " << i;
    EXPECT_EQ(scope->ringPixel(100, rowAtDesignY(37)), 0u) << "no glow above y = 41";
    scope->renderBin(100, 0);
    EXPECT_EQ(scope->ringPixel(100, rowAtDesignY(300)), 0u) << "below the glow rows nothing is added";
}
