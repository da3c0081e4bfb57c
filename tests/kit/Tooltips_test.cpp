/*
 * Checks the tooltip parts: makeTooltipLayout builds a TextLayout at a fixed width, with a bold
 * heading only when a short run of text comes before the separator dash. getTooltipBounds sizes
 * the panel from that layout plus padding and opens it towards the side of the parent with more
 * room. TooltipHost creates a tooltip window on the editor only while the shared showTooltips
 * setting is on, and drawTooltip paints the rounded panel with its text.
 */
#include "kit/Tooltips.h"
#include "kit/KitTestSupport.h"

#include <cstdlib>

using fathom7::ui::GlassTooltipLookAndFeel;
using fathom7::ui::detail::makeTooltipLayout;

namespace {

const juce::String dash = juce::String::charToString(0x2014);

bool firstRunIsBold(const juce::TextLayout& layout) {
    // Returns false on an empty layout instead of indexing into it.
    return layout.getNumLines() > 0 && layout.getLine(0).runs.size() > 0 && layout.getLine(0).runs[0]->font.isBold();
}

int runCount(const juce::TextLayout& layout) {
    int n = 0;
    for (int i = 0; i < layout.getNumLines(); ++i) n += layout.getLine(i).runs.size();
    return n;
}

}  // namespace

// The cases set the heading limit: 1 to 47 characters before " " plus dash gives a bold first run,
// while an empty heading, 48 characters, or a line break without a separator do not.
TEST(TooltipLayout, HeadingIsBoldOnlyWhenOneToFortySevenCharactersBeforeTheSeparator) {
    struct Case {
        const char* name;
        juce::String tip;
        bool heading;
    };
    const Case cases[] = {
        {"one-letter heading", "A " + dash + " text", true},
        {"normal heading", "Drive " + dash + " pushes the music into the wall", true},
        {"separator at the start", " " + dash + " text", false},
        {"heading of 47", juce::String::repeatedString("h", 47) + " " + dash + " text", true},
        {"heading of 48", juce::String::repeatedString("h", 48) + " " + dash + " text", false},
        {"heading and line break, no separator", "Drive\nPushes the music into the wall", false},
    };
    for (const auto& c : cases) {
        const auto layout = makeTooltipLayout(c.tip, 316.0f);
        EXPECT_EQ(firstRunIsBold(layout), c.heading) << c.name;
        // When there is no heading, no run anywhere may be bold, not just the first one.
        if (!c.heading)
            for (int i = 0; i < layout.getNumLines(); ++i)
                for (auto* run : layout.getLine(i).runs) EXPECT_FALSE(run->font.isBold()) << c.name;
    }
}

TEST(TooltipLayout, LineBreakStartsANewLine) {
    const auto layout = makeTooltipLayout("Drive\nPushes", 316.0f);
    EXPECT_EQ(layout.getNumLines(), 2);
    EXPECT_GT(runCount(layout), 0);
}

TEST(TooltipBounds, OpensTowardsTheLargerFreePartOfTheParent) {
    GlassTooltipLookAndFeel lnf;
    const juce::String tip = "Ceiling " + dash + " the highest true peak";
    const auto layout = makeTooltipLayout(tip, 316.0f);
    const int W = static_cast<int>(std::ceil(layout.getWidth()));
    const int H = static_cast<int>(std::ceil(layout.getHeight()));
    const juce::Rectangle<int> parent(0, 0, 1040, 640);

    const auto topLeft = lnf.getTooltipBounds(tip, {100, 100}, parent);
    // Opening at 100,100 in a 1040 × 640 parent, the panel goes below and to the right, at 100 +
    // 18 = 118 and 100 + 22 = 122. Its size is the layout plus 24 across and 18 down.
    EXPECT_EQ(topLeft, juce::Rectangle<int>(118, 122, W + 24, H + 18));

    const auto bottomRight = lnf.getTooltipBounds(tip, {900, 600}, parent);
    // At 900,600 the free room is above and to the left, so the panel ends 12 to the left of the
    // point and 8 above it.
    EXPECT_EQ(bottomRight.getRight(), 900 - 12);
    EXPECT_EQ(bottomRight.getBottom(), 600 - 8);
}

TEST(TooltipBounds, NarrowParentGetsATipExactlyItsWidthAtItsLeftEdge) {
    GlassTooltipLookAndFeel lnf;
    const juce::Rectangle<int> parent(10, 0, 60, 400);
    // The tip wants far more than 60 units, so the panel takes the parent's exact width and starts
    // at its left edge, x = 10.
    const auto r = lnf.getTooltipBounds("A long tip that needs far more room than sixty units", {20, 20}, parent);
    EXPECT_EQ(r.getX(), 10);
    EXPECT_EQ(r.getWidth(), 60);
}

TEST(TooltipHost, ShowTooltipsSettingDecidesWhetherAWindowExists) {
    // The settings file lives under HOME; the test gets its own.
    juce::TemporaryFile home;
    // TemporaryFile only reserves a unique name. Making it a directory gives HOME somewhere to
    // point.
    ASSERT_TRUE(home.getFile().createDirectory());
    setenv("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

    juce::Component editor;
    editor.setSize(400, 300);
    {
        fathom7::ui::TooltipHost host(editor, 700);
        EXPECT_NE(host.getWindow(), nullptr) << "no settings file means tooltips on";
        // The tooltip window is created as a child of the editor.
        EXPECT_EQ(host.getWindow()->getParentComponent(), &editor);
    }
    {
        juce::SharedResourcePointer<fathom7::ui::detail::SharedSettingsFile> settings;
        // This changes the same shared object the next host reads, while settings still holds it,
        // so the setting applies without a save.
        settings->getUserSettings()->setValue("showTooltips", false);
        fathom7::ui::TooltipHost host(editor, 700);
        EXPECT_EQ(host.getWindow(), nullptr);
    }
    home.getFile().deleteRecursively();
}

TEST(TooltipDrawing, PaintsAGlassPanelWithTheText) {
    GlassTooltipLookAndFeel lnf;
    juce::Image image(juce::Image::ARGB, 200, 40, true);
    juce::Graphics g(image);
    lnf.drawTooltip(g, "Tip", 200, 40);
    // The corner pixel stays transparent because the panel's corners are rounded.
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << "rounded corners stay clear";
    EXPECT_GE(image.getPixelAt(100, 30).getAlpha(), 0xF0);
}

// The panel is sized from a layout at 316 units; the text drawn inside must wrap the same
// way, or its last line spills below the panel.
TEST(TooltipDrawing, TextStaysInsideThePanelItWasSizedFor) {
    GlassTooltipLookAndFeel lnf;
    const juce::String tips[] = {
        "Ceiling " + dash + " the highest true peak the output may reach.\nDouble-click resets.",
        "Drive\nPushes the music into the wall; more drive, more loudness and more limiting.",
        "Short",
    };
    for (const auto& tip : tips) {
        const auto bounds = lnf.getTooltipBounds(tip, {10, 10}, {0, 0, 1040, 640});
        // The image is 40 rows taller than the panel, and any pixel with alpha in those rows
        // counts as text spilling out.
        juce::Image image(juce::Image::ARGB, bounds.getWidth(), bounds.getHeight() + 40, true);
        juce::Graphics g(image);
        lnf.drawTooltip(g, tip, bounds.getWidth(), bounds.getHeight());
        int spilled = 0;
        for (int y = bounds.getHeight(); y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) spilled += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
        EXPECT_EQ(spilled, 0) << tip;
    }
}
