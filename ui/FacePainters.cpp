// The control surface's painters: the drawing context, text, icons, slots, keys and knobs.
// Each draws one thing at a place it is given; where things sit is the layout's business.
#include "ui/Face.h"
#include "ui/FacePaint.h"
#include "ui/Theme.h"

#include <cmath>

namespace sheerstone::ui {

namespace {

using paint::alpha;
using paint::rect;
using paint::toPixels;
using type::Align;
using type::By;

// The point at `radius` on a knob's arc, `degrees` clockwise from straight up.
juce::Point<float> onArc(float cx, float cy, float radius, float degrees) {
    // Angles run clockwise from straight up and screen y grows downward, so x adds the sine and y
    // subtracts the cosine: at 90 degrees the point is (cx + radius, cy), and at -135 it lies down
    // and to the left.
    const float a = juce::degreesToRadians(degrees);
    return {cx + radius * std::sin(a), cy - radius * std::cos(a)};
}

}  // namespace

// ---- the drawing context ----

juce::Rectangle<int> Face::Cv::clipOrImage() const {
    // An empty clip stands for the whole image; otherwise the clip is cut to the image, so neither
    // drawing nor grainIn's pixel loop can leave the image's bounds.
    return clip.isEmpty() ? image.getBounds() : clip.getIntersection(image.getBounds());
}

std::unique_ptr<juce::Graphics> Face::Cv::g() const {
    auto graphics = std::make_unique<juce::Graphics>(image);
    // The clip is set before any transform, so it is in the image's own pixels.
    graphics->reduceClipRegion(clipOrImage());
    // Coordinates passed in go through the later transform first: a design point is scaled, then
    // moved by -origin, landing at point * scale - origin. This is the same mapping put reaches by
    // subtracting origin / scale before type::draw scales.
    graphics->addTransform(
        juce::AffineTransform::translation(static_cast<float>(-origin.x), static_cast<float>(-origin.y)));
    graphics->addTransform(juce::AffineTransform::scale(scale));
    return graphics;
}

void Face::Cv::grainIn(juce::Rectangle<float> bounds, float radius, float amount) const {
    // The design bounds are scaled to the whole pixels they touch and limited to the clip; only
    // pixels inside the rounded shape are changed.
    const auto area = toPixels(bounds, scale).getIntersection(clipOrImage());
    // The negated test also returns on a NaN amount, not only on zero or a negative one.
    if (area.isEmpty() || !image.isValid() || !(amount > 0.0f)) return;
    juce::Path shape;
    // The shape is built in scaled pixels, so each pixel centre (the +0.5 below) can be tested
    // against it directly.
    shape.addRoundedRectangle(bounds * scale, radius * scale);
    juce::Image::BitmapData data(image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                 juce::Image::BitmapData::readWrite);
    // With amount 0.16, as the keys use, strength is 2.56, so the rounded delta stays within
    // -3..3.
    const float strength = amount * 16.0f;
    for (int row = 0; row < area.getHeight(); ++row) {
        const auto y = static_cast<juce::uint32>(area.getY() + row);
        for (int col = 0; col < area.getWidth(); ++col) {
            const auto x = static_cast<juce::uint32>(area.getX() + col);
            if (!shape.contains(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f)) continue;
            // The noise is hashed from the pixel's coordinates alone, so a pixel gets the same
            // grain on every redraw and repeated repaints do not shimmer.
            juce::uint32 h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u);
            h ^= h >> 13;
            h *= 0xC2B2AE3Du;
            h ^= h >> 16;
            // Two hash bytes summed give 0..510; scaled and shifted, this is -1..1, with values
            // near 0 most likely.
            const float noise = (static_cast<float>(h & 0xFFu) + static_cast<float>((h >> 8) & 0xFFu)) / 255.0f - 1.0f;
            const int delta = static_cast<int>(std::lround(noise * strength));
            // A zero delta leaves the pixel untouched, which saves the write.
            if (delta == 0) continue;
            juce::uint8* px = data.getPixelPointer(col, row);
            // Only the first three bytes are changed. Each is clamped between 0 and the pixel's
            // fourth byte, which the clamp treats as the alpha that a colour byte may not exceed.
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = static_cast<juce::uint8>(std::clamp(px[ch] + delta, 0, static_cast<int>(px[3])));
        }
    }
}

// ---- pieces ----

void Face::put(Cv& cv, const juce::String& id, const type::Style& role, const juce::String& text, float x, float y,
               Align align, By by, juce::Colour colour) {
    // The role is made legible at this scale. place then turns the alignment and the choice of ink
    // or advance into a left pen, which is why draw is always called left-aligned.
    const auto style = type::legible(role, cv.scale);
    const auto pen = type::place(style, text, x, y, align, by);
    type::draw(cv.image, cv.scale, style, text, pen.x - static_cast<float>(cv.origin.x) / cv.scale,
               pen.y - static_cast<float>(cv.origin.y) / cv.scale, Align::left, colour, cv.clipOrImage());
    // Only when the context records, and only for a named item: the text and its design pen are
    // kept under the id.
    if (cv.record && id.isNotEmpty()) texts[id] = {text, pen.x, pen.y};
}

void Face::icon(juce::Graphics& g, const char* name, float cx, float cy, juce::Colour colour) {
    // A null name draws nothing, and so does a name matching none of the branches below, through
    // the final else.
    if (name == nullptr) return;
    const juce::String n(name);
    juce::Path p;
    // Each call starts its own subpath, so the two strokes of "plus" and "close" stay separate
    // lines.
    auto line = [&](std::initializer_list<juce::Point<float>> points) {
        bool first = true;
        for (auto pt : points) {
            if (first)
                p.startNewSubPath(cx + pt.x, cy + pt.y);
            else
                p.lineTo(cx + pt.x, cy + pt.y);
            first = false;
        }
    };
    // A mirror of -1 flips the arrow about the vertical line through cx, and the arc's end angle
    // becomes -pi, so the hook turns the other way for redo.
    auto undoPath = [&](float mirror) {
        p.startNewSubPath(cx - 4.5f * mirror, cy - 2.5f);
        p.lineTo(cx + 1.5f * mirror, cy - 2.5f);
        const float pi = juce::MathConstants<float>::pi;
        p.addCentredArc(cx + 1.5f * mirror, cy + 0.75f, 3.25f, 3.25f, 0.0f, 0.0f, mirror * pi, false);
        p.lineTo(cx - 2.5f * mirror, cy + 4.0f);
        p.startNewSubPath(cx - 2.0f * mirror, cy - 5.0f);
        p.lineTo(cx - 4.5f * mirror, cy - 2.5f);
        p.lineTo(cx - 2.0f * mirror, cy);
    };
    if (n == "left")
        line({{2, -4}, {-2, 0}, {2, 4}});
    else if (n == "right")
        line({{-2, -4}, {2, 0}, {-2, 4}});
    else if (n == "down")
        line({{-4, -2}, {0, 2}, {4, -2}});
    else if (n == "minus")
        line({{-4.5f, 0}, {4.5f, 0}});
    else if (n == "plus") {
        line({{-4.5f, 0}, {4.5f, 0}});
        line({{0, -4.5f}, {0, 4.5f}});
    } else if (n == "close") {
        line({{-4, -4}, {4, 4}});
        line({{4, -4}, {-4, 4}});
    } else if (n == "copy") {
        p.addRoundedRectangle(cx - 2.5f, cy - 2.5f, 8.0f, 8.0f, 1.5f);
        line({{-5.5f, 2.5f}, {-5.5f, -4}, {-4.5f, -5.5f}, {2.5f, -5.5f}});
    } else if (n == "undo")
        undoPath(1.0f);
    else if (n == "redo")
        undoPath(-1.0f);
    else if (n == "dots") {
        // The dots are filled rather than stroked, so this branch sets the colour, fills and
        // returns before the common stroke.
        for (const float x : {-4.5f, 0.0f, 4.5f}) p.addEllipse(cx + x - 1.4f, cy - 1.4f, 2.8f, 2.8f);
        g.setColour(colour);
        g.fillPath(p);
        return;
    } else if (n == "power") {
        // The arc runs from about 0.57 to 5.72 radians, clockwise from 12 o'clock. That leaves a
        // gap around the top, where the stem drawn next stands.
        p.addCentredArc(cx, cy + 0.5f, 4.5f, 4.5f, 0.0f, 0.5654867f, 5.717699f, true);
        line({{0, -5}, {0, -0.5f}});
    } else
        return;
    g.setColour(colour);
    g.strokePath(p, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void Face::slot(juce::Graphics& g, juce::Rectangle<float> r) {
    // The corner is at most 4 units and at most half the smaller side: a 26-high slot gets 4, a
    // 6-high one 3.
    const float d = std::min({r.getHeight() / 2.0f, r.getWidth() / 2.0f, 4.0f});
    // A faint white copy one unit lower peeks out below the gradient as the light lower edge;
    // slotReach's 2-unit margin covers it.
    g.setColour(alpha(juce::Colours::white, 0x0D));
    g.fillRoundedRectangle(r.translated(0.0f, 1.0f), d);
    g.setGradientFill(
        juce::ColourGradient(theme::slotTop, 0.0f, r.getY(), theme::slotBottom, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle(r, d);
    g.setColour(alpha(juce::Colours::black, 0x99));
    // A dark line one unit high along the top, inset 2 units at each end to clear the rounded
    // corners.
    g.fillRect(r.getX() + 2.0f, r.getY(), r.getWidth() - 4.0f, 1.0f);
}

int Face::keyState(const Key& key, bool selected) const {
    // A bit set: selected 1, hovered 2, down 4, disabled 8. A hovered, selected, enabled key gives
    // 3.
    return (key.isOver() ? 2 : 0) + (key.isDown() ? 4 : 0) + (key.isEnabled() ? 0 : 8) + (selected ? 1 : 0);
}

void Face::drawKey(Cv& cv, const juce::String& id, const lay::Box& b, KeyType type, const juce::String& label,
                   const char* iconName, bool lit, juce::Colour accent, const Key* key, const type::Style* labelStyle) {
    // Without a key, the key is drawn as idle and enabled.
    const bool hovered = key != nullptr && key->isOver();
    const bool pressed = key != nullptr && key->isDown();
    const bool enabled = key == nullptr || key->isEnabled();
    const auto box = rect(b);
    const float corner = std::min({b.h / 2.0f, b.w / 2.0f, 4.0f});
    juce::Path body;
    body.addRoundedRectangle(box, corner);
    // The shadow is blurred by 5 and dropped 2; keyReach allows 8 units around a key and 2 more
    // below for it.
    Surface::shadow(cv.image, cv.scale, body, alpha(theme::shadowInk, 0x8C), 5.0f, {0.0f, 2.0f}, cv.clipOrImage());

    juce::Colour top = theme::keyTop, bottom = theme::keyBottom;
    if (lit && (type == KeyType::style || type == KeyType::select)) {
        // Accents with less luminance tint harder. At luminance 100, k = 1.85 is clamped to 1.8,
        // so the top mixes 0.396 of the accent; at 200, k is 1 and the mix is 0.22.
        const float luminance = 0.2126f * accent.getRed() + 0.7152f * accent.getGreen() + 0.0722f * accent.getBlue();
        const float k = std::clamp(185.0f / std::max(luminance, 1.0f), 1.0f, 1.8f);
        top = top.interpolatedWith(accent, 0.22f * k).withAlpha(1.0f);
        bottom = bottom.interpolatedWith(accent, 0.12f * k).withAlpha(1.0f);
    }
    // Pressed wins over hovered: a key that is both is only darkened.
    if (pressed) {
        top = top.interpolatedWith(juce::Colours::black, 0.25f);
        bottom = bottom.interpolatedWith(juce::Colours::black, 0.2f);
    } else if (hovered) {
        top = top.interpolatedWith(juce::Colours::white, 0.06f);
        bottom = bottom.interpolatedWith(juce::Colours::white, 0.04f);
    }
    {
        // Each Graphics lives in its own block, so it is gone before grainIn edits the image's
        // pixels directly.
        auto g = cv.g();
        g->setColour(bottom);
        g->fillPath(body);
        g->setGradientFill(juce::ColourGradient(top, 0.0f, box.getY(), bottom, 0.0f, box.getBottom(), false));
        g->fillPath(body);
    }
    // Grain goes on after the fill and before the edge lines, so those lines stay ungrained.
    cv.grainIn(box, 4.0f, 0.16f);
    {
        auto g = cv.g();
        // Clipping to the body makes the top highlight and bottom shade follow the rounded
        // corners.
        g->reduceClipRegion(body);
        g->setColour(alpha(juce::Colours::white, 0x1C));
        g->fillRect(b.x + 2.0f, b.y, b.w - 4.0f, 1.0f);
        g->setColour(alpha(juce::Colours::black, 0x73));
        g->fillRect(b.x + 2.0f, b.y + b.h - 1.0f, b.w - 4.0f, 1.0f);
    }

    const float cy = b.y + b.h / 2.0f;
    // A disabled key's legend and icon are drawn at 40 % alpha.
    const float legendAlpha = enabled ? 1.0f : 0.4f;
    const type::Style style = type::legible(labelStyle != nullptr ? *labelStyle : type::role::label, cv.scale);
    const juce::Colour labelColour = (lit       ? juce::Colours::white
                                      : hovered ? theme::textMid
                                                : theme::textDim)
                                         .withMultipliedAlpha(legendAlpha);
    auto lamp = [&](juce::Rectangle<float> r) {
        auto g = cv.g();
        if (lit) {
            // A radial glow of the accent fades from 0x59 at the lamp's centre to nothing half the
            // lamp's width plus 4 units out, over the lamp grown by 4 on each side.
            g->setGradientFill(juce::ColourGradient(alpha(accent, 0x59), r.getCentreX(), r.getCentreY(),
                                                    alpha(accent, 0), r.getCentreX() + r.getWidth() * 0.5f + 4.0f,
                                                    r.getCentreY(), true));
            g->fillRect(r.expanded(4.0f));
            g->setColour(accent.interpolatedWith(juce::Colours::white, 0.15f));
        } else {
            g->setColour(theme::lampOff);
        }
        // The lamp is a pill, its corner half its smaller side.
        g->fillRoundedRectangle(r, std::min(r.getHeight(), r.getWidth()) / 2.0f);
        if (!lit) {
            g->setColour(alpha(juce::Colours::white, 0x0F));
            g->fillRect(r.getX() + 1.0f, r.getBottom(), r.getWidth() - 2.0f, 1.0f);
        }
    };

    if (type == KeyType::style || type == KeyType::select) {
        // The lamp is about four sevenths of the key, made narrower by 1 when needed so the
        // margins are whole units. For a width of 77: floor(44.5) = 44, and 77 - 44 = 33 is odd,
        // so 43 is used, leaving 17 units each side.
        float width = std::floor(0.5714286f * b.w + 0.5f);
        if (static_cast<int>(b.w - width) % 2 != 0) width -= 1.0f;
        // For a key at y 561 and 48 high, cy is 585, the lamp's top is 576 and the legend's ink
        // centre is 593.86.
        const float lampTop = std::floor(cy - 9.0f + 0.5f);
        lamp({b.x + (b.w - width) / 2.0f, lampTop, width, 5.0f});
        put(cv, id + ".legend", style, label, b.x + b.w / 2.0f, lampTop + 17.86f, Align::centre, By::ink, labelColour);
    } else if (type == KeyType::toggle) {
        const float lampTop = std::floor(cy - 3.0f + 0.5f);
        // An icon's ink spans -5.5..5.5 around its centre; text uses its measured ink.
        float inkLeft = -5.5f, inkWidth = 11.0f;
        if (iconName == nullptr) {
            const auto m = type::measure(style, label);
            inkLeft = m.left;
            inkWidth = m.right - m.left;
        }
        // Whole-unit lamp and legend, a gap of about six units, the pair centred on the key.
        const float pair = 6.0f + 6.0f + inkWidth;
        // For an icon on a key at x 988 and 36 wide: pair is 23, lampX = round(994.5) = 995, and
        // the icon centres at 1012.5.
        const float lampX = std::round(b.x + (b.w - pair) / 2.0f);
        lamp({lampX, lampTop, 6.0f, 6.0f});
        const float inkStart = lampX + 12.0f;
        if (iconName != nullptr) {
            auto g = cv.g();
            icon(*g, iconName, inkStart + 5.5f, cy,
                 (lit ? theme::textHi : theme::textMid).withMultipliedAlpha(legendAlpha));
        } else {
            // Subtracting inkLeft puts the text's ink, not its pen, at inkStart.
            put(cv, id + ".legend", style, label, std::round(inkStart - inkLeft), std::round(cy + 3.43f), Align::left,
                By::advance, labelColour);
        }
    } else {
        const juce::Colour ink = (hovered ? theme::textHi : theme::textMid).withMultipliedAlpha(legendAlpha);
        if (iconName != nullptr) {
            auto g = cv.g();
            icon(*g, iconName, b.x + b.w / 2.0f, cy, ink);
        } else {
            const float capRatio = style.family == 1 ? 0.698f : 0.686f;
            // The baseline sits half a cap height below the key's middle, so the capitals centre
            // on it; family 1 uses a slightly taller cap ratio.
            put(cv, id + ".legend", style, label, b.x + b.w / 2.0f, std::round(cy + style.size * capRatio * 0.5f),
                Align::centre, By::ink,
                (lit || hovered ? theme::textHi : theme::textMid).withMultipliedAlpha(legendAlpha));
        }
    }
}

void Face::knobBody(Cv& cv, float cx, float cy, const lay::KnobGeo& geo) {
    juce::Path disc;
    disc.addEllipse(cx - geo.bodyRadius, cy - geo.bodyRadius, 2.0f * geo.bodyRadius, 2.0f * geo.bodyRadius);
    Surface::shadow(cv.image, cv.scale, disc, alpha(theme::shadowInk, 0xB2), 9.0f, {}, cv.clipOrImage());
    {
        auto g = cv.g();
        g->setColour(theme::knobSkirt);
        g->fillPath(disc);
        // The knurl line count scales with the body: 168 lines for a radius of 30, and 90 for 16.
        const int n = static_cast<int>(std::lround(5.6f * geo.bodyRadius));
        for (int k = 0; k < n; ++k) {
            const float angle = juce::MathConstants<float>::twoPi * static_cast<float>(k) / static_cast<float>(n);
            // Angles here run from 3 o'clock with y downward, so f is 1 at the top and 0 at the
            // bottom. Light lines brighten toward the top and dark lines darken toward the bottom.
            const float f = 0.5f - 0.5f * std::sin(angle);
            g->setColour(k % 2 == 1 ? juce::Colours::white.withAlpha(0.025f + 0.06f * f)
                                    : juce::Colours::black.withAlpha(0.18f + 0.12f * (1.0f - f)));
            const float r0 = geo.bodyRadius - geo.knurlDepth, r1 = geo.bodyRadius;
            g->drawLine(cx + r0 * std::cos(angle), cy + r0 * std::sin(angle), cx + r1 * std::cos(angle),
                        cy + r1 * std::sin(angle), 1.0f);
        }
        const float fr = geo.faceRadius;
        juce::ColourGradient shade(theme::knobFaceTop, 0.0f, cy - fr, theme::knobFaceBottom, 0.0f, cy + fr, false);
        shade.addColour(0.5, theme::knobFaceMiddle);
        g->setGradientFill(shade);
        g->fillEllipse(cx - fr, cy - fr, 2.0f * fr, 2.0f * fr);
    }
    // The grain's corner radius equals the face radius, so the grain fills exactly the round face.
    cv.grainIn({cx - geo.faceRadius, cy - geo.faceRadius, 2.0f * geo.faceRadius, 2.0f * geo.faceRadius}, geo.faceRadius,
               0.2f);
    auto g = cv.g();
    auto arc = [&](float radius, float from, float to, juce::Colour colour) {
        juce::Path p;
        // Angles clockwise from 3 o'clock; JUCE measures from 12 o'clock.
        const float quarter = juce::MathConstants<float>::halfPi;
        // Adding a quarter turn moves angles measured from 3 o'clock onto JUCE's 12 o'clock
        // origin.
        p.addCentredArc(cx, cy, radius, radius, 0.0f, from + quarter, to + quarter, true);
        g->setColour(colour);
        g->strokePath(p, juce::PathStrokeType(1.0f));
    };
    // Between pi and 2pi lies the upper half: a light arc on the face's top, a dark one along its
    // bottom, and a faint light one on the body's upper rim.
    arc(geo.faceRadius, 3.3929203f, 6.031858f, alpha(juce::Colours::white, 0x26));
    arc(geo.faceRadius, 0.15707964f, 2.984513f, alpha(juce::Colours::black, 0x80));
    arc(geo.bodyRadius - 0.5f, 3.6128316f, 5.811947f, alpha(juce::Colours::white, 0x14));
}

void Face::drawKnobLive(Cv& cv, KnobCtl& ctl, float cx, float cy, const lay::KnobGeo& geo) {
    // Without a parameter, neither ticks nor pointer are drawn.
    if (ctl.param == nullptr) return;
    const float v = ctl.param->convertFrom0to1(ctl.param->getValue());
    const auto& range = ctl.param->getNormalisableRange();
    // Attack maps logarithmically: 0.1 ms gives 0, 1 ms gives 0.5, 10 ms gives 1. Other parameters
    // map linearly over their range. The max keeps the logarithm off zero and negative values.
    float p = juce::String(ctl.spec->id) == param::idOf(param::Id::attack)
                  ? 0.5f * std::log10(std::max(v, 1.0e-6f) / 0.1f)
                  : (v - range.start) / (range.end - range.start);
    // A non-finite position, as a zero-width range would give, shows as 0.
    p = std::clamp(std::isfinite(p) ? p : 0.0f, 0.0f, 1.0f);
    const bool active = ctl.knob.isMouseButtonDown() || ctl.dragging;
    const juce::Colour accent = styleAccent();

    auto g = cv.g();
    const juce::PathStrokeType halo(4.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType tick(2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    for (int i = 0; i < geo.tickCount; ++i) {
        // Ticks spread evenly from -135 to +135 degrees. With 31 ticks, p = 0.5 lights ticks 0 to
        // 15.
        const float o = static_cast<float>(i) / static_cast<float>(geo.tickCount - 1);
        const float degrees = 270.0f * o - 135.0f;
        juce::Path segment;
        segment.startNewSubPath(onArc(cx, cy, geo.tickRadius, degrees));
        segment.lineTo(onArc(cx, cy, geo.tickRadius + geo.tickLength, degrees));
        // The small tolerance lets a tick exactly at the value stay lit despite float rounding.
        if (o <= p + 1.0e-6f) {
            g->setColour(alpha(accent, active ? 0x4C : 0x33));
            g->strokePath(segment, halo);
            g->setColour(active ? accent.interpolatedWith(juce::Colours::white, 0.3f) : accent);
            g->strokePath(segment, tick);
        } else {
            g->setColour(theme::unlitTick);
            g->strokePath(segment, tick);
        }
    }
    const float degrees = 270.0f * p - 135.0f;
    juce::Path pointer;
    pointer.startNewSubPath(onArc(cx, cy, geo.pointerStart, degrees));
    pointer.lineTo(onArc(cx, cy, geo.pointerEnd, degrees));
    g->setColour(alpha(juce::Colours::black, 0x99));
    // A dark copy one unit wider, shifted 0.6 down, shadows the pointer before its ink is drawn on
    // top.
    g->strokePath(
        pointer,
        juce::PathStrokeType(geo.pointerWidth + 1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
        juce::AffineTransform::translation(0.0f, 0.6f));
    g->setColour(theme::pointerInk);
    g->strokePath(pointer,
                  juce::PathStrokeType(geo.pointerWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

}  // namespace sheerstone::ui
