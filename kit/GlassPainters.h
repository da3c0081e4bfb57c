#pragma once
// The kit's shape painters and its font: a dark glass body, a glossy accent body and the
// round tactile cap that slider thumbs and knobs are drawn from.
#include <juce_graphics/juce_graphics.h>

namespace fathom7 {

// The default sans-serif typeface of the current look-and-feel at `height`; the editor
// decides which face that is, so the kit names none.
juce::Font brandFont(float height, bool bold);

}  // namespace fathom7

namespace fathom7::glass {

// A dark glass body with a drop shadow and a top sheen, or sunk in when pressed.
void drawGlassChip(juce::Graphics& g, juce::Rectangle<float> r, float radius, bool highlighted, bool pressed);

// A glossy accent body with a halo, for a control that is switched on.
void drawWetPill(juce::Graphics& g, juce::Rectangle<float> r, juce::Colour base, juce::Colour light, float radius,
                 bool pressed);

// The round cap sprite of `size` logical pixels (at least 8) with room for its shadow,
// rendered at `scale` physical pixels per logical pixel, tinted by `colour`'s hue.
juce::Image renderTactileCap(int size, juce::Colour colour, float scale);

}  // namespace fathom7::glass
