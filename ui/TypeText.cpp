#include "ui/TypeText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sheerstone::ui::type {

namespace {

// Layout precision for measuring: 16 times the design size.
constexpr float kMeasureScale = 16.0f;

// The text on one line at `scale`, each glyph moved right by its share of tracking.
juce::GlyphArrangement layout(const Style& style, const juce::String& text, float scale, float& advance) {
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText(fontFor(style, scale), text, 0.0f, 0.0f, 1.0e10f, false);
    const float track = scale * style.size * style.tracking;
    const int count = glyphs.getNumGlyphs();
    if (track != 0.0f)
        for (int i = 1; i < count; ++i) glyphs.moveRangeOfGlyphs(i, 1, static_cast<float>(i) * track, 0.0f);
    advance = count > 0 ? glyphs.getGlyph(count - 1).getRight() + track : 0.0f;
    return glyphs;
}

juce::Rectangle<float> inkBounds(const juce::GlyphArrangement& glyphs) {
    juce::Path outline;
    glyphs.createPath(outline);
    return outline.getBounds();
}

juce::String zeroedDigits(const juce::String& text) {
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        out += juce::CharacterFunctions::isDigit(c) ? static_cast<juce::juce_wchar>('0') : c;
    }
    return out;
}

juce::String fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

}  // namespace

Style legible(const Style& style, float scale) {
    if (!(scale > 0.0f) || !std::isfinite(scale)) return style;
    // The design cap height per em of the embedded faces (the fonts are sized to it).
    const float capPerEm = style.family == 1 ? 0.698f : 0.686f;
    // Rounded up to a hundredth, so the cap height is not a rounding error short of the minimum.
    const float least = std::ceil(kMinCapPixels / (capPerEm * scale) * 100.0f) / 100.0f;
    if (!(least > style.size)) return style;
    // The glyphs grow; the space between them stays what it was, so a tracked label does not
    // run far past where it ended.
    Style shown = style;
    shown.size = least;
    shown.tracking = style.tracking * style.size / least;
    return shown;
}

Metrics measure(const Style& style, const juce::String& text) {
    if (text.isEmpty()) return {};
    float advance = 0.0f;
    const auto glyphs = layout(style, text, kMeasureScale, advance);
    Metrics m;
    m.advance = advance / kMeasureScale - style.tracking * style.size;
    const auto ink = inkBounds(glyphs);
    if (!ink.isEmpty()) {
        m.left = ink.getX() / kMeasureScale;
        m.right = ink.getRight() / kMeasureScale;
        m.ascent = -ink.getY() / kMeasureScale;
        m.descent = ink.getBottom() / kMeasureScale;
    }
    return m;
}

juce::Point<float> place(const Style& style, const juce::String& text, float x, float y, Align align, By by) {
    const auto m = measure(style, text);
    float pen = x;
    if (by == By::ink) {
        if (align == Align::left)
            pen = std::ceil(x - m.left - 0.000001f);
        else if (align == Align::right)
            pen = std::floor(x - m.right + 0.000001f);
        else
            pen = x - (m.left + m.right) / 2.0f;
    } else {
        if (align == Align::right) {
            pen = x - m.advance;
        } else if (align == Align::centre) {
            // Centre the advance box, but correct by the ink offset of the same text with
            // every digit a zero: a changing number keeps its place.
            const auto z = measure(style, zeroedDigits(text));
            pen = x - m.advance / 2.0f - ((z.left + z.right) / 2.0f - z.advance / 2.0f);
        }
    }
    return {std::floor(pen + 0.5f), std::floor(y + 0.5f)};
}

namespace detail {

juce::String maskKey(const Style& style, const juce::String& text, float scale) {
    const char face = style.family == 1 ? '2' : (style.weight >= 600 ? '1' : '0');
    return text + "|" + juce::String::charToString(face) + "|" + fixed(style.size, 2) + "|" + fixed(style.tracking, 3) +
           "|" + fixed(scale, 3);
}

float luminance(juce::Colour colour) {
    const float r = colour.getFloatRed();
    const float g = colour.getFloatGreen();
    const float b = colour.getFloatBlue();
    return std::sqrt(0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

float gammaFor(float l) { return l > 0.3f ? 0.65f : 0.85f; }

std::array<juce::uint8, 256> coverageCurve(juce::Colour colour) {
    const float gamma = gammaFor(luminance(colour));
    const float alpha = static_cast<float>(colour.getAlpha()) / 255.0f;
    std::array<juce::uint8, 256> lut{};
    for (int i = 0; i < 256; ++i) {
        const float v = 255.0f * std::pow(static_cast<float>(i) / 255.0f, gamma) * alpha + 0.5f;
        lut[static_cast<size_t>(i)] = static_cast<juce::uint8>(std::clamp(static_cast<int>(v), 0, 255));
    }
    return lut;
}

}  // namespace detail

namespace {

Mask renderMask(const Style& style, const juce::String& text, float scale) {
    float advance = 0.0f;
    const auto glyphs = layout(style, text, scale, advance);
    juce::Path outline;
    glyphs.createPath(outline);
    const auto ink = outline.getBounds();
    if (!(ink.getWidth() > 0.0f) || !(ink.getHeight() > 0.0f)) return {};
    // Far more than any label needs; a longer text is treated as having no ink rather
    // than allocating without bound.
    constexpr float kMaxExtent = 32768.0f;
    if (!(ink.getWidth() < kMaxExtent) || !(ink.getHeight() < kMaxExtent) || !(std::abs(ink.getX()) < kMaxExtent) ||
        !(std::abs(ink.getY()) < kMaxExtent))
        return {};

    const int ox = static_cast<int>(std::floor(ink.getX())) - 1;
    const int oy = static_cast<int>(std::floor(ink.getY())) - 1;
    const int w = std::max(1, static_cast<int>(std::ceil(ink.getRight()) - std::floor(ink.getX())) + 2);
    const int h = std::max(1, static_cast<int>(std::ceil(ink.getBottom()) - std::floor(ink.getY())) + 2);

    juce::Image image(juce::Image::SingleChannel, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.fillPath(outline, juce::AffineTransform::translation(static_cast<float>(-ox), static_cast<float>(-oy)));
    }
    return {image, {ox, oy}};
}

}  // namespace

void draw(juce::Image& target, float scale, const Style& style, const juce::String& text, float x, float y,
          Align /*align*/, juce::Colour colour, juce::Rectangle<int> clip) {
    const auto shown = style.upper ? text.toUpperCase() : text;
    // A scale beyond any screen (or not a number) would ask for an absurd mask; refuse it.
    if (!(scale > 0.0f) || scale > 64.0f || shown.isEmpty() || !target.isValid() ||
        target.getFormat() != juce::Image::ARGB || !std::isfinite(x) || !std::isfinite(y))
        return;

    auto& masks = Cache::getInstance()->masks;
    const auto key = detail::maskKey(style, shown, scale);
    auto found = masks.find(key);
    if (found == masks.end()) {
        if (masks.size() >= kMaxMasks) masks.clear();
        found = masks.emplace(key, renderMask(style, shown, scale)).first;
    }
    const auto& mask = found->second;
    if (!mask.image.isValid()) return;

    // Positions far off any image would overflow the pixel arithmetic.
    if (std::abs(static_cast<double>(x) * scale) > 1.0e8 || std::abs(static_cast<double>(y) * scale) > 1.0e8) return;
    const int px = juce::roundToInt(x * scale);
    const int py = juce::roundToInt(y * scale);
    const juce::Rectangle<int> placed(px + mask.offset.x, py + mask.offset.y, mask.image.getWidth(),
                                      mask.image.getHeight());
    auto area = placed.getIntersection(target.getBounds());
    if (!clip.isEmpty()) area = area.getIntersection(clip);
    if (area.isEmpty()) return;

    const auto lut = detail::coverageCurve(colour);
    const int sr = colour.getRed();
    const int sg = colour.getGreen();
    const int sb = colour.getBlue();

    const juce::Image::BitmapData coverage(mask.image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(target, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                juce::Image::BitmapData::readWrite);
    for (int row = 0; row < area.getHeight(); ++row) {
        const int my = area.getY() + row - placed.getY();
        for (int col = 0; col < area.getWidth(); ++col) {
            const int mx = area.getX() + col - placed.getX();
            const int a = lut[*coverage.getPixelPointer(mx, my)];
            if (a == 0) continue;
            auto* p = reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(col, row));
            auto mix = [a](int dst, int src) { return static_cast<juce::uint8>((dst * (255 - a) + src * a) / 255); };
            p->setARGB(255, mix(p->getRed(), sr), mix(p->getGreen(), sg), mix(p->getBlue(), sb));
        }
    }
}

}  // namespace sheerstone::ui::type
