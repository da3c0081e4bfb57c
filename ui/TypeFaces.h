#pragma once
// The embedded faces, the fonts built from them, and the per-process cache that holds
// the faces, their cap-height factors and the glyph masks of drawn text.
#include "ui/TypeStyle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

namespace sheerstone::ui::type {

// A text's single-channel coverage image and where its top-left corner sits relative to
// the pen origin, in pixels. A null image means the text has no ink (spaces).
struct Mask {
    juce::Image image;
    juce::Point<int> offset;
};

class Cache : public juce::DeletedAtShutdown {
public:
    // Where font files come from: the file name in, the bytes out (empty when missing).
    // The product reads the embedded resource table; tests substitute missing or broken files.
    using FontSource = std::function<juce::MemoryBlock(const char* fileName)>;

    Cache();
    ~Cache() override;

    std::map<int, juce::Typeface::Ptr> faces;
    std::map<int, float> capFactors;
    std::map<juce::String, Mask> masks;
    FontSource fontSource;

    // Forgets faces, factors and masks, so the next request loads everything again.
    void clear();

    JUCE_DECLARE_SINGLETON(Cache, false)
};

// The embedded file's bytes, found by its original file name; empty when there is none.
juce::MemoryBlock embeddedFile(const char* fileName);

// The typeface of face 0, 1 or 2 (any other index is face 0), or null when it cannot be
// loaded; a null result is retried on the next call.
juce::Typeface::Ptr faceOf(int faceIndex);

// A font of that face and JUCE height; the default sans-serif when the face is missing.
juce::Font rawFont(int faceIndex, float height);

// The JUCE font height per em for the style's face, so that text of size s at scale g
// has a cap height of 0.686 s g (sans) or 0.698 s g (mono) pixels.
float heightPerEm(const Style& style);

// The font a style is drawn with at a scale.
juce::Font fontFor(const Style& style, float scale);

// JUCE's default look-and-feel while an editor exists, with Archivo 400 as its default
// sans-serif, so fonts naming no typeface render in the product's face.
class ArchivoDefault : public juce::LookAndFeel_V4, public juce::DeletedAtShutdown {
public:
    ArchivoDefault();
    ~ArchivoDefault() override;

    // Creates the instance and makes it the default, once; later calls do nothing.
    static void install();

    JUCE_DECLARE_SINGLETON(ArchivoDefault, false)
};

}  // namespace sheerstone::ui::type
