#pragma once
// Measuring, placing and stamping text. Text is measured in design units, placed on
// whole units, and stamped into an ARGB image through a cached glyph mask per distinct
// (text, face, size, tracking, scale), with a coverage curve that depends on the ink's
// brightness so light-on-dark and dark-on-light text carry the same weight.
#include "ui/TypeFaces.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace sheerstone::ui::type {

// Design units at scale 1, relative to the pen origin on the baseline.
struct Metrics {
    float advance = 0.0f;  // typographic width, tracking between glyphs only
    float left = 0.0f;     // ink extent
    float right = 0.0f;
    float ascent = 0.0f;   // ink above the baseline, positive up
    float descent = 0.0f;  // ink below the baseline, positive down
};

enum class Align { left = 0, centre = 1, right = 2 };
enum class By { ink = 0, advance = 1 };

// Beyond this many distinct keys the mask map is emptied whole.
inline constexpr std::size_t kMaxMasks = 2049;

// The smallest cap height, in pixels, text is drawn with: below it the small mono labels of
// the smallest window stop being legible.
inline constexpr float kMinCapPixels = 5.0f;

// The style as drawn at `scale`: its size raised, where needed, so that its cap height is at
// least kMinCapPixels, with the same letter spacing in design units. Sizes that already
// reach it (every role at scale 1 and above) stay.
Style legible(const Style& style, float scale);

Metrics measure(const Style& style, const juce::String& text);

// The pen origin, in whole design units, that aligns the text at x; y is only rounded.
juce::Point<float> place(const Style& style, const juce::String& text, float x, float y, Align align, By by);

// Stamps the text with its pen origin at (x, y) design units into an opaque ARGB target
// at `scale`. `clip` is in target pixels (empty: the whole image). Callers align with
// `place` first and pass Align::left. Non-ARGB targets are left alone.
void draw(juce::Image& target, float scale, const Style& style, const juce::String& text, float x, float y, Align align,
          juce::Colour colour, juce::Rectangle<int> clip);

namespace detail {
// The mask map's key: text|face|size|tracking|scale.
juce::String maskKey(const Style& style, const juce::String& text, float scale);
// Perceived brightness of a colour, 0..1.
float luminance(juce::Colour colour);
// The coverage exponent: lighter inks are thinned less by anti-aliasing.
float gammaFor(float luminance);
// Coverage 0..255 to blend weight 0..255, including the colour's alpha.
std::array<juce::uint8, 256> coverageCurve(juce::Colour colour);
}  // namespace detail

}  // namespace sheerstone::ui::type
