#include "ui/Scope.h"
#include "ui/ScopeGround.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <limits>
#include <memory>

using sheerstone::ui::HistoryEntry;
using sheerstone::ui::Scope;
using sheerstone::ui::Surface;
namespace theme = sheerstone::ui::theme;

namespace {

constexpr float kNoTarget = std::numeric_limits<float>::quiet_NaN();

// The display at scale 1 on its own surface; the Scope lives on the heap (its history is large).
struct Display {
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<Scope> scope = std::make_unique<Scope>();
    Surface surface{1040, 640, 1.0f};

    Display() {
        scope->layOut(1.0f, 1040, 640);
        scope->targetLine = kNoTarget;
    }

    // Appends hops and moves the window so that its newest column is the newest complete one.
    void feed(int hops, const HistoryEntry& e) {
        for (int i = 0; i < hops; ++i) scope->append(e);
        scope->column = scope->lastCompleteColumn();
    }

    juce::Colour work(int x, int y) const { return surface.work.getPixelAt(x, y); }
    juce::Colour base(int x, int y) const { return surface.base.getPixelAt(x, y); }
    bool shows(const char* key) const { return scope->texts.count(key) != 0; }
};

HistoryEntry hop(float reductionDb = 0.0f, float peakDb = -12.0f) {
    HistoryEntry e;
    e.reductionDb = reductionDb;
    e.peakDb = e.peakHoldDb = peakDb;
    e.rmsDb = peakDb - 6.0f;
    e.shortTermLufs = -14.0f;
    return e;
}

bool isOrange(juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 90 && c.getBlue() < 120; }

int channelDistance(juce::Colour a, juce::Colour b) {
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}

}  // namespace

TEST(ScopeGround, LevelLabelsMakeRoomForTheTargetTab) {
    struct Case {
        float target;
        bool twelveShown;
        bool tab;
    };
    const Case cases[] = {{-14.0f, true, true}, {-12.5f, false, true}, {-11.3f, true, true}, {kNoTarget, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Display d;
        d.scope->targetLine = c.target;
        d.scope->drawGround(d.surface);
        EXPECT_EQ(d.shows("scale.level.12"), c.twelveShown);
        EXPECT_EQ(d.shows("tab.target.text"), c.tab);
        for (const char* key : {"scale.level.3", "scale.level.6", "scale.level.9", "scale.level.15", "scale.level.18"})
            EXPECT_TRUE(d.shows(key)) << key;
    }
}

TEST(ScopeGround, CeilingTabReadsTheCeilingWithOneDecimalAndSitsAtTheTop) {
    Display d;
    d.scope->drawGround(d.surface);
    const auto& tab = d.scope->texts.at("tab.ceiling.text");
    EXPECT_EQ(tab.text, theme::minus + "1.0");
    EXPECT_EQ(tab.y, 50.0f);  // round(top 40 + 7 + 3.49)
    // The tab's fill spans y 40...54 whatever the ceiling.
    EXPECT_LT(channelDistance(d.base(795, 41), theme::ice), 3);
    EXPECT_LT(channelDistance(d.base(795, 53), theme::ice), 3);
    EXPECT_GT(channelDistance(d.base(795, 55), theme::ice), 100);
}

TEST(ScopeGround, ALowCeilingPushesTheMinusThreeLineOutOfThePlot) {
    Display d;
    d.scope->drawnCeiling = -4.0f;  // -3 dB would sit at y = 13
    d.scope->drawGround(d.surface);
    EXPECT_LT(d.scope->texts.at("scale.level.3").y, 36.0f);
    // Nothing of the line or the label lands outside the scope's area.
    for (int x = 0; x < 1040; x += 7) EXPECT_EQ(d.base(x, 20).getARGB(), 0u);
}

TEST(ScopeGround, RedrawingGivesIdenticalPixelsAndTheDitherIsFixed) {
    Display d;
    d.scope->drawGround(d.surface);
    const auto first = d.surface.base.createCopy();
    d.scope->drawGround(d.surface);
    int differing = 0;
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 1040; ++x) differing += first.getPixelAt(x, y) != d.base(x, y);
    EXPECT_EQ(differing, 0);

    // On a flat grey the noise moves about a quarter of the pixels by one step either way.
    juce::Image flat(juce::Image::ARGB, 200, 200, true);
    flat.clear(flat.getBounds(), juce::Colour(0xFF808080u));
    sheerstone::ui::ground::dither(flat, {-50, -50, 400, 400});
    int up = 0, down = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const int r = flat.getPixelAt(x, y).getRed();
            ASSERT_GE(r, 127);
            ASSERT_LE(r, 129);
            up += r == 129;
            down += r == 127;
        }
    EXPECT_NEAR((up + down) / 40000.0, 0.25, 0.02);
    EXPECT_NEAR(static_cast<double>(up) / std::max(1, down), 1.0, 0.1);
}

TEST(ScopeGround, TheRampShowsAReductionsHeatAtItsDepth) {
    Display d;
    d.scope->drawGround(d.surface);
    for (const float db : {1.0f, 6.0f, 12.0f}) {
        SCOPED_TRACE(db);
        const int y = static_cast<int>(Scope::reductionDepth(db));
        EXPECT_LT(channelDistance(d.base(22, y), theme::heat(db)), 12);
    }
}

TEST(ScopeCompose, TheGroundIsDrawnOnlyWhenMarkedDirty) {
    Display d;
    d.feed(400, hop(3.0f));
    d.scope->compose(d.surface);
    EXPECT_EQ(d.scope->groundDrawCount, 1);
    for (int frame = 0; frame < 5; ++frame) {
        d.feed(3, hop(3.0f));
        d.scope->compose(d.surface);
    }
    EXPECT_EQ(d.scope->groundDrawCount, 1);
    d.scope->groundDirty = true;
    d.scope->compose(d.surface);
    EXPECT_EQ(d.scope->groundDrawCount, 2);
}

TEST(ScopeCompose, AnEmptyHistoryShowsTheGroundTheCeilingLineAndNothingElse) {
    Display d;
    d.scope->compose(d.surface);
    for (const char* key : {"tag.gr.0.text", "notice.head", "pill.bypassed.text", "tag.codec.text"})
        EXPECT_FALSE(d.shows(key)) << key;
    // Over the ground only the time scale, which is drawn over the columns.
    const juce::Rectangle<int> timeScale(28, 512, 760, 20);
    ASSERT_TRUE(d.shows("scale.time.1"));
    int drawnOver = 0;
    for (int y = 41; y < 532; y += 3)
        for (int x = 28; x < 788; x += 3) drawnOver += !timeScale.contains(x, y) && d.work(x, y) != d.base(x, y);
    EXPECT_EQ(drawnOver, 0);
    EXPECT_GT(d.work(400, 40).getRed(), 180);  // the ceiling line
}

TEST(ScopeCompose, ColumnsShowTheirReductionBandOverTheGround) {
    Display d;
    d.feed(1200, hop(6.0f));
    d.scope->compose(d.surface);
    // A steady 6 dB: the band reaches down to y 146 across the plot, in the heat of 6 dB.
    EXPECT_TRUE(isOrange(d.work(400, 140))) << d.work(400, 140).toDisplayString(true);
    EXPECT_FALSE(isOrange(d.work(400, 175)));
    // The newest column sits at the plot's right edge.
    EXPECT_TRUE(isOrange(d.work(787, 140)));
}

TEST(ScopeCompose, TheTimeScaleReadsInFullOverALoudPassage) {
    Display d;
    d.feed(1200, hop(3.0f, -0.5f));
    d.scope->compose(d.surface);
    for (int n = 1; n <= 4; ++n) {
        const juce::String key = "scale.time." + juce::String(n);
        ASSERT_TRUE(d.shows(key.toRawUTF8())) << key;
        const auto& pen = d.scope->texts.at(key);
        // The label's brightest pixel is its own ink, not ink seen through the level fill.
        int nearest = 255;
        for (int y = static_cast<int>(pen.y) - 8; y <= static_cast<int>(pen.y); ++y)
            for (int x = static_cast<int>(pen.x); x < static_cast<int>(pen.x) + 14; ++x)
                nearest = std::min(nearest, channelDistance(d.work(x, y), theme::textMid));
        EXPECT_LT(nearest, 24) << key;
    }
}

TEST(ScopeCompose, GlowReachesBelowTheBandAndFollowsNewColumns) {
    Display d;
    d.feed(1200, hop(0.0f));
    d.scope->compose(d.surface);
    const auto before = d.surface.work.createCopy();
    // A burst of 9 dB enters at the right edge; the glow it throws reaches columns that were
    // drawn before it, just below where their own (absent) band would be.
    d.feed(40, hop(9.0f));
    d.feed(6, hop(0.0f));
    d.scope->compose(d.surface);
    // Five columns before the burst: beyond its band and its heat window, within the glow's blur.
    const int x = d.scope->pixelXOfColumn(d.scope->columnAtHop(1200.0)) - 5;
    // Every hop before the burst is alike, so the pixel showed the same before the scroll.
    const juce::Colour was = before.getPixelAt(x, 52);
    const juce::Colour now = d.work(x, 52);
    EXPECT_GT(now.getRed(), was.getRed() + 2) << now.toDisplayString(true) << " " << was.toDisplayString(true);
}

// A frame composes only what the new hops changed; a programme that moves in and out of
// reduction, composed a few hops at a time, must leave the pixels that a compose of the whole
// window from scratch draws. At scales whose glow grid is coarse and fine.
TEST(ScopeCompose, FrameByFrameEqualsAComposeFromScratch) {
    for (const float scale : {0.75f, 1.0f, 1.6f}) {
        juce::ScopedJuceInitialiser_GUI gui;
        auto scope = std::make_unique<Scope>();
        const int width = static_cast<int>(std::lround(1040.0f * scale));
        const int height = static_cast<int>(std::lround(640.0f * scale));
        Surface surface(width, height, scale);
        scope->layOut(scale, width, height);
        scope->targetLine = kNoTarget;
        for (int frame = 0; frame < 400; ++frame) {
            for (int i = 0; i < 2 + frame % 3; ++i) {
                const float phase = static_cast<float>(frame * 3 + i);
                const float reduction = std::max(0.0f, 9.0f * std::sin(phase * 0.05f) + 2.0f * std::sin(phase * 0.31f));
                scope->append(hop(reduction, -9.0f + 6.0f * std::sin(phase * 0.13f)));
            }
            scope->column = scope->lastCompleteColumn();
            scope->compose(surface);
        }
        const auto incremental = surface.work.createCopy();
        scope->historyDirty = true;
        scope->compose(surface);
        int differences = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                differences += incremental.getPixelAt(x, y) != surface.work.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differences, 0) << "scale " << scale;
    }
}

TEST(ScopeOverlays, EachOverlayAppearsWithItsTrigger) {
    struct Case {
        bool bypassed;
        int listen;
        bool codecMargin;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    const Case cases[] = {
        {false, 0, false, {}, {"pill.bypassed.text", "notice.head", "notice.sub", "tag.codec.text"}},
        {true, 0, false, {"pill.bypassed.text"}, {"notice.head"}},
        {false, 1, false, {}, {"notice.head"}},  // Unity has no notice
        {false, 2, false, {"notice.head", "notice.sub"}, {"pill.bypassed.text"}},
        {true, 3, false, {"notice.head", "pill.bypassed.text"}, {}},
        {false, 0, true, {"tag.codec.text"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(static_cast<int>(c.bypassed)) + " " + juce::String(c.listen) + " " +
                     juce::String(static_cast<int>(c.codecMargin)));
        Display d;
        d.feed(600, hop());
        d.scope->bypassed = c.bypassed;
        d.scope->listenMode = c.listen;
        d.scope->codecMarginShown = c.codecMargin;
        d.scope->effectiveCeiling = -1.8f;
        d.scope->compose(d.surface);
        for (const char* key : c.shown) EXPECT_TRUE(d.shows(key)) << key;
        for (const char* key : c.hidden) EXPECT_FALSE(d.shows(key)) << key;
        // Overlays of an earlier compose do not linger once their trigger is gone.
        d.scope->bypassed = false;
        d.scope->listenMode = 0;
        d.scope->codecMarginShown = false;
        d.scope->compose(d.surface);
        EXPECT_FALSE(d.shows("pill.bypassed.text") || d.shows("notice.head") || d.shows("tag.codec.text"));
    }
    Display d;
    d.scope->listenMode = 2;
    d.scope->bypassed = true;
    d.scope->compose(d.surface);
    EXPECT_EQ(d.scope->texts.at("notice.head").text, "LISTENING TO DELTA");
    // The notice is drawn last: the panel covers the middle of the bypass pill.
    EXPECT_LT(channelDistance(d.work(408, 284), theme::bar), 12);
    d.scope->listenMode = 3;
    d.scope->compose(d.surface);
    EXPECT_EQ(d.scope->texts.at("notice.head").text, "LISTENING TO CODEC");
}

TEST(ScopeOverlays, TagsMarkTheLargestDistinctReductionPeaks) {
    struct Peak {
        int at;  // hop
        float db;
        float slowDb = 0.0f;
    };
    struct Case {
        const char* name;
        std::vector<Peak> peaks;
        std::vector<float> tags;  // reductions, in the order shown
    };
    const Case cases[] = {
        {"below 2 dB", {{300, 1.9f}}, {}},
        {"within 1 dB of its floor", {{300, 4.0f, 3.2f}}, {}},
        {"a floor 1 dB lower", {{300, 4.0f, 3.0f}}, {4.0f}},
        {"five equal peaks",
         {{150, 5.0f}, {300, 5.0f}, {450, 5.0f}, {600, 5.0f}, {750, 5.0f}},
         {5.0f, 5.0f, 5.0f, 5.0f}},
        {"a larger neighbour within 70 hops", {{300, 4.0f}, {350, 6.0f}}, {6.0f}},
        {"neighbours further apart", {{300, 4.0f}, {400, 6.0f}}, {6.0f, 4.0f}},
        {"equal peaks close together", {{300, 5.0f}, {330, 5.0f}}, {5.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Display d;
        for (int h = 0; h < 1000; ++h) {
            HistoryEntry e = hop(0.5f);
            for (const auto& p : c.peaks)
                if (p.at == h) {
                    e.reductionDb = p.db;
                    e.slowReductionDb = p.slowDb;
                }
            d.scope->append(e);
        }
        d.scope->column = d.scope->lastCompleteColumn();
        d.scope->compose(d.surface);
        const auto tags = d.scope->visibleTags();
        ASSERT_EQ(tags.size(), c.tags.size());
        for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(tags[i].reductionDb, c.tags[i]);
        if (c.name == std::string("five equal peaks"))
            EXPECT_EQ(tags.front().hop, 150);  // the earliest of equals first
        EXPECT_EQ(d.shows("tag.gr.0.text"), !c.tags.empty());
    }
}

TEST(ScopeOverlays, TagPillsStayInsideThePlot) {
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right" : "left");
        Display d;
        d.feed(1100, hop(0.0f));
        // The peak at the window's newest or oldest visible hop.
        const long long hops = d.scope->newest + 1;
        d.scope->compose(d.surface);
        const double e = static_cast<double>(d.scope->column + 1) * d.scope->hopsPerColumn;
        const long long peakHop = right ? static_cast<long long>(e) - 4 : static_cast<long long>(e - 937.5) + 3;
        ASSERT_LT(peakHop, hops);
        d.scope->entry(peakHop).reductionDb = 6.0f;
        d.scope->historyDirty = true;
        d.scope->compose(d.surface);
        ASSERT_EQ(d.scope->visibleTags().size(), 1u);
        const int middle = 151 + 8;  // the pill's rows: trunc(40 + 168 sqrt(6/15)) + 5, 16 high
        if (right) {
            EXPECT_TRUE(isOrange(d.work(780, middle))) << d.work(780, middle).toDisplayString(true);
            EXPECT_FALSE(isOrange(d.work(786, middle)));
        } else {
            EXPECT_TRUE(isOrange(d.work(32, middle))) << d.work(32, middle).toDisplayString(true);
            EXPECT_FALSE(isOrange(d.work(29, middle)));
        }
    }
}

TEST(ScopeMeterStrip, ReductionBarAndHoldFollowTheirThresholds) {
    Display d;
    d.scope->reductionHoldDb = 0.04f;
    d.scope->compose(d.surface);
    EXPECT_EQ(d.work(912, 45), d.base(912, 45));  // no reduction: the well stays empty
    EXPECT_EQ(d.work(912, 65), d.base(912, 65)) << "no hold marker below 0.05 dB";

    d.scope->reductionMeterDb = 6.0f;
    d.scope->compose(d.surface);
    EXPECT_GT(channelDistance(d.work(912, 45), d.base(912, 45)), 20);
    // The bar ends at 40 + 470 sqrt(6/15) = 337.
    EXPECT_LT(channelDistance(d.work(912, 330), theme::heat(6.0f)), 24);
    EXPECT_EQ(d.work(912, 345), d.base(912, 345));

    d.scope->reductionHoldDb = 9.0f;
    d.scope->compose(d.surface);
    const int holdY = static_cast<int>(std::round(40.0f + 470.0f * std::sqrt(9.0f / 15.0f))) - 1;
    EXPECT_GT(d.work(912, holdY + 1).getGreen(), 150);
}
