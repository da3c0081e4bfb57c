/*
 * Checks the Surface type through its three shown uses. restore copies the part of a requested
 * rectangle that overlaps the surface from its base image into its work image. shadow composites
 * an offset, blurred silhouette of a path onto an ARGB image within a clip. over blends
 * premultiplied pixels onto a ground row. Each test builds its own images, so no state passes
 * between tests, and the helpers below read pixels as packed ARGB words and count mismatches.
 */
#include "ui/Surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using sheerstone::ui::Surface;

namespace {

// Packs the pixel as one ARGB word, so a whole colour is compared in a single equality.
juce::uint32 pixel(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getARGB(); }

void fill(juce::Image& image, juce::Colour colour) {
    juce::Graphics g(image);
    g.fillAll(colour);
}

// Every pixel of `a` equals `b` except, optionally, those inside `changed`.
int countDifferences(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> ignore = {}) {
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (!ignore.contains(x, y) && pixel(a, x, y) != pixel(b, x, y)) ++n;
    return n;
}

}  // namespace

TEST(SurfaceRestore, CopiesOnlyTheOverlapWithTheSurface) {
    struct Case {
        const char* name;
        juce::Rectangle<int> asked;
        juce::Rectangle<int> copied;
    };
    // Each case pairs a request with the part the test expects copied on the 40 by 25 surface.
    // overTopLeft {-3,-2,6,5} spans x from -3 to 3 and y from -2 to 3, so only {0,0,3,3} lies on
    // the surface. Requests wholly off the surface, or with zero width, expect nothing copied.
    const Case cases[] = {
        {"inside", {4, 5, 6, 7}, {4, 5, 6, 7}},
        {"overTopLeft", {-3, -2, 6, 5}, {0, 0, 3, 3}},
        {"overBottomRight", {35, 20, 10, 10}, {35, 20, 5, 5}},
        {"wholeAndMore", {-10, -10, 100, 100}, {0, 0, 40, 25}},
        {"entirelyOutside", {41, 0, 5, 5}, {}},
        {"entirelyAbove", {0, -9, 40, 9}, {}},
        {"noArea", {3, 3, 0, 8}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s(40, 25, 1.0f);
        // Base and work get different opaque colours, so a copied pixel shows the base colour and
        // every other pixel must keep the work colour.
        fill(s.base, juce::Colour(0xFF336699u));
        fill(s.work, juce::Colour(0xFF000000u));
        s.restore(c.asked);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                ASSERT_EQ(pixel(s.work, x, y), c.copied.contains(x, y) ? 0xFF336699u : 0xFF000000u) << x << "," << y;
    }
}

TEST(SurfaceRestore, BothImagesAreSoftwareArgbOfTheSurfaceSize) {
    Surface s(13, 7, 1.25f);
    for (const auto* image : {&s.base, &s.work}) {
        EXPECT_EQ(image->getFormat(), juce::Image::ARGB);
        EXPECT_EQ(image->getWidth(), 13);
        EXPECT_EQ(image->getHeight(), 7);
    }
    // A negative width is expected to leave width at 0, so restore then has no overlap to copy.
    Surface empty(-5, 3, 1.0f);
    empty.restore({0, 0, 10, 10});  // nothing to copy, and no fault
    EXPECT_EQ(empty.width, 0);
}

TEST(SurfaceShadow, RadiusZeroCompositesTheUnblurredSilhouette) {
    // A rectangle on whole pixels at scale 2: inside is covered fully, outside not at all.
    juce::Image image(juce::Image::ARGB, 40, 30, true, juce::SoftwareImageType());
    fill(image, juce::Colour(0xFF102030u));
    juce::Path box;
    box.addRectangle(3.0f, 4.0f, 5.0f, 3.0f);
    // The box at (3,4), 5 by 3, scales by 2 to (6,8), 10 by 6. The offset {1, 0.5} scales by the
    // same factor to (2,1), moving the box to (8,9). Its edges then fall on whole pixels, so
    // radius 0 must give exactly full or zero coverage.
    Surface::shadow(image, 2.0f, box, juce::Colour(0xFFFF8000u), 0.0f, {1.0f, 0.5f}, {});
    const juce::Rectangle<int> silhouette(8, 9, 10, 6);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(pixel(image, x, y), silhouette.contains(x, y) ? 0xFFFF8000u : 0xFF102030u) << x << "," << y;
}

TEST(SurfaceShadow, HalfAlphaBlendsByTheFormula) {
    juce::Image image(juce::Image::ARGB, 10, 10, true, juce::SoftwareImageType());
    fill(image, juce::Colour(0xFF204060u));
    juce::Path box;
    box.addRectangle(2.0f, 2.0f, 4.0f, 4.0f);
    Surface::shadow(image, 1.0f, box, juce::Colour(0x80FFFFFFu), 0.0f, {}, {});
    // alpha 128/255 on 0x20, 0x40, 0x60 toward 0xFF, alpha max(255, 128).
    const float a = 128.0f / 255.0f;
    // Expected channel for a destination level d: d moved toward white by a, then rounded half up.
    // For 0x20 that is 223 x 0.502 + 32 + 0.5, truncated to 144.
    auto expect = [a](int d) {
        return static_cast<juce::uint32>((255.0f - static_cast<float>(d)) * a + static_cast<float>(d) + 0.5f);
    };
    EXPECT_EQ(pixel(image, 3, 3), 0xFF000000u | (expect(0x20) << 16) | (expect(0x40) << 8) | expect(0x60));
    // Pixel (0,0) lies outside the box, and with radius 0 it must keep the ground exactly.
    EXPECT_EQ(pixel(image, 0, 0), 0xFF204060u);
}

TEST(SurfaceShadow, TransparentColourChangesNoPixel) {
    juce::Image image(juce::Image::ARGB, 30, 30, true, juce::SoftwareImageType());
    fill(image, juce::Colour(0xFF556677u));
    const auto before = image.createCopy();
    juce::Path blob;
    blob.addEllipse(5.0f, 5.0f, 12.0f, 9.0f);
    // Zero alpha must leave pixels bit for bit unchanged at every radius, including one as large
    // as the blob, so no rounding may creep in.
    for (float radius : {0.0f, 3.0f, 12.0f})
        Surface::shadow(image, 1.5f, blob, juce::Colour(0x00000000u), radius, {2.0f, 2.0f}, {});
    EXPECT_EQ(countDifferences(image, before), 0);
}

TEST(SurfaceShadow, BlurSpreadsSymmetricallyAndFadesToHalfAtTheEdge) {
    // A wide black shadow onto white: at the silhouette's edge about half the ink remains,
    // deep inside all of it, and well beyond three sigma none; left and right edges match.
    juce::Image image(juce::Image::ARGB, 200, 120, true, juce::SoftwareImageType());
    fill(image, juce::Colours::white);
    juce::Path box;
    box.addRectangle(50.0f, 30.0f, 100.0f, 60.0f);
    const float radius = 8.0f;  // sigma 4 px at scale 1
    Surface::shadow(image, 1.0f, box, juce::Colours::black, radius, {}, {});
    auto ink = [&](int x, int y) { return 1.0f - image.getPixelAt(x, y).getFloatRed(); };
    // (100,60) lies 50 px from the nearest edge, far beyond the blur, so it takes full ink.
    // Columns 49 and 50 straddle the left edge at x 50, and their mean lands near half. Column 150
    // lies one pixel past the right edge, mirroring 49; row 29 and row 90 mirror each other the
    // same way.
    EXPECT_NEAR(ink(100, 60), 1.0f, 0.01f);
    EXPECT_NEAR(0.5f * (ink(49, 60) + ink(50, 60)), 0.5f, 0.06f);
    EXPECT_NEAR(ink(49, 60), ink(150, 60), 0.02f);
    EXPECT_NEAR(ink(100, 29), ink(100, 90), 0.02f);
    EXPECT_GT(ink(45, 60), 0.05f);  // the blur reaches out of the silhouette
    EXPECT_EQ(ink(30, 60), 0.0f);   // but not past its margin
    EXPECT_EQ(ink(170, 60), 0.0f);
}

TEST(SurfaceShadow, ClipAndImageBoundsLimitWhatIsTouched) {
    juce::Image image(juce::Image::ARGB, 60, 40, true, juce::SoftwareImageType());
    fill(image, juce::Colour(0xFFFFFFFFu));
    const auto before = image.createCopy();
    juce::Path box;
    box.addRectangle(-10.0f, 5.0f, 50.0f, 20.0f);  // reaches past the left edge
    const juce::Rectangle<int> clip(10, 0, 15, 40);
    Surface::shadow(image, 1.0f, box, juce::Colours::black, 6.0f, {}, clip);
    // Nothing outside the clip may change. The image must still differ in more than 100 pixels,
    // all of which therefore lie in columns 10 to 24.
    EXPECT_EQ(countDifferences(image, before, clip), 0);
    EXPECT_GT(countDifferences(image, before), 100);
}

TEST(SurfaceShadow, RefusesWhatItCannotDraw) {
    // The test expects a SingleChannel image to be left exactly as created, fully transparent.
    juce::Image single(juce::Image::SingleChannel, 20, 20, true, juce::SoftwareImageType());
    juce::Path box;
    box.addRectangle(2.0f, 2.0f, 10.0f, 10.0f);
    Surface::shadow(single, 1.0f, box, juce::Colours::black, 2.0f, {}, {});
    EXPECT_EQ(single.getPixelAt(5, 5).getAlpha(), 0);

    juce::Image image(juce::Image::ARGB, 20, 20, true, juce::SoftwareImageType());
    juce::Image nothing;
    Surface::shadow(nothing, 1.0f, box, juce::Colours::black, 2.0f, {}, {});
    // A zero, negative or NaN scale, a path far larger than any image, an infinite radius and a
    // null image are each expected to draw nothing, so the cleared ARGB image must keep alpha 0.
    for (float scale : {0.0f, -1.0f, std::nanf("")})
        Surface::shadow(image, scale, box, juce::Colours::black, 2.0f, {}, {});
    juce::Path huge;
    huge.addRectangle(0.0f, 0.0f, 1.0e7f, 1.0e7f);
    Surface::shadow(image, 1.0f, huge, juce::Colours::black, 2.0f, {}, {});
    Surface::shadow(image, 1.0f, box, juce::Colours::black, std::numeric_limits<float>::infinity(), {}, {});
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0);
}

// Every alpha against every ground level, in runs of every length up to twice the widest
// step a vectorised loop may take, so both its body and its tail meet each value; written
// into a separate row and into the ground itself.
TEST(SurfaceOver, KeepsTheGroundByTheTopsTransparencyRoundedToNearest) {
    auto channel = [](juce::uint32 p, int shift) { return static_cast<long>((p >> shift) & 0xFFu); };
    for (const bool inPlace : {false, true})
        for (int length = 1; length <= 9; ++length)
            for (int alpha = 0; alpha < 256; ++alpha)
                for (int start = 0; start < 256; start += length) {
                    std::vector<juce::uint32> top, ground, out(static_cast<size_t>(length));
                    for (int i = 0; i < length; ++i) {
                        const auto g = static_cast<juce::uint32>((start + i) % 256);
                        const auto a = static_cast<juce::uint32>(alpha);
                        // Premultiplied: each channel at most alpha, the three below it differently.
                        top.push_back((a << 24) | ((a * g / 255u) << 16) | ((a / 2u) << 8) | (a - a * g / 255u));
                        // Ground makes each channel a different function of g, so swapping two
                        // channels shows up as a mismatch.
                        ground.push_back((g << 24) | ((255u - g) << 16) | (g << 8) | ((g * 7u) & 0xFFu));
                    }
                    const std::vector<juce::uint32> groundBefore = ground;
                    // In place, the output aliases ground, so over must read each ground pixel
                    // before writing it. groundBefore keeps the originals for the expectation.
                    juce::uint32* target = inPlace ? ground.data() : out.data();
                    Surface::over(target, top.data(), ground.data(), length);
                    for (int i = 0; i < length; ++i)
                        for (const int shift : {0, 8, 16, 24}) {
                            // Per channel the expectation is top plus ground x (255 - alpha) /
                            // 255, rounded to nearest. For example, alpha 128 on a ground channel
                            // of 200 keeps round(200 x 127 / 255) = 100.
                            const long keep = 255 - alpha;
                            const long shown = std::lround(
                                static_cast<double>(channel(groundBefore[static_cast<size_t>(i)], shift) * keep) /
                                255.0);
                            ASSERT_EQ(channel(target[i], shift), channel(top[static_cast<size_t>(i)], shift) + shown)
                                << "alpha " << alpha << " ground " << (start + i) % 256 << " length " << length
                                << " channel shift " << shift << (inPlace ? " in place" : "");
                        }
                }
}
