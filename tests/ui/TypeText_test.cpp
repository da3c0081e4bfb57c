/*
 * Checks text layout and drawing in the type module. measure returns the advance and ink extents,
 * and place turns an anchor, an alignment and a mode into a whole-pixel pen position. draw renders
 * text through a keyed cache of coverage masks, curved by a gamma chosen from the ink's luminance,
 * onto an ARGB image within a clip. The fixture empties the mask map before each test because
 * several tests count its entries in the shared cache. legible is checked for enlarging small
 * styles at small scales.
 */
#include "ui/Type.h"

#include "plugin/JuceRuntime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace type = sheerstone::ui::type;

namespace {

class TypeText : public ::testing::Test {
protected:
    void SetUp() override { type::Cache::getInstance()->masks.clear(); }

    static juce::Image opaque(int w, int h, juce::Colour colour) {
        juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.fillAll(colour);
        return image;
    }

    // Counts differing pixels outside `ignore` by comparing whole colours. An empty `ignore`
    // excludes nothing, and a's size bounds the scan.
    static int countDifferences(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> ignore = {}) {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (!ignore.contains(x, y) && a.getPixelAt(x, y) != b.getPixelAt(x, y)) ++n;
        return n;
    }
};

}  // namespace

TEST_F(TypeText, MaskKeyNamesTextFaceSizeTrackingAndScale) {
    struct Case {
        type::Style style;
        const char* text;
        float scale;
        const char* key;
    };
    // Keys join the text, a second field, the size to two decimals, and the tracking and scale to
    // three, separated by bars. A size of 12.345 appears as 12.35, and weight 599 in family 0 keys
    // its second field as 0, like the value role.
    const Case cases[] = {
        {type::role::value, "-3.5", 1.5f, "-3.5|0|13.00|0.000|1.500"},
        {type::role::label, "DRIVE", 1.0f, "DRIVE|1|10.00|0.080|1.000"},
        {type::role::monoLabel, "LUFS", 0.75f, "LUFS|2|8.00|0.160|0.750"},
        {type::role::product, "SHEERSTONE", 1.6f, "SHEERSTONE|1|13.00|0.154|1.600"},
        {{599, 12.345f, 0.0f, false, 0}, "a", 1.25f, "a|0|12.35|0.000|1.250"},
    };
    for (const auto& c : cases) EXPECT_EQ(type::detail::maskKey(c.style, c.text, c.scale), c.key);
}

TEST_F(TypeText, MeasureGivesAdvanceWithoutTrailingTrackAndInkExtents) {
    // Empty text must have zero advance.
    EXPECT_EQ(type::measure(type::role::value, "").advance, 0.0f);

    const auto plain = type::measure(type::role::monoRow, "0000");
    // Plex Mono advances 600 units per glyph: four glyphs at 11 px.
    EXPECT_NEAR(plain.advance, 4 * 0.6f * 11.0f, 0.02f);
    // The ascent must come close to Plex Mono's cap fraction 0.698 of 11 px. A left edge above 0
    // and a right edge below the advance show that the side bearings are excluded from the ink.
    EXPECT_NEAR(plain.ascent, 0.698f * 11.0f, 0.25f);
    EXPECT_GT(plain.left, 0.0f);
    EXPECT_LT(plain.right, plain.advance);

    const auto tracked = type::measure(type::role::monoLabel, "0000");  // 8 px, tracking 0.16
    // Tracking adds 0.16 x 8 between glyphs but not after the last one, so four glyphs get three
    // gaps: 19.2 + 3.84 = 23.04.
    EXPECT_NEAR(tracked.advance, 4 * 0.6f * 8.0f + 3 * 0.16f * 8.0f, 0.02f);

    // Spaces advance but carry no ink, so the ink's right edge and its ascent stay 0.
    const auto spaces = type::measure(type::role::value, "   ");
    EXPECT_GT(spaces.advance, 0.0f);
    EXPECT_EQ(spaces.right, 0.0f);
    EXPECT_EQ(spaces.ascent, 0.0f);
}

TEST_F(TypeText, AdvanceCentringUsesTheInkOffsetOfTheZeroedText) {
    // Archivo's digits are proportional: 10.0 and 18.8 differ in advance and are moved by
    // half that difference only; the ink correction is that of 00.0 for both.
    const auto& style = type::role::drive;
    const float x = 200.0f;
    const auto z = type::measure(style, "00.0");
    // This is how far the ink centre of 00.0 sits from its advance centre; both texts are shifted
    // by this same amount.
    const float inkShift = (z.left + z.right) / 2.0f - z.advance / 2.0f;
    for (const char* text : {"10.0", "18.8"}) {
        SCOPED_TRACE(text);
        const auto m = type::measure(style, text);
        const auto pen = type::place(style, text, x, 50.4f, type::Align::centre, type::By::advance);
        // The pen rounds to the nearest whole pixel by flooring after adding 0.5, so y 50.4
        // becomes 50.
        EXPECT_EQ(pen.x, std::floor(x - m.advance / 2.0f - inkShift + 0.5f));
        EXPECT_EQ(pen.y, 50.0f);
    }
}

TEST_F(TypeText, AdvanceCentredNumbersInMonoDoNotMoveWhenDigitsChange) {
    const auto minus = juce::String::fromUTF8("\xE2\x88\x92");
    // Plex Mono digits share one advance, so texts with the same pattern as the zero template must
    // land on the reference pen at every mono size.
    for (const auto* style : {&type::role::monoBig, &type::role::monoMid, &type::role::monoTarget}) {
        const auto reference =
            type::place(*style, minus + "00.0", 300.0f, 0.0f, type::Align::centre, type::By::advance);
        for (const auto& text : {minus + "12.3", minus + "99.9", minus + "47.1", minus + "88.8"})
            EXPECT_EQ(type::place(*style, text, 300.0f, 0.0f, type::Align::centre, type::By::advance), reference)
                << text << " at size " << style->size;
    }
}

TEST_F(TypeText, InkAlignmentPutsTheInkEdgeOnTheLine) {
    const auto& style = type::role::tag;
    const auto m = type::measure(style, "MASTER");
    // With ink left alignment, the ink's left edge must land less than a pixel right of 30,
    // because the pen is a whole pixel. Ink right alignment puts the ink's right edge less than a
    // pixel left of 90.
    const auto left = type::place(style, "MASTER", 30.0f, 0.0f, type::Align::left, type::By::ink);
    EXPECT_GE(left.x + m.left, 30.0f - 1.0e-4f);
    EXPECT_LT(left.x + m.left, 31.0f);
    const auto right = type::place(style, "MASTER", 90.0f, 0.0f, type::Align::right, type::By::ink);
    EXPECT_LE(right.x + m.right, 90.0f + 1.0e-4f);
    EXPECT_GT(right.x + m.right, 89.0f);
    const auto advanceRight = type::place(style, "MASTER", 90.0f, 0.0f, type::Align::right, type::By::advance);
    // With advance right alignment, the pen sits one advance left of 90, rounded to the nearest
    // pixel.
    EXPECT_EQ(advanceRight.x, std::floor(90.0f - m.advance + 0.5f));
}

TEST_F(TypeText, DrawTouchesOnlyPixelsInsideTheClipAndTheImage) {
    const auto background = juce::Colour(0xFF0A0E15u);
    struct Case {
        const char* name;
        juce::Rectangle<int> clip;
        float x, y;
    };
    // A clip through or above the text must bound what changes, and text hanging off an edge must
    // be cut at the image. An empty clip stands for the whole image.
    const Case cases[] = {
        {"clipThroughTheText", {30, 0, 25, 40}, 10.0f, 25.0f},
        {"clipAboveTheBaseline", {0, 0, 160, 20}, 10.0f, 25.0f},
        {"textOverTheLeftEdge", {}, -20.0f, 25.0f},
        {"textOverTheBottomRight", {}, 120.0f, 42.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = opaque(160, 40, background);
        const auto before = image.createCopy();
        type::draw(image, 1.0f, type::role::monoBig, "-88.8", c.x, c.y, type::Align::left, juce::Colours::white,
                   c.clip);
        const auto allowed = c.clip.isEmpty() ? image.getBounds() : c.clip;
        EXPECT_EQ(countDifferences(image, before, allowed), 0);
        EXPECT_GT(countDifferences(image, before), 10);
    }

    auto image = opaque(160, 40, background);
    const auto before = image.createCopy();
    // A clip wholly outside the image, and text starting at x 400 past the right edge, must each
    // change nothing.
    type::draw(image, 1.0f, type::role::monoBig, "-88.8", 10.0f, 25.0f, type::Align::left, juce::Colours::white,
               {200, 0, 20, 20});
    type::draw(image, 1.0f, type::role::monoBig, "-88.8", 400.0f, 25.0f, type::Align::left, juce::Colours::white, {});
    EXPECT_EQ(countDifferences(image, before), 0);
}

TEST_F(TypeText, LightInkUsesGammaPointSixFiveAndDarkInkPointEightFive) {
    // Luminance above 0.3 gives gamma 0.65, and 0.3 or below gives 0.85, so white ink takes the
    // first and black the second.
    EXPECT_EQ(type::detail::gammaFor(type::detail::luminance(juce::Colours::white)), 0.65f);
    EXPECT_EQ(type::detail::gammaFor(type::detail::luminance(juce::Colours::black)), 0.85f);
    EXPECT_EQ(type::detail::gammaFor(0.3f), 0.85f);
    EXPECT_EQ(type::detail::gammaFor(0.3001f), 0.65f);

    // Stamped onto black, white text leaves exactly the curved coverage of its mask; black
    // onto white leaves its complement. The mask is the one the cache holds for the text.
    struct Case {
        juce::Colour ink, ground;
        float gamma;
    };
    const Case cases[] = {{juce::Colours::white, juce::Colours::black, 0.65f},
                          {juce::Colours::black, juce::Colours::white, 0.85f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gamma);
        auto image = opaque(120, 40, c.ground);
        const float scale = 1.25f;
        type::draw(image, scale, type::role::value, "Hg 4.5", 4.0f, 20.0f, type::Align::left, c.ink, {});
        const auto& mask =
            type::Cache::getInstance()->masks.at(type::detail::maskKey(type::role::value, "Hg 4.5", scale));
        ASSERT_TRUE(mask.image.isValid());
        const int px = 5, py = 25;  // 4 x 1.25 and 20 x 1.25
        int partial = 0;
        for (int y = 0; y < mask.image.getHeight(); ++y)
            for (int x = 0; x < mask.image.getWidth(); ++x) {
                const int coverage = mask.image.getPixelAt(x, y).getAlpha();
                // Expected curve value: coverage 128 at gamma 0.65 gives 255 x 0.502^0.65, about
                // 163 after rounding. Black ink on white must show 255 minus that.
                const int a =
                    std::clamp(static_cast<int>(255.0f * std::pow(coverage / 255.0f, c.gamma) + 0.5f), 0, 255);
                const int expected = c.ink == juce::Colours::white ? a : 255 - a;
                // mask.offset places the mask relative to the pen pixel (5, 25), so each mask
                // pixel must equal the drawn pixel exactly.
                ASSERT_EQ(image.getPixelAt(px + mask.offset.x + x, py + mask.offset.y + y).getRed(), expected)
                    << x << "," << y;
                partial += coverage > 0 && coverage < 255 ? 1 : 0;
            }
        // More than 20 partly covered pixels ensure the curve was checked on values other than 0
        // and 255.
        EXPECT_GT(partial, 20);
    }
}

TEST_F(TypeText, TransparentInkLeavesTheTargetUnchanged) {
    auto image = opaque(100, 30, juce::Colour(0xFF202428u));
    const auto before = image.createCopy();
    type::draw(image, 1.0f, type::role::value, "Hidden", 2.0f, 20.0f, type::Align::left, juce::Colour(0x00FFFFFFu), {});
    EXPECT_EQ(countDifferences(image, before), 0);
    // A zero-alpha ink must map every coverage value to 0, so the blend cannot move any pixel.
    const auto lut = type::detail::coverageCurve(juce::Colour(0x00FFFFFFu));
    for (auto v : lut) ASSERT_EQ(v, 0);
}

TEST_F(TypeText, MasksAreCachedPerScaleAndBlankTextStoresANullMask) {
    auto image = opaque(200, 60, juce::Colours::black);
    const auto before = image.createCopy();
    auto& masks = type::Cache::getInstance()->masks;

    // Blank text drawn twice leaves a single entry holding an invalid image and changes no pixel.
    for (int i = 0; i < 2; ++i)
        type::draw(image, 1.0f, type::role::caption, "    ", 5.0f, 20.0f, type::Align::left, juce::Colours::white, {});
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_FALSE(masks.begin()->second.image.isValid());
    EXPECT_EQ(countDifferences(image, before), 0);

    type::draw(image, 1.0f, type::role::caption, "Gain", 5.0f, 20.0f, type::Align::left, juce::Colours::white, {});
    type::draw(image, 1.5f, type::role::caption, "Gain", 5.0f, 20.0f, type::Align::left, juce::Colours::white, {});
    // Drawing the same text at scale 1.5 in a new position reuses that mask, since position is not
    // part of the key. This adds two entries in all, for three.
    type::draw(image, 1.5f, type::role::caption, "Gain", 50.0f, 30.0f, type::Align::left, juce::Colours::white, {});
    EXPECT_EQ(masks.size(), 3u);

    // Upper-casing happens before the key, so a lower-case text of an upper style shares it.
    auto upper = type::role::caption;
    upper.upper = true;
    type::draw(image, 1.0f, upper, "gain", 5.0f, 20.0f, type::Align::left, juce::Colours::white, {});
    type::draw(image, 1.0f, upper, "GAIN", 5.0f, 20.0f, type::Align::left, juce::Colours::white, {});
    // Both the lower-case and upper-case calls add only one entry, keyed by GAIN.
    EXPECT_EQ(masks.size(), 4u);
    EXPECT_EQ(masks.count(type::detail::maskKey(upper, "GAIN", 1.0f)), 1u);
}

TEST_F(TypeText, TheMaskMapIsEmptiedWholeWhenFull) {
    auto image = opaque(40, 20, juce::Colours::black);
    auto& masks = type::Cache::getInstance()->masks;
    // Fills the map to kMaxMasks entries, which the assertion requires to be 2049. The next new
    // text finds the map full and is expected to empty it whole before storing its own mask,
    // leaving 1.
    for (std::size_t i = 0; i < type::kMaxMasks; ++i)
        masks[juce::String("filler ") + juce::String(static_cast<int>(i))] = {};
    ASSERT_EQ(masks.size(), 2049u);
    type::draw(image, 1.0f, type::role::scale, "1", 2.0f, 15.0f, type::Align::left, juce::Colours::white, {});
    EXPECT_EQ(masks.size(), 1u);
    type::draw(image, 1.0f, type::role::scale, "2", 2.0f, 15.0f, type::Align::left, juce::Colours::white, {});
    EXPECT_EQ(masks.size(), 2u);
}

TEST_F(TypeText, BadArgumentsDrawNothing) {
    auto image = opaque(60, 30, juce::Colours::black);
    const auto before = image.createCopy();
    const float nan = std::nanf("");
    // A scale of 0, a negative, NaN or huge scale, a NaN x, a y of 1e30 and empty text must all
    // leave the black image untouched.
    for (float scale : {0.0f, -1.0f, nan, 1.0e6f})
        type::draw(image, scale, type::role::value, "X", 2.0f, 20.0f, type::Align::left, juce::Colours::white, {});
    type::draw(image, 1.0f, type::role::value, "X", nan, 20.0f, type::Align::left, juce::Colours::white, {});
    type::draw(image, 1.0f, type::role::value, "X", 2.0f, 1.0e30f, type::Align::left, juce::Colours::white, {});
    type::draw(image, 1.0f, type::role::value, "", 2.0f, 20.0f, type::Align::left, juce::Colours::white, {});
    EXPECT_EQ(countDifferences(image, before), 0);

    // A SingleChannel target is expected to stay transparent, and a null image must be handled
    // without drawing.
    juce::Image single(juce::Image::SingleChannel, 60, 30, true, juce::SoftwareImageType());
    type::draw(single, 1.0f, type::role::value, "X", 2.0f, 20.0f, type::Align::left, juce::Colours::white, {});
    EXPECT_EQ(single.getPixelAt(8, 14).getAlpha(), 0);
    juce::Image none;
    type::draw(none, 1.0f, type::role::value, "X", 2.0f, 20.0f, type::Align::left, juce::Colours::white, {});
}

TEST(TypeLegible, NoTextIsDrawnUnderFivePixelsOfCapHeightAndNothingMovesFromFullSize) {
    namespace role = sheerstone::ui::type::role;
    using sheerstone::ui::type::Style;
    // Every role, and the smallest styles the surface defines for itself (the target kind's
    // selector, 9 units).
    const Style styles[] = {
        role::scale,   role::label,    role::tag,        role::value,     role::monoTarget,
        role::drive,   role::product,  role::productDim, role::monoLabel, role::caption,
        role::monoBig, role::monoNote, role::monoRow,    role::monoMid,   Style{400, 9.0f, 0.0f, false, 0}};
    // Scales from 0.75 to 1.6 span both sides of full size. At scale 1 or above, legible must keep
    // each style's size; below 1 it may only grow.
    for (const float scale : {0.75f, 1.0f, 1.25f, 1.5f, 1.6f}) {
        for (const auto& style : styles) {
            SCOPED_TRACE(juce::String(style.size) + " " + juce::String(style.family) + " at " + juce::String(scale));
            const auto shown = sheerstone::ui::type::legible(style, scale);
            // measure's ascent for H is the cap height in units, and multiplying by scale gives
            // pixels, which must reach 5 within rounding.
            const auto capPixels = sheerstone::ui::type::measure(shown, "H").ascent * scale;
            EXPECT_GE(capPixels, 4.99f);
            if (scale >= 1.0f)
                EXPECT_EQ(shown.size, style.size);
            else
                EXPECT_GE(shown.size, style.size);
            EXPECT_EQ(shown.family, style.family);
            // Tracking times size is the spacing in units, so when a style grows its tracking
            // fraction must shrink to keep the same spacing.
            EXPECT_NEAR(shown.tracking * shown.size, style.tracking * style.size, 1.0e-5f);
        }
    }
    // At three quarters the mono labels grow to the minimum, larger roles stay.
    EXPECT_GT(sheerstone::ui::type::legible(role::monoLabel, 0.75f).size, role::monoLabel.size);
    EXPECT_EQ(sheerstone::ui::type::legible(role::caption, 0.75f).size, role::caption.size);
}
