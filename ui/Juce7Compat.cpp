/*
 * Checks font bytes with FreeType before giving them to JUCE on Linux and BSD. After that, it
 * refuses any typeface that JUCE returns null or without a name, so callers get either a usable
 * typeface or null.
 */
#include "ui/Juce7Compat.h"

#if JUCE_LINUX || JUCE_BSD
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace sheerstone::ui::compat {

namespace {

// Starts a FreeType library and loads a face only to test the bytes, then releases both before
// returning. It accepts the bytes only if the face has a family name and at least one glyph. Other
// platforms accept the bytes without checking.
bool freeTypeCanOpen(const void* bytes, std::size_t size) {
#if JUCE_LINUX || JUCE_BSD
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    const bool opened =
        FT_New_Memory_Face(library, static_cast<const FT_Byte*>(bytes), static_cast<FT_Long>(size), 0, &face) == 0;
    const bool usable = opened && face != nullptr && face->family_name != nullptr && face->num_glyphs > 0;
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return usable;
#else
    juce::ignoreUnused(bytes, size);
    return true;
#endif
}

}  // namespace

juce::Typeface::Ptr typefaceFromMemory(const void* bytes, std::size_t size) {
    // Sizes above long's range are refused before they are cast to FT_Long.
    if (bytes == nullptr || size == 0 || size > static_cast<std::size_t>(std::numeric_limits<long>::max()) ||
        !freeTypeCanOpen(bytes, size))
        return nullptr;
    auto typeface = juce::Typeface::createSystemTypefaceFor(bytes, size);
    if (typeface == nullptr || typeface->getName().isEmpty()) return nullptr;
    return typeface;
}

}  // namespace sheerstone::ui::compat
