#pragma once
// Small pieces the control surface's drawing files share: a colour at an alpha byte, a
// layout box as a rectangle, and a design rectangle as the whole pixels it touches.
#include "ui/FaceLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace sheerstone::ui::paint {

inline juce::Colour alpha(juce::Colour c, int a) { return c.withAlpha(static_cast<juce::uint8>(a)); }

inline juce::Rectangle<float> rect(const lay::Box& b) { return {b.x, b.y, b.w, b.h}; }

inline juce::Rectangle<int> toPixels(juce::Rectangle<float> design, float scale) {
    const auto x0 = static_cast<int>(std::floor(design.getX() * scale));
    const auto y0 = static_cast<int>(std::floor(design.getY() * scale));
    const auto x1 = static_cast<int>(std::ceil(design.getRight() * scale));
    const auto y1 = static_cast<int>(std::ceil(design.getBottom() * scale));
    return juce::Rectangle<int>::leftTopRightBottom(x0, y0, x1, y1);
}

}  // namespace sheerstone::ui::paint
