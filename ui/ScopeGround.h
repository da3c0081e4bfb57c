#pragma once
// Pieces of the display's ground that the control surface's static layer shares.
#include <juce_graphics/juce_graphics.h>

namespace sheerstone::ui::ground {

// The shading under the header and the line over the footer, limited to `area` (design
// units, drawn through g's transform).
void bandEdges(juce::Graphics& g, juce::Rectangle<float> area);

// A fixed +-1 noise on the colour channels of `area` (image pixels, clipped to the image)
// that breaks up banding in the dark gradients. It depends only on the pixel position, so
// drawing the same ground twice gives the same pixels.
void dither(juce::Image& image, juce::Rectangle<int> area);

// A horizontal rail of the window: the header bar (deck false) or the bottom deck.
void rail(juce::Graphics& g, juce::Rectangle<float> area, bool deck);

}  // namespace sheerstone::ui::ground
