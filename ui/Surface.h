#pragma once
// The editor's two pixel layers at one scale: `base` holds what never changes between
// frames, `work` is the frame on screen. A frame restores only its changed regions from
// `base` and redraws them.
#include <juce_graphics/juce_graphics.h>

namespace sheerstone::ui {

struct Surface {
    float scale = 1.0f;  // physical pixels per design unit
    int width = 0;
    int height = 0;
    juce::Image base;
    juce::Image work;

    Surface() = default;
    // Both images are cleared ARGB software images of width x height (negative sizes are
    // taken as 0: an empty surface on which every operation is a no-op).
    Surface(int widthPixels, int heightPixels, float pixelScale);

    // Copies r, clipped to the surface, from base to work.
    void restore(juce::Rectangle<int> r);

    // out = the premultiplied `top` pixels over the `ground` pixels, n of each: every ground
    // channel times (255 - top's alpha) / 255, rounded to nearest, added to top's channel.
    // Alpha 0 keeps the ground exactly and alpha 255 the top pixel. `out` may be `ground`.
    static void over(juce::uint32* out, const juce::uint32* top, const juce::uint32* ground, int n) noexcept;

    // Composites a soft drop shadow of `path` (design units, moved by `offset`) into an ARGB
    // `image` at `pixelScale`: the silhouette blurred to a Gaussian of sigma radius/2 units.
    // `clip` is in pixels; an empty clip means the whole image. Other image formats, a scale that
    // is not positive and a radius that is not finite draw nothing.
    static void shadow(juce::Image& image, float pixelScale, const juce::Path& path, juce::Colour colour, float radius,
                       juce::Point<float> offset, juce::Rectangle<int> clip);
};

}  // namespace sheerstone::ui
