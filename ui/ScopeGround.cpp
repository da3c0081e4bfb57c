/*
 * Paints the scope's static ground into the surface's base image, in design units scaled by
 * `scale`: the background and its sheen, the plot panel with a style-tinted glow, the grid, the
 * band edges, the reduction ramp and the meter troughs. A dither that depends only on pixel
 * position follows, then every scale label and value tab, each recorded in `texts` by key. All
 * drawing is clipped to wholePixels of fullArea. drawGround clears groundDirty and texts first, so
 * each call rebuilds the record from scratch.
 */
#include "ui/ScopeGround.h"
#include "ui/Scope.h"
#include "ui/Theme.h"

#include <cmath>

namespace sheerstone::ui {

namespace {

using type::Align;
using type::By;

// Baseline of a scale label that sits centred on a grid line or tick at `lineY`.
float labelBaselineFor(float lineY) { return std::round(std::round(lineY) + 0.5f + 3.49f); }

juce::Colour withAlpha(juce::Colour c, int alpha) { return c.withAlpha(static_cast<juce::uint8>(alpha)); }

// The pixels the scope's area covers whole. The ground is drawn over the static layer again
// whenever it changes; a pixel the area's edge covers only in part would take the ground's
// edge once more each time (and differ from a first drawing), so those pixels are left to
// the static layer, which draws the same ground there.
juce::Rectangle<int> wholePixels(juce::Rectangle<int> area, float scale) {
    // Whole pixels are found by rounding inward. For example, at scale 1.5 the rectangle spans y
    // from ceil(54) = 54 to floor(798) = 798 and x from 0 to 1398.
    const auto inner = juce::Rectangle<int>::leftTopRightBottom(
        0, static_cast<int>(std::ceil(36.0f * scale)), static_cast<int>(std::floor(932.0f * scale)),
        static_cast<int>(std::floor(Scope::kPlotFloor * scale)));
    return area.getIntersection(inner);
}

}  // namespace

namespace ground {

// The top shade runs seven units down from y = 36, from dark to clear, with a stop at 0.3; the
// bottom edge is a one-unit dark line at y = 531, just above the plot floor. Both are intersected
// with `area`, so callers can limit them.
void bandEdges(juce::Graphics& g, juce::Rectangle<float> area) {
    const auto top = juce::Rectangle<float>(0.0f, 36.0f, 1040.0f, 7.0f).getIntersection(area);
    if (!top.isEmpty()) {
        juce::ColourGradient shade(juce::Colour(0x8C000000u), 0.0f, 36.0f, juce::Colour(0x00000000u), 0.0f, 43.0f,
                                   false);
        shade.addColour(0.3, juce::Colour(0x38000000u));
        g.setGradientFill(shade);
        g.fillRect(top);
    }
    const auto bottom = juce::Rectangle<float>(0.0f, 531.0f, 1040.0f, 1.0f).getIntersection(area);
    if (!bottom.isEmpty()) {
        g.setColour(juce::Colour(0xB2000000u));
        g.fillRect(bottom);
    }
}

// Each pixel gets -1, 0 or +1 on its first min(3, stride) bytes, from a hash of its coordinates
// alone, so redrawing the same area gives the same pixels.
void dither(juce::Image& image, juce::Rectangle<int> area) {
    if (!image.isValid()) return;
    area = area.getIntersection(image.getBounds());
    if (area.isEmpty()) return;
    juce::Image::BitmapData data(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                 juce::Image::BitmapData::readWrite);
    const int colourChannels = std::min(3, data.pixelStride);
    for (int row = 0; row < area.getHeight(); ++row) {
        const auto y = static_cast<juce::uint32>(area.getY() + row);
        juce::uint8* pixel = data.getLinePointer(row);
        for (int col = 0; col < area.getWidth(); ++col, pixel += data.pixelStride) {
            const auto x = static_cast<juce::uint32>(area.getX() + col);
            juce::uint32 h = (x * 0x85EBCA77u) ^ (y * 0xC2B2AE3Du);
            h ^= h >> 15;
            h *= 0x9E3779B1u;
            h ^= h >> 13;
            // Two bytes summed: a triangular distribution over 0..510. Rounded (sum/255 - 1)
            // is -1 up to 127 and +1 from 383; the thresholds never fall on a half.
            const juce::uint32 sum = (h & 0xFFu) + ((h >> 8) & 0xFFu);
            // Of the 65536 byte pairs, 8256 sum to 127 or less and 8256 sum to 383 or more, so
            // about 12.6% of pixels step down, the same share step up, and the rest are untouched.
            const int n = sum <= 127u ? -1 : sum >= 383u ? 1 : 0;
            if (n == 0) continue;
            for (int ch = 0; ch < colourChannels; ++ch)
                pixel[ch] = static_cast<juce::uint8>(std::clamp(pixel[ch] + n, 0, 255));
        }
    }
}

}  // namespace ground

// type::legible adapts the style to the scale, and type::place turns the alignment into a pen
// position that is then drawn left-aligned. The key's record is replaced, so a redraw under the
// same key leaves one entry.
void Scope::putText(juce::Image& target, const juce::String& key, const type::Style& style, const juce::String& text,
                    float x, float y, Align align, By by, juce::Colour colour) {
    const auto shown = type::legible(style, scale);
    const auto pen = type::place(shown, text, x, y, align, by);
    type::draw(target, scale, shown, text, pen.x, pen.y, Align::left, colour, wholePixels(fullArea, scale));
    texts[key] = {text, pen.x, pen.y};
}

void Scope::drawValueTab(juce::Image& target, const juce::String& key, float centreY, const juce::String& text,
                         juce::Colour fill, juce::Colour ink) {
    // The tab is 14 units high and sits on a whole unit; for example, centreY 47 gives a top of
    // floor(40.5) = 40.
    const float top = std::floor(centreY - 7.0f + 0.5f);
    {
        juce::Graphics g(target);
        g.reduceClipRegion(wholePixels(fullArea, scale));
        g.addTransform(juce::AffineTransform::scale(scale));
        g.setColour(fill);
        g.fillRoundedRectangle(788.0f, top, 26.0f, 14.0f, 3.0f);
    }
    // Centred by advance, so a value whose digits change does not jitter.
    putText(target, key, type::role::scale, text, 801.0f, std::round(top + 7.0f + 3.49f), Align::centre, By::advance,
            ink);
}

// The dirty flag and the records are cleared before the early return, so an unusable surface
// leaves no texts, and nothing is retried until groundDirty is set again.
void Scope::drawGround(Surface& surface) {
    groundDirty = false;
    ++groundDrawCount;
    texts.clear();
    if (scale <= 0.0f || fullArea.isEmpty() || !surface.base.isValid()) return;
    const juce::Colour tint = styleTint(drawnStyle).withAlpha(1.0f);
    const auto area = wholePixels(fullArea, scale);
    {
        juce::Graphics g(surface.base);
        g.reduceClipRegion(area);
        g.addTransform(juce::AffineTransform::scale(scale));

        g.setColour(theme::obsidian);
        g.fillRect(0.0f, 36.0f, 932.0f, 496.0f);
        juce::ColourGradient sheen(withAlpha(ground::detail::sheenInk, 0x0D), 0.0f, 0.0f,
                                   withAlpha(ground::detail::sheenInk, 0x00), 748.8f, 736.0f, false);
        sheen.addColour(0.22, withAlpha(ground::detail::sheenInk, 0x06));
        sheen.addColour(0.48, withAlpha(ground::detail::sheenInk, 0x02));
        g.setGradientFill(sheen);
        g.fillRect(0.0f, 36.0f, 932.0f, 496.0f);

        g.setColour(theme::ink0);
        g.fillRect(28.0f, 36.0f, 760.0f, 496.0f);

        g.saveState();
        g.reduceClipRegion(28, 36, 760, 496);
        // The style's colour rising from below the plot's right half.
        g.setGradientFill(
            juce::ColourGradient(withAlpha(tint, 0x29), 648.0f, 572.0f, withAlpha(tint, 0x00), 28.0f, 572.0f, true));
        g.fillRect(28.0f, 36.0f, 760.0f, 496.0f);
        // Grid lines sit at -3 to -18 dB with alternating strength: -3, -9 and -15 use alpha 0x0D,
        // while -6, -12 and -18 use 0x16.
        for (int n = 3; n <= 18; n += 3) {
            g.setColour(withAlpha(theme::gridInk, (n / 3) % 2 == 1 ? 0x0D : 0x16));
            g.fillRect(28.0f, std::round(levelY(static_cast<float>(-n))), 760.0f, 1.0f);
        }
        g.setColour(withAlpha(theme::gridInk, 0x0F));
        for (const float x : {636.0f, 484.0f, 332.0f, 180.0f}) g.fillRect(x, 36.0f, 1.0f, 496.0f);
        g.restoreState();

        ground::bandEdges(g, {0.0f, 36.0f, 932.0f, 496.0f});

        // The reduction ramp beside the plot: a reduction's colour sits at its depth.
        const auto ramp = theme::heatGradient(40.0f, 208.0f);
        // The ramp runs from y 40 to 208, that is kPlotTop plus kReductionSpan, the range
        // reductionDepth maps 0 to 15 dB onto.
        g.setGradientFill(ramp);
        g.fillRect(21.0f, 40.0f, 3.0f, 168.0f);

        g.setColour(theme::ink2);
        g.fillRect(817.0f, 40.0f, 10.0f, 470.0f);
        g.fillRect(829.0f, 40.0f, 10.0f, 470.0f);
        g.fillRect(845.0f, 40.0f, 26.0f, 470.0f);
        g.fillRect(896.0f, 40.0f, 32.0f, 470.0f);
    }
    // The dither is applied before any text is drawn, so the labels and tabs are left undithered.
    ground::dither(surface.base, area);

    auto& base = surface.base;
    const bool hasTarget = std::isfinite(targetLine);
    for (int n = 3; n <= 18; n += 3) {
        const float level = static_cast<float>(-n);
        // A label is skipped only within 0.6 dB of the target: a target of -9 hides the -9 label,
        // while a target of -8 hides none.
        if (hasTarget && std::abs(level - targetLine) < 0.6f) continue;  // the target's tab stands there
        putText(base, "scale.level." + juce::String(n), type::role::scale, theme::fmt(level, 0), 810.0f,
                labelBaselineFor(levelY(level)), Align::right, By::ink, theme::textDim);
    }
    drawValueTab(base, "tab.ceiling.text", 47.0f, theme::fmt(drawnCeiling, 1), theme::ice, theme::textOnLight);
    if (hasTarget)
        drawValueTab(base, "tab.target.text", std::round(levelY(targetLine)) + 0.5f, theme::fmt(targetLine, 0),
                     theme::lufs, juce::Colour(0xFF2A0820u));

    // The 0 label shares the ceiling tab's baseline of 47. The others sit at their reduction
    // depth, coloured by the heat of at least 3 dB, so the 1 and 2 labels take heat(3).
    for (const int n : {0, 1, 2, 3, 6, 9, 12}) {
        if (n == 0) {
            putText(base, "scale.gr.0", type::role::scale, "0", 17.0f, 47.0f, Align::right, By::ink, theme::textMid);
            continue;
        }
        putText(base, "scale.gr." + juce::String(n), type::role::scale, theme::minus + juce::String(n), 17.0f,
                labelBaselineFor(reductionDepth(static_cast<float>(n))), Align::right, By::ink,
                withAlpha(theme::heat(static_cast<float>(std::max(3, n))), 0xE6));
    }
    putText(base, "label.gutter.gr", type::role::label, "GR", 14.0f, 228.0f, Align::centre, By::ink, theme::heat(4.0f));

    putText(base, "label.meter.out", type::role::label, "OUT", 828.0f, 524.0f, Align::centre, By::ink, theme::textDim);
    putText(base, "label.meter.lufs", type::role::label, "LUFS", 858.0f, 524.0f, Align::centre, By::ink, theme::lufs);
    putText(base, "label.meter.gr", type::role::label, "GR", 912.0f, 524.0f, Align::centre, By::ink, theme::heat(4.0f));

    for (const int n : {1, 2, 3, 4, 6, 9, 12}) {
        // The meter scale follows a square-root law over 470 units from y 40; for example, n = 6
        // gives 40 + 470 x sqrt(0.4), about 337.
        const float depth = 40.0f + 470.0f * std::sqrt(std::min(static_cast<float>(n), 15.0f) / 15.0f);
        putText(base, "scale.grm." + juce::String(n), type::role::scale, theme::minus + juce::String(n), 892.0f,
                labelBaselineFor(depth), Align::right, By::ink, theme::textDim);
    }
    putText(base, "scale.grm.0", type::role::scale, "0", 892.0f, 47.0f, Align::right, By::ink, theme::textDim);
}

}  // namespace sheerstone::ui
