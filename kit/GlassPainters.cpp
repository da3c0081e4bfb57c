/*
 * Paints the kit's glass shapes directly into a Graphics context. The two body painters fill a
 * rounded path with a vertical gradient, clip to that path inside a ScopedSaveState so the sheen
 * and shade layers stay within the shape, then stroke an outline once the clip is restored.
 * renderTactileCap instead paints into a new cleared ARGB image, so the cap can be kept and drawn
 * again. Unqualified palette names such as chip and line resolve to fathom7::glass.
 */
#include "kit/GlassPainters.h"

#include "kit/Juce7Compat.h"
#include "kit/Palette.h"

#include <algorithm>
#include <cmath>

namespace fathom7 {

// Forwards to the compat helper so the version-dependent Font construction lives in one place.
juce::Font brandFont(float height, bool bold) { return compat::defaultSansFont(height, bold); }

}  // namespace fathom7

namespace fathom7::glass {

namespace {

juce::Colour withAlphaByte(juce::Colour c, int alpha) { return c.withAlpha(static_cast<juce::uint8>(alpha)); }

juce::Colour black(int alpha) { return withAlphaByte(juce::Colours::black, alpha); }
juce::Colour white(int alpha) { return withAlphaByte(juce::Colours::white, alpha); }

// Each channel divided by `f` and truncated, alpha kept.
juce::Colour dividedBy(juce::Colour c, float f) {
    // Truncates rather than rounds: a channel of 200 divided by 1.1 gives 181.8, stored as 181;
    // the alpha is kept unchanged.
    const auto channel = [f](juce::uint8 v) { return static_cast<juce::uint8>(static_cast<float>(v) / f); };
    return juce::Colour(channel(c.getRed()), channel(c.getGreen()), channel(c.getBlue()), c.getAlpha());
}

// A linear gradient (last argument false) running straight down at one x from y0 to y1.
juce::ColourGradient vertical(juce::Colour top, juce::Colour bottom, float x, float y0, float y1) {
    return juce::ColourGradient(top, x, y0, bottom, x, y1, false);
}

void strokeArc(juce::Graphics& g, float cx, float cy, float radius, float from, float to, float thickness) {
    juce::Path arc;
    arc.addCentredArc(cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath(arc, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

}  // namespace

void drawGlassChip(juce::Graphics& g, juce::Rectangle<float> r, float radius, bool highlighted, bool pressed) {
    // The radius is capped at half the height, so a large radius gives a capsule: height 20 with
    // radius 12 gives rad 10.
    const float rad = std::min(r.getHeight() * 0.5f, radius);
    juce::Path body;
    body.addRoundedRectangle(r, rad);

    juce::Colour top;
    // f divides chip for the gradient's bottom stop: 1.02 when pressed keeps the body nearly flat,
    // and 1.1 otherwise darkens the bottom.
    float f = 1.02f;
    if (pressed) {
        top = chip.darker(0.1f);
    } else {
        // Drop shadows are painted only when not pressed, a darker one shifted 1.1 down and a
        // fainter one 0.6 wider on each side, so a pressed chip reads as sunk.
        g.setColour(black(0x42));
        g.fillRoundedRectangle(r.translated(0.0f, 1.1f), rad);
        g.setColour(black(0x1A));
        g.fillRoundedRectangle({r.getX() - 0.6f, r.getY() + 1.4f, r.getWidth() + 1.2f, r.getHeight() + 1.2f},
                               rad + 0.6f);
        top = highlighted ? chipHi.brighter(0.07f) : chipHi;
        f = 1.1f;
    }

    const float cx = r.getCentreX();
    g.setGradientFill(vertical(top, dividedBy(chip, f), cx, r.getY(), r.getBottom()));
    g.fillPath(body);

    {
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(body);
        if (pressed) {
            const float h = 0.45f * r.getHeight();
            auto shade = vertical(black(0x4C), black(0), cx, r.getY(), r.getY() + h);
            shade.addColour(0.45, black(0x1F));
            g.setGradientFill(shade);
            g.fillRect(juce::Rectangle<float>(r.getX(), r.getY(), r.getWidth(), h));
            g.setColour(white(0x0D));
            g.fillRect(juce::Rectangle<float>(r.getX(), r.getBottom() - 1.2f, r.getWidth(), 1.2f));
        } else {
            g.setColour(white(highlighted ? 0x29 : 0x1C));
            // A one-pixel highlight under the top edge, inset 1 on each side; the width is clamped
            // at zero for rectangles narrower than 2.
            g.fillRect(
                juce::Rectangle<float>(r.getX() + 1.0f, r.getY() + 0.8f, std::max(r.getWidth() - 2.0f, 0.0f), 1.0f));
            const float h = 0.38f * r.getHeight();
            g.setGradientFill(vertical(white(highlighted ? 0x12 : 0x0D), white(0), cx, r.getY(), r.getY() + h));
            g.fillRect(juce::Rectangle<float>(r.getX(), r.getY(), r.getWidth(), h));
        }
    }

    g.setColour(withAlphaByte(line, 0xF2));
    g.drawRoundedRectangle(r.reduced(0.4f), rad - 0.4f, 1.0f);
}

void drawWetPill(juce::Graphics& g, juce::Rectangle<float> r, juce::Colour base, juce::Colour light, float radius,
                 bool pressed) {
    const float rad = std::min(r.getHeight() * 0.5f, radius);
    if (!pressed) {
        g.setColour(black(0x38));
        g.fillRoundedRectangle(r.translated(0.0f, 1.1f), rad);
    }
    g.setColour(withAlphaByte(base, 0x38));
    // A halo of the base colour grown 1.8 all round, with its radius grown by the same amount to
    // keep the corners concentric.
    g.fillRoundedRectangle(r.expanded(1.8f), rad + 1.8f);

    juce::Path body;
    body.addRoundedRectangle(r, rad);
    const float cx = r.getCentreX();
    // Pressing darkens the light top instead of brightening it; each stop's alpha is pinned to its
    // input colour's alpha.
    const auto top = (pressed ? light.darker(0.08f) : light.brighter(0.18f)).withAlpha(light.getAlpha());
    const auto bottom = (pressed ? base.darker(0.25f) : base.darker(0.15f)).withAlpha(base.getAlpha());
    g.setGradientFill(vertical(top, bottom, cx, r.getY(), r.getBottom()));
    g.fillPath(body);

    {
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(body);

        const float glossH = 0.55f * r.getHeight();
        auto gloss = vertical(white(pressed ? 0x2E : 0x6B), white(0), cx, r.getY(), r.getY() + glossH);
        gloss.addColour(0.38, white(pressed ? 0x1A : 0x38));
        g.setGradientFill(gloss);
        g.fillRect(juce::Rectangle<float>(r.getX(), r.getY(), r.getWidth(), glossH));

        const float sheenH = 0.24f * r.getHeight();
        g.setGradientFill(vertical(white(0), white(0x2E), cx, r.getBottom() - sheenH, r.getBottom()));
        g.fillRect(juce::Rectangle<float>(r.getX(), r.getBottom() - sheenH, r.getWidth(), sheenH));

        g.setColour(withAlphaByte(base.darker(0.55f), 0x73));
        g.fillRect(juce::Rectangle<float>(r.getX(), r.getBottom() - 1.4f, r.getWidth(), 1.4f));

        if (pressed) {
            const auto c = base.darker(0.62f);
            const float shadeH = 0.48f * r.getHeight();
            auto shade = vertical(withAlphaByte(c, 0x6B), withAlphaByte(c, 0), cx, r.getY(), r.getY() + shadeH);
            shade.addColour(0.45, withAlphaByte(c, 0x29));
            g.setGradientFill(shade);
            g.fillRect(juce::Rectangle<float>(r.getX(), r.getY(), r.getWidth(), shadeH));
        }
    }

    g.setColour(withAlphaByte(light.brighter(0.35f), pressed ? 0x4C : 0x99));
    g.drawRoundedRectangle(r.reduced(0.9f), rad - 0.9f, 1.1f);
}

juce::Image renderTactileCap(int size, juce::Colour colour, float scale) {
    const float s = static_cast<float>(std::max(size, 8));
    const float pad = std::ceil(0.3f * s);
    const float total = s + 2.0f * pad;
    // The image holds the cap plus shadow padding in physical pixels, at least 1: size 20 at scale
    // 2 gives s 20, pad ceil(6) = 6, total 32 and a 64 by 64 image. Sizes below 8 are drawn as 8.
    const int n = std::max(static_cast<int>(std::ceil(scale * total)), 1);
    juce::Image image(juce::Image::ARGB, n, n, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));

    const float c = total / 2.0f;
    const float R = s / 2.0f;

    const float shadowY = c + 0.11f * R;
    // For R 10 and pad 6, the radial shadow is centred 1.1 below the middle with radius 15.4.
    const float SR = R + 0.9f * pad;
    juce::ColourGradient shadow(black(0x7A), c, shadowY, black(0), c + SR, shadowY, true);
    shadow.addColour(0.6, black(0x52));
    shadow.addColour(0.78, black(0x21));
    shadow.addColour(0.91, black(0x0A));
    g.setGradientFill(shadow);
    g.fillEllipse(c - SR, shadowY - SR, 2.0f * SR, 2.0f * SR);

    auto bodyFill = vertical(chipHi.brighter(0.1f), chip.darker(0.16f), c, c - R, c + R);
    bodyFill.addColour(0.52, chipHi.darker(0.03f));
    g.setGradientFill(bodyFill);
    g.fillEllipse(c - R, c - R, s, s);

    {
        juce::Graphics::ScopedSaveState saved(g);
        juce::Path body;
        body.addEllipse(c - R, c - R, s, s);
        g.reduceClipRegion(body);
        g.setGradientFill(vertical(white(0x11), white(0), c, c - R, c - R + 0.42f * s));
        g.fillRect(juce::Rectangle<float>(c - R, c - R, s, 0.42f * s));
    }

    g.setColour(black(0x1A));
    g.drawEllipse(c - R + 0.055f * R, c - R + 0.055f * R, s - 0.11f * R, s - 0.11f * R, std::max(0.11f * R, 1.0f));

    g.setColour(withAlphaByte(line, 0xF2));
    g.drawEllipse(c - R + 0.5f, c - R + 0.5f, s - 1.0f, s - 1.0f, 1.1f);

    g.setColour(black(0x57));
    strokeArc(g, c, c, R - 0.8f, 1.9915928f, 4.2915926f, 1.2f);

    // The tint keeps the hue, cuts saturation to 16 percent and maps brightness into 0.55 to 0.95,
    // so any colour yields a pale light.
    const auto tint = juce::Colour::fromHSV(colour.getHue(), colour.getSaturation() * 0.16f,
                                            std::clamp(0.55f + 0.4f * colour.getBrightness(), 0.0f, 1.0f), 1.0f);
    struct LightArc {
        float halfAngle, thickness, alpha;
    };
    static constexpr LightArc kLightArcs[] = {{1.45f, 1.6f, 0.12f}, {1.15f, 1.3f, 0.3f}, {0.8f, 1.0f, 0.6f}};
    // Three arcs centred on angle zero, the top in JUCE's arc convention, going from wide and
    // faint to narrow and bright; alpha 0.12 becomes lround(30.6) = 31.
    for (const auto& arc : kLightArcs) {
        g.setColour(withAlphaByte(tint, std::clamp(static_cast<int>(std::lround(255.0f * arc.alpha)), 0, 255)));
        strokeArc(g, c, c, R - 1.0f, -arc.halfAngle, arc.halfAngle, arc.thickness);
    }
    return image;
}

}  // namespace fathom7::glass
