/*
 * Tests the embedded resource table. It checks six entries in a set order, each with its
 * identifier, original file name and non-empty bytes. Null, empty, wrong-case, file-name and
 * absent identifiers must give null and a size of 0. The first three entries must start with the
 * TrueType header, and the last three must decode as alpha images sized 101 by 24 times 1, 2 and
 * 3.
 */
#include <SheerstoneArt.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>

namespace {

// An identifier and the original file name it must map to.
struct Entry {
    const char* identifier;
    const char* fileName;
};

// The table's order is part of its interface: code indexes the two lists in parallel.
const Entry kEntries[] = {
    {"ArchivoSheerstone400_ttf", "ArchivoSheerstone-400.ttf"},
    {"ArchivoSheerstone600_ttf", "ArchivoSheerstone-600.ttf"},
    {"IBMPlexMonoRegular_ttf", "IBMPlexMono-Regular.ttf"},
    {"kalmorlogo1x_png", "kalmor-logo@1x.png"},
    {"kalmorlogo2x_png", "kalmor-logo@2x.png"},
    {"kalmorlogo3x_png", "kalmor-logo@3x.png"},
};

}  // namespace

TEST(SheerstoneArt, SixEntriesInOrderWithTheirFileNames) {
    ASSERT_EQ(SheerstoneArt::namedResourceListSize, 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(kEntries[i].identifier);
        EXPECT_STREQ(SheerstoneArt::namedResourceList[i], kEntries[i].identifier);
        EXPECT_STREQ(SheerstoneArt::originalFilenames[i], kEntries[i].fileName);
        EXPECT_STREQ(SheerstoneArt::getNamedResourceOriginalFilename(kEntries[i].identifier), kEntries[i].fileName);
        // -1 is never a valid size, so the greater-than-zero check proves the lookup wrote size.
        int size = -1;
        EXPECT_NE(SheerstoneArt::getNamedResource(kEntries[i].identifier, size), nullptr);
        EXPECT_GT(size, 0);
    }
}

TEST(SheerstoneArt, NullEmptyAndUnknownIdentifiersGiveNothing) {
    const char* const ids[] = {nullptr, "", "ArchivoSheerstone-400.ttf", "archivosheerstone400_ttf",
                               "kalmorlogo4x_png"};
    for (const char* id : ids) {
        SCOPED_TRACE(id == nullptr ? "null" : id);
        // 12345 shows that a failed lookup resets size to 0 rather than leaving it untouched.
        int size = 12345;
        EXPECT_EQ(SheerstoneArt::getNamedResource(id, size), nullptr);
        EXPECT_EQ(size, 0);
        // The file-name lookup is not tried with null.
        if (id != nullptr) EXPECT_EQ(SheerstoneArt::getNamedResourceOriginalFilename(id), nullptr);
    }
}

TEST(SheerstoneArt, FontsAreTrueTypeAndLogosDecodeAtTheirScales) {
    for (int i = 0; i < 3; ++i) {
        int size = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(
            SheerstoneArt::getNamedResource(SheerstoneArt::namedResourceList[i], size));
        ASSERT_GE(size, 4);
        // 00 01 00 00 is the sfnt version a TrueType font begins with.
        EXPECT_EQ(std::memcmp(bytes, "\x00\x01\x00\x00", 4), 0) << SheerstoneArt::originalFilenames[i];
    }
    for (int scale = 1; scale <= 3; ++scale) {
        int size = 0;
        // Index 2 + scale picks entries 3, 4 and 5: the images in order of rising scale.
        const char* bytes = SheerstoneArt::getNamedResource(SheerstoneArt::namedResourceList[2 + scale], size);
        const auto image = juce::ImageFileFormat::loadFrom(bytes, static_cast<size_t>(size));
        ASSERT_TRUE(image.isValid()) << scale;
        EXPECT_EQ(image.getWidth(), 101 * scale);
        EXPECT_EQ(image.getHeight(), 24 * scale);
        EXPECT_TRUE(image.hasAlphaChannel());
    }
}
