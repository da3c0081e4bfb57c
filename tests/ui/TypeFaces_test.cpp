/*
 * Checks font loading in the type module. The shared cache loads three embedded faces by index,
 * keeps each loaded face, stores cap factors per face, falls back to the default font when the
 * bytes are missing or invalid, and retries a failed load on a later request. Tests swap the
 * cache's fontSource to feed it bad bytes, so the fixture resets the source and empties the cache
 * around every test. A helper renders an H to measure the cap height actually drawn.
 */
#include "ui/Type.h"

#include "plugin/JuceRuntime.h"

#include <gtest/gtest.h>

#include <array>

namespace type = sheerstone::ui::type;

namespace {

// Each test starts from an empty cache reading the embedded files, and leaves it so.
class TypeFaces : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Restores the embedded source before clearing, so a source swapped in by one test never loads
    // faces for the next.
    static void reset() {
        auto* cache = type::Cache::getInstance();
        cache->fontSource = type::embeddedFile;
        cache->clear();
    }
};

// Sum over rows of the darkest coverage in that row: the cap height in pixels of an "H",
// with anti-aliased top and bottom rows counted by their coverage.
float renderedCapHeight(const type::Style& style, float scale) {
    juce::Image image(juce::Image::ARGB, 400, 300, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
    }
    // A colour whose coverage curve is the identity would be simpler to read back, but
    // the stamp's curve flattens only partial rows; measure the outline fill directly.
    juce::Path outline;
    juce::GlyphArrangement glyphs;
    // Lays out one H with an effectively unlimited width, so nothing is curtailed. The path's
    // baseline is at y 0 and is moved to (20, 250) when filled, leaving 250 px above it for the
    // tallest case.
    glyphs.addCurtailedLineOfText(type::fontFor(style, scale), "H", 0.0f, 0.0f, 1.0e10f, false);
    glyphs.createPath(outline);
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.fillPath(outline, juce::AffineTransform::translation(20.0f, 250.0f));
    }
    float height = 0.0f;
    for (int y = 0; y < image.getHeight(); ++y) {
        float darkest = 0.0f;
        // Red carries the coverage, because the ink is white on black.
        for (int x = 0; x < image.getWidth(); ++x) darkest = std::max(darkest, image.getPixelAt(x, y).getFloatRed());
        height += darkest;
    }
    return height;
}

}  // namespace

TEST_F(TypeFaces, TheThreeEmbeddedFacesLoadWithTheirNames) {
    const std::array<std::pair<const char*, const char*>, 3> expected{
        {{"Archivo", "Regular"}, {"Archivo", "SemiBold"}, {"IBM Plex Mono", "Regular"}}};
    for (int face = 0; face < 3; ++face) {
        const auto typeface = type::faceOf(face);
        ASSERT_NE(typeface, nullptr) << face;
        EXPECT_EQ(typeface->getName(), expected[static_cast<size_t>(face)].first);
        EXPECT_EQ(typeface->getStyle(), expected[static_cast<size_t>(face)].second);
        EXPECT_EQ(type::faceOf(face), typeface) << "a loaded face is kept";
    }
}

TEST_F(TypeFaces, CapHeightIsTheDesignFractionOfTheEmAtEveryScale) {
    struct Case {
        const char* name;
        type::Style style;
        float capPerEm;
    };
    const Case cases[] = {
        {"archivo400", {400, 40.0f, 0.0f, false, 0}, 0.686f},
        {"archivo600", {600, 40.0f, 0.0f, false, 0}, 0.686f},
        {"plexMono", {400, 40.0f, 0.0f, false, 1}, 0.698f},
    };
    for (const auto& c : cases)
        for (float scale : {0.75f, 1.0f, 1.6f, 4.0f}) {
            SCOPED_TRACE(juce::String(c.name) + " at " + juce::String(scale));
            // Archivo at 40 units and scale 1 should draw 0.686 x 40 = 27.44 px of cap height. The
            // allowance is 2 percent plus 0.3 px, about 0.85 px, to absorb the anti-aliased rows.
            const float expected = c.capPerEm * c.style.size * scale;
            EXPECT_NEAR(renderedCapHeight(c.style, scale), expected, 0.02f * expected + 0.3f);
        }
    // The JUCE height per em follows from the faces' vertical metrics (ascent + descent).
    EXPECT_NEAR(type::heightPerEm(type::role::value), 1.088f, 0.002f);
    EXPECT_NEAR(type::heightPerEm(type::role::monoRow), 1.300f, 0.002f);
}

TEST_F(TypeFaces, TheTwoArchivoWeightsAreCachedSeparately) {
    // value and caption share face 0 and label uses face 1, so three calls should leave exactly
    // two cap factors.
    type::heightPerEm(type::role::value);
    type::heightPerEm(type::role::label);
    type::heightPerEm(type::role::caption);  // face 0 again
    const auto& factors = type::Cache::getInstance()->capFactors;
    EXPECT_EQ(factors.size(), 2u);
    EXPECT_EQ(factors.count(0), 1u);
    EXPECT_EQ(factors.count(1), 1u);
}

TEST_F(TypeFaces, AMissingOrBrokenFaceFallsBackToTheDefaultFontAndTextStillRenders) {
    struct Case {
        const char* name;
        type::Cache::FontSource source;
    };
    // Both sources make face 2 fail to load: one returns no bytes, the other 23 bytes that are not
    // a font.
    const Case cases[] = {
        {"missing", [](const char*) { return juce::MemoryBlock(); }},
        {"notAFont", [](const char*) { return juce::MemoryBlock("this is not a font file", 23); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        type::Cache::getInstance()->fontSource = c.source;
        EXPECT_EQ(type::faceOf(2), nullptr);

        // Even without its face, rawFont must honour the requested height, and heightPerEm must
        // give a factor in a plausible range, so layout still works on the default font.
        const auto font = type::rawFont(2, 20.0f);
        EXPECT_FLOAT_EQ(font.getHeight(), 20.0f);
        const float factor = type::heightPerEm(type::role::monoRow);
        EXPECT_GT(factor, 0.5f);
        EXPECT_LT(factor, 2.5f);

        juce::Image image(juce::Image::ARGB, 200, 40, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colours::black);
        }
        type::draw(image, 1.0f, type::role::monoRow, "-12.5 dB", 4.0f, 30.0f, type::Align::left, juce::Colours::white,
                   {});
        // Counting pixels brighter than half shows that glyphs were really drawn, not merely that
        // drawing returned.
        int inked = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) inked += image.getPixelAt(x, y).getRed() > 128 ? 1 : 0;
        EXPECT_GT(inked, 20);
    }
}

TEST_F(TypeFaces, AFailedFaceIsRetriedOnTheNextRequest) {
    auto* cache = type::Cache::getInstance();
    // A source returning no bytes makes face 0 fail. If that failure were kept, restoring the
    // embedded source would not bring the face back.
    cache->fontSource = [](const char*) { return juce::MemoryBlock(); };
    EXPECT_EQ(type::faceOf(0), nullptr);
    cache->fontSource = type::embeddedFile;
    EXPECT_NE(type::faceOf(0), nullptr);
}

TEST_F(TypeFaces, ArchivoDefaultMakesUnnamedFontsArchivo) {
    // install is expected to be idempotent. It becomes the default LookAndFeel, so a Font built
    // from a height alone resolves to Archivo.
    type::ArchivoDefault::install();
    type::ArchivoDefault::install();  // a second editor changes nothing
    ASSERT_NE(type::ArchivoDefault::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), type::ArchivoDefault::getInstanceWithoutCreating());
    const juce::Font unnamed(14.0f);
    EXPECT_EQ(unnamed.getTypefacePtr()->getName(), "Archivo");
    // deleteInstance must clear the singleton and still leave JUCE with some default LookAndFeel.
    type::ArchivoDefault::deleteInstance();
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), nullptr);
    EXPECT_EQ(type::ArchivoDefault::getInstanceWithoutCreating(), nullptr);
}
