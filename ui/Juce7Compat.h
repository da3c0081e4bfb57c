#pragma once
// The few places where this code meets a JUCE 7.0.5 API that differs from the JUCE 8 one
// the drawing code was designed against. Everything version-dependent stays in this file.
#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <limits>

namespace sheerstone::ui::compat {

// JUCE 7 has no FontOptions. Restyling a Font (boldened, setStyleFlags, setTypefaceName)
// would look the face up by name and lose a typeface loaded from memory, so a font is
// only ever built from the typeface and a height. A null typeface gives JUCE's default
// sans-serif at that height.
inline juce::Font fontOf(const juce::Typeface::Ptr& typeface, float height) {
    if (typeface == nullptr) return juce::Font(height);
    return juce::Font(typeface).withHeight(height);
}

// A typeface from font file bytes, or null when they are not a font. On Linux, JUCE 7
// hands the bytes to FreeType and crashes when FreeType cannot open them, so they are
// tried with FreeType first. JUCE copies the bytes; the caller's buffer may go afterwards.
juce::Typeface::Ptr typefaceFromMemory(const void* bytes, std::size_t size);

}  // namespace sheerstone::ui::compat
