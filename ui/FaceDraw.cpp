/*
 * Draws the control surface and keeps it current. Cv maps design units to pixels at a scale, with
 * an origin and a clip, and the pieces draw into it: text through put, keys, icons, slots, knob
 * bodies and live knob faces. buildItems fills a table of items, each pairing a box, a text
 * function that describes its look, and a draw function. drawStatic paints the base layer. update
 * compares each item's text with the last one, collects the changed boxes and hands each damaged
 * area to repaintArea, which redraws every item that reaches into it, in table order. overlay
 * draws the panel and the notice key over the display, and panel changes set scopeRecompose so the
 * display composes again.
 */
#include "ui/Face.h"

#include "ui/Scope.h"
#include "ui/ScopeGround.h"
#include "ui/Theme.h"

#include <SheerstoneArt.h>

#include <cmath>
#include <cstring>

namespace sheerstone::ui {

namespace {

using type::Align;
using type::By;

// Fixed colours for the key body gradient, the slot gradient, the knob skirt and the three stops
// of the knob face's shade.
const juce::Colour keyTop { 0xFF23272Eu };
const juce::Colour keyBot { 0xFF16191Fu };
const juce::Colour slotTop { 0xFF07090Du };
const juce::Colour slotBot { 0xFF0C0E13u };
const juce::Colour knobSkirt { 0xFF121519u };
const juce::Colour faceA { 0xFF272A31u };
const juce::Colour faceB { 0xFF1B1E24u };
const juce::Colour faceC { 0xFF131519u };
const juce::Colour pointerInk { 0xFFE6EAF0u };
const juce::Colour unlitTick { 0x26C4CCDAu };

// The target kind's own small style.
constexpr type::Style kSelector { 400, 9.0f, 0.0f, false, 0 };

// Sentinel for a readout with no value. readout maps NaN and infinities to it, and valueOrDash
// prints kDash for anything not above it, so a real value at or below -1e8 also shows a dash.
constexpr float kNoValue = -1.0e8f;
// The single character printed in place of a missing readout.
const juce::String kDash = juce::String::charToString (static_cast<juce::juce_wchar> (0x2013));

// a runs from 0 to 255 and replaces the colour's alpha rather than scaling it.
juce::Colour alpha (juce::Colour c, int a)
{
    return c.withAlpha (static_cast<juce::uint8> (a));
}

juce::Rectangle<float> rect (const lay::Box& b)
{
    return { b.x, b.y, b.w, b.h };
}

// Rounds outward so that every pixel the design box touches is included. Example: x 10.3 and width
// 5 at scale 1.5 span 15.45 to 22.95, which gives pixels 15 to 23.
juce::Rectangle<int> toPixels (juce::Rectangle<float> design, float scale)
{
    const auto x0 = static_cast<int> (std::floor (design.getX() * scale));
    const auto y0 = static_cast<int> (std::floor (design.getY() * scale));
    const auto x1 = static_cast<int> (std::ceil (design.getRight() * scale));
    const auto y1 = static_cast<int> (std::ceil (design.getBottom() * scale));
    return juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1, y1);
}

float readout (float v)
{
    return std::isfinite (v) ? v : kNoValue;
}

juce::String valueOrDash (float v, int decimals)
{
    return v > kNoValue ? theme::fmt (v, decimals) : kDash;
}

// The point at `radius` on a knob's arc, `degrees` clockwise from straight up.
juce::Point<float> onArc (float cx, float cy, float radius, float degrees)
{
    // x takes sin and y takes minus cos because y grows downward: 0 degrees is (cx, cy - r), 90 is
    // (cx + r, cy), and -135 lies lower left.
    const float a = juce::degreesToRadians (degrees);
    return { cx + radius * std::sin (a), cy - radius * std::cos (a) };
}

// The display's area: what it composes covers everything the face draws there.
const juce::Rectangle<float> kScopeArea = juce::Rectangle<float>::leftTopRightBottom (0.0f, 36.0f, 932.0f, 532.0f);
// The part of the open panel's shadow below the display, which the display's compose does not repaint.
const juce::Rectangle<float> kPanelDeck = juce::Rectangle<float>::leftTopRightBottom (0.0f, 532.0f, 622.0f, 588.0f);
// The advanced panel's outline, 36 to 560 across and 352 to 508 down; its shadow is what reaches
// into kPanelDeck.
const juce::Rectangle<float> kPanelFrame { 36.0f, 352.0f, 524.0f, 156.0f };
// Pixels drawn around a repainted area and put back (see repaintArea).
constexpr int kRim = 2;

}  // namespace

// ---- the drawing context ----

juce::Rectangle<int> Face::Cv::clipOrImage() const
{
    // An empty clip means the whole image. Any other clip is still cut to the image, so a clip
    // lying wholly outside gives an empty area and nothing is drawn.
    return clip.isEmpty() ? image.getBounds() : clip.getIntersection (image.getBounds());
}

// The clip is set first, in pixels, and the transforms after it. The transform added last applies
// to coordinates first, so a design point p lands at p * scale - origin. Example: origin (100, 0)
// at scale 2 puts design x 60 at pixel 20.
std::unique_ptr<juce::Graphics> Face::Cv::g() const
{
    auto graphics = std::make_unique<juce::Graphics> (image);
    graphics->reduceClipRegion (clipOrImage());
    graphics->addTransform (juce::AffineTransform::translation (static_cast<float> (-origin.x), static_cast<float> (-origin.y)));
    graphics->addTransform (juce::AffineTransform::scale (scale));
    return graphics;
}

// Adds grain to the pixels whose centres lie inside the rounded rectangle. Each pixel's offset
// comes from a hash of its absolute pixel coordinates, so redrawing any part of the area gives
// exactly the same grain, which lets repaintArea match a full drawing. The same offset goes to all
// three colour bytes, clamped between 0 and the pixel's alpha because the colour is stored
// premultiplied.
void Face::Cv::grainIn (juce::Rectangle<float> bounds, float radius, float amount) const
{
    const auto area = toPixels (bounds, scale).getIntersection (clipOrImage());
    // The negated comparison also returns on a zero, negative or NaN amount.
    if (area.isEmpty() || ! image.isValid() || ! (amount > 0.0f))
        return;
    juce::Path shape;
    // The shape is built in pixels with no origin shift, matching the pixel area it is tested in.
    shape.addRoundedRectangle (bounds * scale, radius * scale);
    juce::Image::BitmapData data (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                  juce::Image::BitmapData::readWrite);
    // strength turns noise in [-1, 1] into a byte offset. Example: amount 0.16 gives 2.56, so
    // offsets run from -3 to 3.
    const float strength = amount * 16.0f;
    for (int row = 0; row < area.getHeight(); ++row) {
        const auto y = static_cast<juce::uint32> (area.getY() + row);
        for (int col = 0; col < area.getWidth(); ++col) {
            const auto x = static_cast<juce::uint32> (area.getX() + col);
            if (! shape.contains (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f))
                continue;
            // An integer hash of the pixel position; no state is kept between calls.
            juce::uint32 h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u);
            h ^= h >> 13;
            h *= 0xC2B2AE3Du;
            h ^= h >> 16;
            // Two bytes of the hash sum to 0..510. Divided by 255, less one, that gives -1 to 1,
            // most often near 0.
            const float noise = (static_cast<float> (h & 0xFFu) + static_cast<float> ((h >> 8) & 0xFFu)) / 255.0f - 1.0f;
            const int delta = static_cast<int> (std::lround (noise * strength));
            // A zero offset leaves the pixel's bytes as they are.
            if (delta == 0)
                continue;
            juce::uint8* px = data.getPixelPointer (col, row);
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = static_cast<juce::uint8> (std::clamp (px[ch] + delta, 0, static_cast<int> (px[3])));
        }
    }
}

// ---- pieces ----

void Face::put (Cv& cv, const juce::String& id, const type::Style& role, const juce::String& text, float x, float y,
                Align align, By by, juce::Colour colour)
{
    // legible adjusts the style for the scale, and place turns the anchor, alignment and placement
    // rule into a pen position in design units. The text is then drawn left-aligned at that pen,
    // shifted by the Cv's origin converted to design units. Example: origin x 200 at scale 2 moves
    // the pen 100 units left.
    const auto style = type::legible (role, cv.scale);
    const auto pen = type::place (style, text, x, y, align, by);
    type::draw (cv.image, cv.scale, style, text, pen.x - static_cast<float> (cv.origin.x) / cv.scale,
                pen.y - static_cast<float> (cv.origin.y) / cv.scale, Align::left, colour, cv.clipOrImage());
    // Records the text and pen under its id, and a later put with the same id replaces the entry.
    // A Cv with record off, or an empty id, leaves texts unchanged.
    if (cv.record && id.isNotEmpty())
        texts[id] = { text, pen.x, pen.y };
}

// Draws a small named glyph centred on (cx, cy), in the context's units and about 9 to 11 units
// across. Dots are filled; every other glyph is stroked 1.5 wide with rounded joins and ends. A
// null or unknown name draws nothing.
void Face::icon (juce::Graphics& g, const char* name, float cx, float cy, juce::Colour colour)
{
    if (name == nullptr)
        return;
    const juce::String n (name);
    juce::Path p;
    // Each call adds one open polyline, with its points given relative to the centre.
    auto line = [&] (std::initializer_list<juce::Point<float>> points) {
        bool first = true;
        for (auto pt : points) {
            if (first)
                p.startNewSubPath (cx + pt.x, cy + pt.y);
            else
                p.lineTo (cx + pt.x, cy + pt.y);
            first = false;
        }
    };
    // A hooked arrow: a line along the top, a half-turn arc down to a return line at the bottom,
    // and an arrowhead at the line's start. A mirror of 1 draws it for undo, and -1 flips it left
    // to right for redo.
    auto undoPath = [&] (float mirror) {
        p.startNewSubPath (cx - 4.5f * mirror, cy - 2.5f);
        p.lineTo (cx + 1.5f * mirror, cy - 2.5f);
        const float pi = juce::MathConstants<float>::pi;
        // Arcs are measured clockwise from 12 o'clock, so 0 to pi runs down the right side (the
        // left for mirror -1). The arc starts at y cy + 0.75 - 3.25 = cy - 2.5, which is where the
        // line ends, so the stroke joins with no gap.
        p.addCentredArc (cx + 1.5f * mirror, cy + 0.75f, 3.25f, 3.25f, 0.0f, 0.0f, mirror * pi, false);
        p.lineTo (cx - 2.5f * mirror, cy + 4.0f);
        p.startNewSubPath (cx - 2.0f * mirror, cy - 5.0f);
        p.lineTo (cx - 4.5f * mirror, cy - 2.5f);
        p.lineTo (cx - 2.0f * mirror, cy);
    };
    if (n == "left")
        line ({ { 2, -4 }, { -2, 0 }, { 2, 4 } });
    else if (n == "right")
        line ({ { -2, -4 }, { 2, 0 }, { -2, 4 } });
    else if (n == "down")
        line ({ { -4, -2 }, { 0, 2 }, { 4, -2 } });
    else if (n == "minus")
        line ({ { -4.5f, 0 }, { 4.5f, 0 } });
    else if (n == "plus") {
        line ({ { -4.5f, 0 }, { 4.5f, 0 } });
        line ({ { 0, -4.5f }, { 0, 4.5f } });
    } else if (n == "close") {
        line ({ { -4, -4 }, { 4, 4 } });
        line ({ { 4, -4 }, { -4, 4 } });
    } else if (n == "copy") {
        p.addRoundedRectangle (cx - 2.5f, cy - 2.5f, 8.0f, 8.0f, 1.5f);
        line ({ { -5.5f, 2.5f }, { -5.5f, -4 }, { -4.5f, -5.5f }, { 2.5f, -5.5f } });
    } else if (n == "undo")
        undoPath (1.0f);
    else if (n == "redo")
        undoPath (-1.0f);
    else if (n == "dots") {
        // The dots return early because they are filled, not stroked.
        for (const float x : { -4.5f, 0.0f, 4.5f })
            p.addEllipse (cx + x - 1.4f, cy - 1.4f, 2.8f, 2.8f);
        g.setColour (colour);
        g.fillPath (p);
        return;
    } else if (n == "power") {
        // The arc leaves a gap at 12 o'clock for the stem drawn next.
        p.addCentredArc (cx, cy + 0.5f, 4.5f, 4.5f, 0.0f, 0.5654867f, 5.717699f, true);
        line ({ { 0, -5 }, { 0, -0.5f } });
    } else
        return;
    // Unknown names have already returned, so only known glyphs reach this stroke.
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Draws a recessed well: a faint light lip one unit below, a dark top-to-bottom gradient, and a
// darker line along the top, inset two units at each end. The corners are half the smaller side,
// at most 4.
void Face::slot (juce::Graphics& g, juce::Rectangle<float> r)
{
    const float d = std::min ({ r.getHeight() / 2.0f, r.getWidth() / 2.0f, 4.0f });
    g.setColour (alpha (juce::Colours::white, 0x0D));
    g.fillRoundedRectangle (r.translated (0.0f, 1.0f), d);
    g.setGradientFill (juce::ColourGradient (slotTop, 0.0f, r.getY(), slotBot, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, d);
    g.setColour (alpha (juce::Colours::black, 0x99));
    g.fillRect (r.getX() + 2.0f, r.getY(), r.getWidth() - 4.0f, 1.0f);
}

// Packs a key's look into 0..15: 1 selected, 2 hovered, 4 pressed, 8 disabled. Example: a hovered,
// selected key gives 3. Item texts include this value, so any of these changes redraws the key.
int Face::keyState (const Key& key, bool selected) const
{
    return (key.isOver() ? 2 : 0) + (key.isDown() ? 4 : 0) + (key.isEnabled() ? 0 : 8) + (selected ? 1 : 0);
}

// Draws a whole key inside the Cv's clip: shadow, body, grain and edge lines, then a legend chosen
// by type. Style and select keys carry a lamp bar above a centred label; toggles carry a small
// lamp beside a label or icon; action keys carry an icon or a centred label. A null key draws as
// enabled and neither hovered nor pressed.
void Face::drawKey (Cv& cv, const juce::String& id, const lay::Box& b, KeyType type, const juce::String& label,
                    const char* iconName, bool lit, juce::Colour accent, const Key* key, const type::Style* labelStyle)
{
    const bool hovered = key != nullptr && key->isOver();
    const bool pressed = key != nullptr && key->isDown();
    const bool enabled = key == nullptr || key->isEnabled();
    const auto box = rect (b);
    const float corner = std::min ({ b.h / 2.0f, b.w / 2.0f, 4.0f });
    juce::Path body;
    body.addRoundedRectangle (box, corner);
    Surface::shadow (cv.image, cv.scale, body, alpha (theme::shadowInk, 0x8C), 5.0f, { 0.0f, 2.0f }, cv.clipOrImage());

    juce::Colour top = keyTop, bottom = keyBot;
    if (lit && (type == KeyType::style || type == KeyType::select)) {
        // The tint grows as the accent darkens, using luminance weighted as in Rec. 709: k =
        // clamp(185 / luminance, 1, 1.8). Example: luminance 100 gives k 1.8, so the top mixes in
        // 0.396 of the accent; luminance 220 gives k 1 and 0.22.
        const float luminance = 0.2126f * accent.getRed() + 0.7152f * accent.getGreen() + 0.0722f * accent.getBlue();
        const float k = std::clamp (185.0f / std::max (luminance, 1.0f), 1.0f, 1.8f);
        // withAlpha(1) keeps the body opaque whatever the accent's alpha is.
        top = top.interpolatedWith (accent, 0.22f * k).withAlpha (1.0f);
        bottom = bottom.interpolatedWith (accent, 0.12f * k).withAlpha (1.0f);
    }
    // Pressed takes priority over hovered. Both apply after the accent tint, so a lit key darkens
    // or lightens from its tinted colours.
    if (pressed) {
        top = top.interpolatedWith (juce::Colours::black, 0.25f);
        bottom = bottom.interpolatedWith (juce::Colours::black, 0.2f);
    } else if (hovered) {
        top = top.interpolatedWith (juce::Colours::white, 0.06f);
        bottom = bottom.interpolatedWith (juce::Colours::white, 0.04f);
    }
    {
        auto g = cv.g();
        g->setColour (bottom);
        g->fillPath (body);
        g->setGradientFill (juce::ColourGradient (top, 0.0f, box.getY(), bottom, 0.0f, box.getBottom(), false));
        g->fillPath (body);
    }
    // Grain goes onto the filled body before the edge lines, so the lines carry no grain.
    cv.grainIn (box, 4.0f, 0.16f);
    {
        auto g = cv.g();
        // Clipped to the body so the two edge lines stop at the rounded corners.
        g->reduceClipRegion (body);
        g->setColour (alpha (juce::Colours::white, 0x1C));
        g->fillRect (b.x + 2.0f, b.y, b.w - 4.0f, 1.0f);
        g->setColour (alpha (juce::Colours::black, 0x73));
        g->fillRect (b.x + 2.0f, b.y + b.h - 1.0f, b.w - 4.0f, 1.0f);
    }

    const float cy = b.y + b.h / 2.0f;
    // A disabled key draws its legend at 40% alpha; the lamp is unaffected.
    const float legendAlpha = enabled ? 1.0f : 0.4f;
    const type::Style style = type::legible (labelStyle != nullptr ? *labelStyle : type::role::label, cv.scale);
    const juce::Colour labelColour =
        (lit ? juce::Colours::white : hovered ? theme::textMid : theme::textDim).withMultipliedAlpha (legendAlpha);
    // A lit lamp first gets a radial glow that fades out half the lamp's width plus 4 from its
    // centre, then a body in the accent lightened by 15%. An unlit lamp is near black with a
    // one-unit light lip under it. Either way its ends are fully rounded.
    auto lamp = [&] (juce::Rectangle<float> r) {
        auto g = cv.g();
        if (lit) {
            g->setGradientFill (juce::ColourGradient (alpha (accent, 0x59), r.getCentreX(), r.getCentreY(), alpha (accent, 0),
                                                      r.getCentreX() + r.getWidth() * 0.5f + 4.0f, r.getCentreY(), true));
            g->fillRect (r.expanded (4.0f));
            g->setColour (accent.interpolatedWith (juce::Colours::white, 0.15f));
        } else {
            g->setColour (juce::Colour (0xFF050608u));
        }
        g->fillRoundedRectangle (r, std::min (r.getHeight(), r.getWidth()) / 2.0f);
        if (! lit) {
            g->setColour (alpha (juce::Colours::white, 0x0F));
            g->fillRect (r.getX() + 1.0f, r.getBottom(), r.getWidth() - 2.0f, 1.0f);
        }
    };

    if (type == KeyType::style || type == KeyType::select) {
        // The lamp is about 4/7 of the key's width, made one unit narrower when the space left
        // over is odd so the lamp centres on whole units. Example: width 56 gives 32, with 24 left
        // over; width 72 gives 41, then 40 because 31 is odd.
        float width = std::floor (0.5714286f * b.w + 0.5f);
        if (static_cast<int> (b.w - width) % 2 != 0)
            width -= 1.0f;
        // The lamp's top sits about 9 units above the centre, rounded to a unit, and the legend is
        // placed 17.86 below it.
        const float lampTop = std::floor (cy - 9.0f + 0.5f);
        lamp ({ b.x + (b.w - width) / 2.0f, lampTop, width, 5.0f });
        put (cv, id + ".legend", style, label, b.x + b.w / 2.0f, lampTop + 17.86f, Align::centre, By::ink, labelColour);
    } else if (type == KeyType::toggle) {
        // A 6 by 6 lamp centred on cy, with its top rounded to a whole unit.
        const float lampTop = std::floor (cy - 3.0f + 0.5f);
        // An icon's ink is taken as 11 units wide, starting 5.5 left of its centre; a label's ink
        // is measured.
        float inkLeft = -5.5f, inkWidth = 11.0f;
        if (iconName == nullptr) {
            const auto m = type::measure (style, label);
            inkLeft = m.left;
            inkWidth = m.right - m.left;
        }
        // Whole-unit lamp and legend, a gap of about six units, the pair centred on the key.
        const float pair = 6.0f + 6.0f + inkWidth;
        // Example: a key at x 10 and width 100 with ink 40 wide gives pair 52, lampX round(34) =
        // 34 and inkStart 46; the label's pen is set so that its ink starts at 46.
        const float lampX = std::round (b.x + (b.w - pair) / 2.0f);
        lamp ({ lampX, lampTop, 6.0f, 6.0f });
        const float inkStart = lampX + 12.0f;
        if (iconName != nullptr) {
            auto g = cv.g();
            // The icon's centre sits 5.5 past inkStart, so its 11-unit ink starts where a label's
            // would.
            icon (*g, iconName, inkStart + 5.5f, cy, (lit ? theme::textHi : theme::textMid).withMultipliedAlpha (legendAlpha));
        } else {
            put (cv, id + ".legend", style, label, std::round (inkStart - inkLeft), std::round (cy + 3.43f), Align::left,
                 By::advance, labelColour);
        }
    } else {
        // For an icon, a lit action key looks the same as an unlit one; only hover brightens the
        // ink.
        const juce::Colour ink = (hovered ? theme::textHi : theme::textMid).withMultipliedAlpha (legendAlpha);
        if (iconName != nullptr) {
            auto g = cv.g();
            icon (*g, iconName, b.x + b.w / 2.0f, cy, ink);
        } else {
            // The baseline sits half a cap height below the centre, with a cap ratio chosen by
            // font family. Example: size 9 with ratio 0.686 gives cy + 3.09, then rounded.
            const float capRatio = style.family == 1 ? 0.698f : 0.686f;
            put (cv, id + ".legend", style, label, b.x + b.w / 2.0f, std::round (cy + style.size * capRatio * 0.5f),
                 Align::centre, By::ink,
                 (lit || hovered ? theme::textHi : theme::textMid).withMultipliedAlpha (legendAlpha));
        }
    }
}

// Draws a knob's fixed parts: a shadow, a dark skirt ringed with alternating knurl lines, a face
// shaded from top to bottom, grain on the face, and three rim arcs. The knurls are lit from above:
// light lines grow brighter toward the top and dark lines grow darker toward the bottom.
void Face::knobBody (Cv& cv, float cx, float cy, const lay::KnobGeo& geo)
{
    juce::Path disc;
    disc.addEllipse (cx - geo.bodyRadius, cy - geo.bodyRadius, 2.0f * geo.bodyRadius, 2.0f * geo.bodyRadius);
    Surface::shadow (cv.image, cv.scale, disc, alpha (theme::shadowInk, 0xB2), 9.0f, {}, cv.clipOrImage());
    {
        auto g = cv.g();
        g->setColour (knobSkirt);
        g->fillPath (disc);
        // The knurl count follows the radius. Example: bodyRadius 20 gives 112 lines.
        const int n = static_cast<int> (std::lround (5.6f * geo.bodyRadius));
        for (int k = 0; k < n; ++k) {
            const float angle = juce::MathConstants<float>::twoPi * static_cast<float> (k) / static_cast<float> (n);
            // Angles start at 3 o'clock and run clockwise with y downward, so sin is 1 at the
            // bottom: f is 0 at the bottom and 1 at the top.
            const float f = 0.5f - 0.5f * std::sin (angle);
            g->setColour (k % 2 == 1 ? juce::Colours::white.withAlpha (0.025f + 0.06f * f)
                                     : juce::Colours::black.withAlpha (0.18f + 0.12f * (1.0f - f)));
            const float r0 = geo.bodyRadius - geo.knurlDepth, r1 = geo.bodyRadius;
            g->drawLine (cx + r0 * std::cos (angle), cy + r0 * std::sin (angle), cx + r1 * std::cos (angle),
                         cy + r1 * std::sin (angle), 1.0f);
        }
        const float fr = geo.faceRadius;
        juce::ColourGradient shade (faceA, 0.0f, cy - fr, faceC, 0.0f, cy + fr, false);
        shade.addColour (0.5, faceB);
        g->setGradientFill (shade);
        g->fillEllipse (cx - fr, cy - fr, 2.0f * fr, 2.0f * fr);
    }
    // A corner radius equal to faceRadius makes the grained area the face's circle.
    cv.grainIn ({ cx - geo.faceRadius, cy - geo.faceRadius, 2.0f * geo.faceRadius, 2.0f * geo.faceRadius }, geo.faceRadius, 0.2f);
    auto g = cv.g();
    auto arc = [&] (float radius, float from, float to, juce::Colour colour) {
        juce::Path p;
        // Angles clockwise from 3 o'clock; JUCE measures from 12 o'clock.
        const float quarter = juce::MathConstants<float>::halfPi;
        p.addCentredArc (cx, cy, radius, radius, 0.0f, from + quarter, to + quarter, true);
        g->setColour (colour);
        g->strokePath (p, juce::PathStrokeType (1.0f));
    };
    // Three rims: a light arc over the upper half of the face, a dark arc over the lower half, and
    // a faint light arc just inside the body's edge on top.
    arc (geo.faceRadius, 3.3929203f, 6.031858f, alpha (juce::Colours::white, 0x26));
    arc (geo.faceRadius, 0.15707964f, 2.984513f, alpha (juce::Colours::black, 0x80));
    arc (geo.bodyRadius - 0.5f, 3.6128316f, 5.811947f, alpha (juce::Colours::white, 0x14));
}

// Draws the changing part of a knob from its parameter's current value: a ring of ticks lit up to
// the value, and a pointer with a shadow. Both brighten while the knob is pressed or dragged, and
// they use the current style's accent. With no parameter bound, nothing is drawn.
void Face::drawKnobLive (Cv& cv, KnobCtl& ctl, float cx, float cy, const lay::KnobGeo& geo)
{
    if (ctl.param == nullptr)
        return;
    const float v = ctl.param->convertFrom0to1 (ctl.param->getValue());
    const auto& range = ctl.param->getNormalisableRange();
    // ATTACK's position is logarithmic, half a unit per decade from 0.1: v 0.1 gives 0, 1 gives
    // 0.5 and 10 gives 1, and values at or below 1e-6 are read as 1e-6. Every other knob is linear
    // across its range.
    float p = juce::String (ctl.spec->id) == "attack" ? 0.5f * std::log10 (std::max (v, 1.0e-6f) / 0.1f)
                                                      : (v - range.start) / (range.end - range.start);
    // A non-finite position, such as one from a zero-width range, counts as 0; the result is then
    // clamped to 0..1.
    p = std::clamp (std::isfinite (p) ? p : 0.0f, 0.0f, 1.0f);
    const bool active = ctl.knob.isMouseButtonDown() || ctl.dragging;
    const juce::Colour accent = styleAccent();

    auto g = cv.g();
    const juce::PathStrokeType halo (4.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType tick (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    // tickCount ticks spread evenly over 270 degrees, from -135 to +135 about straight up.
    // Example: 11 ticks with p 0.5 light the first six and point the pointer straight up.
    for (int i = 0; i < geo.tickCount; ++i) {
        const float o = static_cast<float> (i) / static_cast<float> (geo.tickCount - 1);
        const float degrees = 270.0f * o - 135.0f;
        juce::Path segment;
        segment.startNewSubPath (onArc (cx, cy, geo.tickRadius, degrees));
        segment.lineTo (onArc (cx, cy, geo.tickRadius + geo.tickLength, degrees));
        // The small tolerance lights a tick that sits exactly at p despite rounding.
        if (o <= p + 1.0e-6f) {
            g->setColour (alpha (accent, active ? 0x4C : 0x33));
            g->strokePath (segment, halo);
            g->setColour (active ? accent.interpolatedWith (juce::Colours::white, 0.3f) : accent);
            g->strokePath (segment, tick);
        } else {
            g->setColour (unlitTick);
            g->strokePath (segment, tick);
        }
    }
    const float degrees = 270.0f * p - 135.0f;
    juce::Path pointer;
    pointer.startNewSubPath (onArc (cx, cy, geo.pointerStart, degrees));
    pointer.lineTo (onArc (cx, cy, geo.pointerEnd, degrees));
    // A dark stroke one unit wider and 0.6 lower is drawn first, as the pointer's shadow.
    g->setColour (alpha (juce::Colours::black, 0x99));
    g->strokePath (pointer, juce::PathStrokeType (geo.pointerWidth + 1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                   juce::AffineTransform::translation (0.0f, 0.6f));
    g->setColour (pointerInk);
    g->strokePath (pointer, juce::PathStrokeType (geo.pointerWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Draws knob item index. Index 0 is DRIVE, with a glow and its value and unit printed on the face.
// The others print a label above, which becomes a value bubble while turned, and a value below. A
// value is left out while it is being typed.
void Face::drawKnobItem (Cv& cv, int index)
{
    auto& ctl = knobs[static_cast<size_t> (index)];
    const juce::Colour accent = styleAccent();
    const juce::String id (ctl.spec->id);
    if (index == 0) {
        // DRIVE is centred at (255, 585), the same centre drawStatic gives its body.
        drawKnobLive (cv, ctl, 255.0f, 585.0f, lay::DRIVE_KNOB);
        {
            auto g = cv.g();
            // The glow has a radius of 19 units (274 - 255). The extra stop at 2/19 holds full
            // strength over the inner 2 units before it fades.
            juce::ColourGradient glow (alpha (accent, 0x29), 255.0f, 585.0f, alpha (accent, 0), 274.0f, 585.0f, true);
            glow.addColour (0.10526316, alpha (accent, 0x29));
            g->setGradientFill (glow);
            g->fillEllipse (255.0f - 19.0f, 585.0f - 19.0f, 38.0f, 38.0f);
        }
        // While DRIVE is being typed, its value and unit are left out.
        if (typing != 0) {
            put (cv, "drive.value", type::role::drive, valueText (ctl), 255.0f, 584.6541f, Align::centre, By::ink,
                 accent.interpolatedWith (juce::Colours::white, 0.35f));
            put (cv, "drive.unit", type::role::label, "dB", 255.0f, 596.514f, Align::centre, By::ink, alpha (accent, 0xD9));
        }
        return;
    }
    // The four small knobs sit 69 units apart starting at x 342, matching their bodies in
    // drawStatic.
    const float cx = 342.0f + 69.0f * static_cast<float> (index - 1);
    drawKnobLive (cv, ctl, cx, 585.0f, lay::SMALL_KNOB);
    // While the knob is pressed or dragged, a bubble above it takes the label's place.
    const bool active = ctl.knob.isMouseButtonDown() || ctl.dragging;
    if (active) {
        juce::String text = valueText (ctl);
        // RELEASE's bubble adds the parameter's plain value, rounded, followed by a percent sign.
        if (id == "release" && ctl.param != nullptr)
            text += "  " + juce::String (static_cast<int> (std::lround (ctl.param->convertFrom0to1 (ctl.param->getValue())))) + " %";
        const auto m = type::measure (type::role::caption, text);
        // The bubble is the caption's rounded advance plus 8 units on each side, 16 tall from y
        // 540, with corners of half its height. Example: an advance of 30.4 gives w 46.
        const float w = std::floor (m.advance + 0.5f) + 16.0f;
        {
            auto g = cv.g();
            g->setColour (theme::ice);
            g->fillRoundedRectangle (std::floor (cx - w / 2.0f + 0.5f), 540.0f, w, 16.0f, std::min (w / 2.0f, 8.0f));
        }
        put (cv, id + ".bubble.text", type::role::caption, text, cx, 552.0f, Align::centre, By::ink, theme::textOnLight);
    } else {
        put (cv, id + ".label", type::role::label, ctl.spec->label, cx, 551.0f, Align::centre, By::ink, theme::textDim);
    }
    if (typing != index)
        put (cv, id + ".value", type::role::value, valueText (ctl), cx, 628.0f, Align::centre, By::ink,
             active ? theme::textHi : theme::textMid);
}

// ---- the items ----

void Face::addItem (juce::Rectangle<float> box, std::function<juce::String()> text, std::function<void (Cv&)> draw)
{
    // Starts invalid, so the first update draws it whatever its text is.
    items.push_back ({ box, std::move (text), std::move (draw), {}, false });
}

// Builds the item table; the numbered comments give each item's index. Each item's text must cover
// every input its draw reads, or the item stays stale when only that input changes. Boxes are
// larger than the shapes inside them so that they take in shadows and glows, and where boxes
// overlap, items draw in this order.
void Face::buildItems()
{
    auto k = [this] (int key) -> Key& { return *keys[static_cast<size_t> (key)]; };
    auto str = [] (float v, int decimals) { return juce::String (v, decimals); };
    const auto lufsRow = theme::lufs.interpolatedWith (juce::Colours::white, 0.45f);

    // 0, 1: integrated loudness and its distance from the target line.
    auto integratedKey = [this, str] { return str (readout (model.integratedLufs), 1) + "|" + str (targetLine(), 1); };
    addItem ({ 932, 55, 108, 26 }, integratedKey, [this] (Cv& cv) {
        const float value = readout (model.integratedLufs);
        put (cv, "num.integrated.value", type::role::monoBig, valueOrDash (value, 1), 936, 77, Align::left, By::ink,
             integratedColour (value, targetLine()));
    });
    addItem ({ 966, 81, 62, 13 }, integratedKey, [this] (Cv& cv) {
        const float value = readout (model.integratedLufs);
        const float line = targetLine();
        // There is no note unless there is both a reading and a target line.
        if (! (value > kNoValue) || ! std::isfinite (line))
            return;
        // The distance is taken from the reading rounded to a tenth, so it agrees with the printed
        // number. Example: -14.04 against line -14 gives 0 and prints on target; -13.26 gives
        // -13.3 and prints 0.7 over.
        const float d = std::round (value * 10.0f) / 10.0f - line;
        const juce::String text = std::abs (d) < 0.05f ? juce::String ("on target")
                                                       : theme::fmt (std::abs (d), 1) + (d < 0.0f ? " under" : " over");
        put (cv, "num.integrated.delta", type::role::monoNote, text, 1024, 90, Align::right, By::ink, theme::textMid);
    });
    // 2..4: short-term, momentary, range.
    for (int row = 0; row < 3; ++row) {
        auto value = [this, row] {
            return row == 0 ? readout (model.shortTermLufs) : row == 1 ? readout (model.momentaryLufs) : readout (model.loudnessRangeLu);
        };
        auto text = [row, value] {
            if (row == 2)
                return value() > kNoValue ? juce::String (std::max (value(), 0.0f), 1) + " LU" : kDash;
            return valueOrDash (value(), 1);
        };
        addItem ({ 934, 123.0f + 28.0f * static_cast<float> (row), 92, 13 }, text, [this, row, text, lufsRow] (Cv& cv) {
            put (cv, "num.row" + juce::String (row) + ".value", type::role::monoRow, text(), 936,
                 lay::ROW_VAL_B[static_cast<size_t> (row)], Align::left, By::ink, lufsRow);
        });
    }
    // 5, 6: true-peak hold.
    addItem ({ 932, 224, 96, 19 }, [this] { return valueOrDash (readout (model.trueMaxDb), 1) + juce::String (styleIndex()); },
             [this] (Cv& cv) {
                 put (cv, "num.tp.value", type::role::monoMid, valueOrDash (readout (model.trueMaxDb), 1), 936, 240, Align::left,
                      By::ink, styleAccent().interpolatedWith (juce::Colours::white, 0.15f));
             });
    // Constant text: drawn on the first update and again only after invalidateAll.
    addItem ({ 966, 244, 62, 13 }, [] { return juce::String ("max hold"); }, [this] (Cv& cv) {
        put (cv, "num.tp.note", type::role::monoNote, "max hold", 1024, 253, Align::right, By::ink, theme::textMid);
    });
    // 7, 8: gain reduction in the window and now.
    addItem ({ 932, 288, 96, 19 }, [this] { return theme::fmt (-model.visibleMaxReductionDb, 1); }, [this] (Cv& cv) {
        const float r = model.visibleMaxReductionDb;
        // The colour is heat at no less than 5, lightened by 10%.
        put (cv, "num.gr.value", type::role::monoMid, theme::fmt (-r, 1), 936, 304, Align::left, By::ink,
             theme::heat (std::max (5.0f, r)).interpolatedWith (juce::Colours::white, 0.1f));
    });
    addItem ({ 966, 308, 62, 13 }, [this] { return theme::fmt (-model.reductionMeterDb, 1); }, [this] (Cv& cv) {
        put (cv, "num.gr.note", type::role::monoNote, "now " + theme::fmt (-model.reductionMeterDb, 1), 1024, 317, Align::right,
             By::ink, theme::textMid);
    });
    // 9: the target kind selector.
    addItem ({ 928, 402, 104, 44 }, [this, k] { return juce::String (keyState (k (lay::key::targetKind))) + juce::String (choice ("target_kind", 4)); },
             [this, k] (Cv& cv) {
                 {
                     auto g = cv.g();
                     slot (*g, { 936, 410, 88, 26 });
                     // A faint lift inside the slot while the key is hovered or pressed.
                     if (k (lay::key::targetKind).isOver() || k (lay::key::targetKind).isDown()) {
                         g->setColour (alpha (juce::Colours::white, 0x0A));
                         g->fillRoundedRectangle (936, 410, 88, 26, 4.0f);
                     }
                     icon (*g, "down", 1016, 423, theme::textMid);
                 }
                 const juce::String text = lay::kTargetKinds[static_cast<size_t> (choice ("target_kind", 4))];
                 // The tracking is then lowered in steps of 0.01 until the text ends by 1008.25,
                 // or until the tracking reaches -0.1.
                 type::Style style = type::legible (kSelector, cv.scale);
                 // The longest label is tightened to end before the arrow.
                 while (940.0f + type::measure (style, text).advance > 1008.25f && style.tracking > -0.1f)
                     style.tracking -= 0.01f;
                 // The baseline puts the caps' centre on 423, the arrow's centre line, using the
                 // 0.686 ratio that drawKey uses.
                 put (cv, "target.mode.text", style, text, 940, std::round (423.0f + 0.5f * 0.686f * style.size), Align::left,
                      By::advance, theme::textHi);
             });
    // 10..12: target down, value, up.
    addItem ({ 928, 436, 36, 50 }, [this, k] { return juce::String (keyState (k (lay::key::targetDown))); }, [this, k] (Cv& cv) {
        drawKey (cv, "target.minus", lay::TGT_MINUS, KeyType::action, {}, "minus", false, theme::ice, &k (lay::key::targetDown));
    });
    // typing is part of the text so that the value comes back when typing ends.
    addItem ({ 956, 442, 48, 36 },
             [this, str] { return str (raw ("target_value"), 2) + "|" + juce::String (choice ("target_kind", 4)) + "|" + juce::String (typing); },
             [this] (Cv& cv) {
                 {
                     auto g = cv.g();
                     slot (*g, { 958, 444, 44, 32 });
                 }
                 // The slot stays while typing; only the number is left out.
                 if (typing == lay::kTargetHit)
                     return;
                 const bool off = choice ("target_kind", 4) == 0;
                 // Kind 0 prints off in the dim colour; any other kind prints the value rounded to
                 // a tenth.
                 put (cv, "target.value.text", type::role::monoTarget,
                      off ? juce::String ("off") : theme::fmt (std::round (raw ("target_value") * 10.0f) / 10.0f, 1), 980, 465,
                      Align::centre, By::ink, off ? theme::textDim : theme::lufs);
             });
    addItem ({ 996, 436, 36, 50 }, [this, k] { return juce::String (keyState (k (lay::key::targetUp))); }, [this, k] (Cv& cv) {
        drawKey (cv, "target.plus", lay::TGT_PLUS, KeyType::action, {}, "plus", false, theme::ice, &k (lay::key::targetUp));
    });
    // 13, 14: learn and its caption.
    addItem ({ 928, 476, 104, 44 }, [this, k] { return juce::String (keyState (k (lay::key::learn))) + juce::String (model.learnState); },
             [this, k] (Cv& cv) {
                 drawKey (cv, "target.learn", lay::LEARN, KeyType::action, "LEARN DRIVE", nullptr,
                          model.learnState == 1, theme::ice, &k (lay::key::learn), &type::role::monoLabel);
             });
    // Redrawn when the learn state or the caption changes.
    addItem ({ 934, 514, 104, 14 }, [this] { return juce::String (model.learnState) + model.learnCaption; },
             [this] (Cv& cv) {
                 const int learn = model.learnState;
                 // Learn state 0 is dim, 3 takes heat(4), and every other state uses the middle
                 // tone.
                 const juce::Colour colour = learn == 0 ? theme::textDim : learn == 3 ? theme::heat (4.0f) : theme::textMid;
                 put (cv, "num.target.caption", type::role::caption, model.learnCaption, 936, 524,
                      Align::left, By::ink, colour);
             });
    // 15..17: preset strip with its arrows.
    addItem ({ 348, -3, 42, 44 }, [this, k] { return juce::String (keyState (k (lay::key::prev))); }, [this, k] (Cv& cv) {
        drawKey (cv, "hdr.prev", lay::PREV, KeyType::action, {}, "left", false, theme::ice, &k (lay::key::prev));
    });
    // The preset index, the modified mark, the target line, the ceiling and the key's state make
    // up the strip's text.
    addItem ({ 384, 3, 272, 30 },
             [this, k, str] {
                 return juce::String (model.presetIndex) + (model.presetModified ? "*" : "") + "|"
                        + str (targetLine(), 1) + "|" + str (raw ("ceiling"), 2) + "|" + juce::String (keyState (k (lay::key::preset)));
             },
             [this, k] (Cv& cv) {
                 {
                     auto g = cv.g();
                     slot (*g, { 386, 5, 268, 26 });
                     if (k (lay::key::preset).isOver() || k (lay::key::preset).isDown()) {
                         g->setColour (alpha (juce::Colours::white, 0x0A));
                         g->fillRoundedRectangle (386, 5, 268, 26, 4.0f);
                     }
                 }
                 // An empty preset list draws a default Preset, and an index out of range is
                 // clamped into the list.
                 const auto preset = model.presets.empty() ? FaceModel::Preset {}
                                                           : model.presets[static_cast<size_t> (std::clamp (
                                                               model.presetIndex, 0, static_cast<int> (model.presets.size()) - 1))];
                 const juce::String name = theme::minusOnNumbers (juce::String (std::string (preset.name)))
                                           + (model.presetModified ? " *" : "");
                 put (cv, "hdr.preset.name", type::role::value, name, 396, 22, Align::left, By::ink, theme::textHi);
                 const float line = targetLine();
                 // The tag line is the preset's tag in capitals, then the target line in whole
                 // units or OFF, then the ceiling to one decimal.
                 const juce::String tag = juce::String (std::string (preset.tag)).toUpperCase() + " "
                                          + (std::isfinite (line) ? theme::fmt (line, 0) : juce::String ("OFF")) + " / "
                                          + theme::fmt (raw ("ceiling"), 1);
                 put (cv, "hdr.preset.tag", type::role::label, tag, 644, 21, Align::right, By::ink, theme::textDim);
             });
    addItem ({ 650, -3, 42, 44 }, [this, k] { return juce::String (keyState (k (lay::key::next))); }, [this, k] (Cv& cv) {
        drawKey (cv, "hdr.next", lay::NEXT, KeyType::action, {}, "right", false, theme::ice, &k (lay::key::next));
    });
    // 18..24: the header keys.
    for (int slotIndex = 0; slotIndex < 2; ++slotIndex) {
        const int key = slotIndex == 0 ? lay::key::slotA : lay::key::slotB;
        // The A and B keys sit 30 units apart, and the model's abSlot decides which one is
        // selected.
        addItem ({ 776.0f + 30.0f * static_cast<float> (slotIndex), -3, 42, 44 },
                 [this, k, key, slotIndex] { return juce::String (keyState (k (key), model.abSlot == slotIndex)); },
                 [this, k, key, slotIndex] (Cv& cv) {
                     drawKey (cv, slotIndex == 0 ? "hdr.a" : "hdr.b", slotIndex == 0 ? lay::KEY_A : lay::KEY_B, KeyType::select,
                              slotIndex == 0 ? "A" : "B", nullptr, model.abSlot == slotIndex, theme::ice, &k (key));
                 });
    }
    struct HeaderKey {
        float x;
        int key;
        const char* id;
        const char* iconName;
        lay::Box box;
    };
    for (const HeaderKey& h : { HeaderKey { 836, lay::key::copy, "hdr.copy", "copy", lay::COPY },
                                HeaderKey { 874, lay::key::undo, "hdr.undo", "undo", lay::UNDO },
                                HeaderKey { 904, lay::key::redo, "hdr.redo", "redo", lay::REDO },
                                HeaderKey { 942, lay::key::options, "hdr.options", "dots", lay::OPTIONS } }) {
        const bool options = h.key == lay::key::options;
        addItem ({ h.x, -3, 42, 44 },
                 [this, k, h, options] { return juce::String (keyState (k (h.key))) + (options && updateNotice ? "u" : ""); },
                 [this, k, h, options] (Cv& cv) {
                     drawKey (cv, h.id, h.box, KeyType::action, {}, h.iconName, false, theme::ice, &k (h.key));
                     if (options && updateNotice) {
                         // A quiet mark that the options menu has news.
                         auto g = cv.g();
                         g->setColour (theme::ice);
                         // A 4-unit dot inset 3 units from the key's top-right corner.
                         g->fillEllipse (h.box.x + h.box.w - 7.0f, h.box.y + 3.0f, 4.0f, 4.0f);
                     }
                 });
    }
    // Limiting means the bypass parameter is off and the host is not bypassing; the power lamp is
    // lit then, in the style's accent.
    auto limiting = [this] { return raw ("bypass") <= 0.5f && ! model.hostBypassed; };
    addItem ({ 980, -3, 52, 44 },
             [this, k, limiting] { return juce::String (keyState (k (lay::key::bypass))) + (limiting() ? "L" : "-") + juce::String (styleIndex()); },
             [this, k, limiting] (Cv& cv) {
                 drawKey (cv, "hdr.bypass", lay::BYPASS, KeyType::toggle, {}, "power", limiting(), styleAccent(), &k (lay::key::bypass));
             });
    // 25..27: styles.
    for (int i = 0; i < 3; ++i) {
        // Key index i is style i. Each 56 by 48 key sits in a box padded 8 units on every side for
        // its shadow.
        addItem ({ 8.0f + 60.0f * static_cast<float> (i), 553, 72, 66 },
                 [this, k, i] { return juce::String (keyState (k (i), styleIndex() == i)); },
                 [this, k, i] (Cv& cv) {
                     drawKey (cv, lay::kStyleIds[static_cast<size_t> (i)], { 16.0f + 60.0f * static_cast<float> (i), 561, 56, 48 },
                              KeyType::style, lay::kStyleNames[static_cast<size_t> (i)], nullptr, styleIndex() == i,
                              Scope::styleTint (i), &k (i));
                 });
    }
    // 28..32: the knobs.
    for (int i = 0; i < 5; ++i) {
        // DRIVE's box is 84 square around (255, 585). The small knobs' boxes run from 538 to 634
        // to take in the bubble at 540 and the value at 628.
        const juce::Rectangle<float> box = i == 0 ? juce::Rectangle<float> (213, 543, 84, 84)
                                                  : juce::Rectangle<float> (300.0f + 69.0f * static_cast<float> (i - 1), 538, 84, 96);
        addItem (box,
                 [this, i] {
                     const auto& ctl = knobs[static_cast<size_t> (i)];
                     return valueText (ctl) + "|" + juce::String (static_cast<int> (ctl.dragging || ctl.knob.isMouseButtonDown()))
                            + "|" + juce::String (styleIndex()) + "|" + juce::String (static_cast<int> (typing == i));
                 },
                 [this, i] (Cv& cv) { drawKnobItem (cv, i); });
    }
    // 33..36: listen keys.
    for (int i = 0; i < 4; ++i) {
        const lay::Box keyBox = lay::kKeys[static_cast<size_t> (lay::key::listen0 + i)].box;
        // The box starts 8 units left of and above the key and has a fixed size of 104 by 44.
        addItem ({ keyBox.x - 8.0f, keyBox.y - 8.0f, 104, 44 },
                 [this, k, i] { return juce::String (keyState (k (lay::key::listen0 + i), choice ("listen", 4) == i)); },
                 [this, k, i, keyBox] (Cv& cv) {
                     drawKey (cv, "listen." + juce::String (lay::kListenNames[static_cast<size_t> (i)]).toLowerCase(), keyBox,
                              KeyType::select, lay::kListenNames[static_cast<size_t> (i)], nullptr, choice ("listen", 4) == i,
                              theme::ice, &k (lay::key::listen0 + i));
                 });
    }
    // 37: what the listen mode in force is doing.
    auto listenCaption = [this] () -> std::pair<juce::String, juce::Colour> {
        // Chooses the caption from the listen mode in force: 1 gives the matching gain, 2 a fixed
        // line, 3 the codec's status, and anything else says monitoring only.
        switch (model.listenInForce) {
            case 1: {
                const float gain = model.unityGainDb;
                juce::String amount = juce::String (std::abs (gain), 1);
                // The sign follows the printed amount, so a gain that rounds to 0.0 has none.
                // Example: -0.04 prints matched 0.0 dB, while -1.26 prints theme::minus and 1.3.
                const juce::String sign = amount == "0.0" ? juce::String() : gain > 0.0f ? juce::String ("+") : theme::minus;
                return { "matched " + sign + amount + " dB", theme::textMid };
            }
            case 2: return { "hearing what the limiter removes", theme::textMid };
            case 3: {
                const auto status = model.codec;
                if (status == FaceModel::Codec::late)
                    return { "codec late: silent", theme::heat (4.0f) };
                if (status == FaceModel::Codec::unavailable)
                    return { "codec unavailable: silent", theme::heat (4.0f) };
                // A bit rate under 1000 is shown as 256; otherwise it is shown in thousands.
                // Example: 128000 prints AAC 128.
                const int bits = model.codecBitRate;
                // A middle dot: a plain char literal would be read as Latin-1 and drawn as two letters.
                const juce::String dot = juce::String::fromUTF8 (" \xC2\xB7 ");
                juce::String text = "AAC " + juce::String (bits < 1000 ? 256 : bits / 1000) + dot;
                // A running codec adds its delay in whole milliseconds; any other status prints
                // starting.
                text += status == FaceModel::Codec::running
                            ? "+" + juce::String (static_cast<int> (std::lround (model.codecDelayMs))) + " ms"
                            : juce::String ("starting");
                return { text, theme::textMid };
            }
            default: return { "monitoring only", theme::textDim };
        }
    };
    // Only the text is the key; in each case the colour follows from the same state that picks the
    // text.
    addItem ({ 595, 616, 184, 16 }, [listenCaption] { return listenCaption().first; }, [this, listenCaption] (Cv& cv) {
        const auto [text, colour] = listenCaption();
        put (cv, "strip.listen.caption", type::role::caption, text, 597, 628, Align::left, By::ink, colour);
    });
    // 38, 39: quality.
    for (int q = 0; q < 2; ++q) {
        // MASTER is quality 0 and LIVE is quality 1.
        const int key = q == 0 ? lay::key::master : lay::key::live;
        addItem ({ q == 0 ? 793.0f : 853.0f, 564, 72, 44 }, [this, k, key, q] { return juce::String (keyState (k (key), choice ("quality", 2) == q)); },
                 [this, k, key, q] (Cv& cv) {
                     drawKey (cv, q == 0 ? "quality.master" : "quality.live", q == 0 ? lay::MASTER : lay::LIVE, KeyType::select,
                              q == 0 ? "MASTER" : "LIVE", nullptr, choice ("quality", 2) == q, theme::ice, &k (key));
                 });
    }
    // 40: latency.
    auto latencyText = [this] {
        return juce::String (model.latencyMs, 1) + " ms";
    };
    addItem ({ 836, 616, 90, 16 }, latencyText, [this, latencyText] (Cv& cv) {
        // The value starts 5 units after the static latency caption at 801, measured in the same
        // caption style.
        const float x = 801.0f + type::measure (type::role::caption, "latency").advance + 5.0f;
        put (cv, "strip.latency.value", type::role::caption, latencyText(), x, 628, Align::left, By::ink, theme::textHi);
    });
    // 41: the advanced panel's key.
    addItem ({ 933, 564, 99, 44 }, [this, k] { return juce::String (keyState (k (lay::key::more))) + (panelOpen ? "o" : "c"); },
             [this, k] (Cv& cv) {
                 drawKey (cv, "more.advanced", lay::MORE, KeyType::toggle, "ADVANCED", nullptr, panelOpen, theme::ice, &k (lay::key::more));
             });
}

// ---- layers ----

void Face::invalidateAll()
{
    // Forces every item and the panel to redraw on the next update, whether or not their text has
    // changed.
    for (auto& item : items)
        item.valid = false;
    panelValid = false;
}

// Loads the logo asset for the current scale once per scale change and draws it at (16, 6) times
// the scale. A scale that falls between asset factors is served by area-averaging the next larger
// asset to 101 by 24 units; a scale above 3 spreads the 3x asset up.
void Face::drawLogo (Cv& cv)
{
    // Reloads when nothing is cached or when the scale has moved by more than 0.001.
    if (logo.isNull() || std::abs (logoScale - cv.scale) > 0.001f) {
        const char* file = cv.scale <= 1.0f ? "kalmor-logo@1x.png" : cv.scale <= 2.0f ? "kalmor-logo@2x.png" : "kalmor-logo@3x.png";
        const float own = cv.scale <= 1.0f ? 1.0f : cv.scale <= 2.0f ? 2.0f : 3.0f;
        juce::Image source;
        for (int i = 0; i < SheerstoneArt::namedResourceListSize; ++i)
            if (std::strcmp (SheerstoneArt::originalFilenames[i], file) == 0) {
                int size = 0;
                const char* data = SheerstoneArt::getNamedResource (SheerstoneArt::namedResourceList[i], size);
                source = juce::ImageCache::getFromMemory (data, size);
            }
        logo = source;
        // Resamples only when the scale differs from the asset's own factor.
        if (source.isValid() && std::abs (own - cv.scale) >= 0.001f) {
            // Area averaging: every target pixel is the coverage-weighted mean of the source under it.
            const int w = std::max (1, static_cast<int> (std::lround (101.0f * cv.scale)));
            const int h = std::max (1, static_cast<int> (std::lround (24.0f * cv.scale)));
            juce::Image out (juce::Image::ARGB, w, h, true);
            const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData to (out, juce::Image::BitmapData::writeOnly);
            // The number of source pixels per target pixel. Example: a 404-pixel-wide source into
            // 152 gives sx ≈ 2.66, so each target column overlaps three or four source columns,
            // some only in part.
            const double sx = static_cast<double> (source.getWidth()) / w, sy = static_cast<double> (source.getHeight()) / h;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double sum[4] = {}, weight = 0.0;
                    const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
                    // Visits each source pixel that the target's span touches, from the floor of
                    // the start to the ceiling of the end, stopping at the source's edge.
                    for (int v = static_cast<int> (y0); v < std::min (source.getHeight(), static_cast<int> (std::ceil (y1))); ++v)
                        for (int u = static_cast<int> (x0); u < std::min (source.getWidth(), static_cast<int> (std::ceil (x1))); ++u) {
                            // The overlap of source pixel (u, v) with the span. Example: x0 = 1.33
                            // and u = 1 give wx = 2 - 1.33 = 0.67.
                            const double wx = std::min<double> (u + 1, x1) - std::max<double> (u, x0);
                            const double wy = std::min<double> (v + 1, y1) - std::max<double> (v, y0);
                            const juce::PixelARGB px = *reinterpret_cast<const juce::PixelARGB*> (in.getPixelPointer (u, v));
                            const double c[4] = { static_cast<double> (px.getAlpha()), static_cast<double> (px.getRed()),
                                                  static_cast<double> (px.getGreen()), static_cast<double> (px.getBlue()) };
                            for (int ch = 0; ch < 4; ++ch)
                                sum[ch] += c[ch] * wx * wy;
                            weight += wx * wy;
                        }
                    // A target pixel that overlaps no source pixel stays transparent, because out
                    // was created cleared.
                    if (weight <= 0.0)
                        continue;
                    juce::PixelARGB result;
                    result.setARGB (static_cast<juce::uint8> (std::lround (sum[0] / weight)), static_cast<juce::uint8> (std::lround (sum[1] / weight)),
                                    static_cast<juce::uint8> (std::lround (sum[2] / weight)), static_cast<juce::uint8> (std::lround (sum[3] / weight)));
                    *reinterpret_cast<juce::PixelARGB*> (to.getPixelPointer (x, y)) = result;
                }
            logo = out;
        }
        // Recorded even when no asset was found; the isNull test still forces a retry in that
        // case.
        logoScale = cv.scale;
    }
    if (logo.isValid()) {
        juce::Graphics g (cv.image);
        g.reduceClipRegion (cv.clipOrImage());
        // Placed on a whole pixel and drawn at its own size, clipped to the Cv.
        g.drawImageAt (logo, static_cast<int> (std::lround (16.0f * cv.scale)) - cv.origin.x,
                       static_cast<int> (std::lround (6.0f * cv.scale)) - cv.origin.y);
    }
}

// Paints the base layer under every item, each step over the ones before: a cleared image, the
// glass, its sheen and band edges, the header and deck rails, a dither pass, the logo, the
// divider, the product name, the fixed labels and the knob bodies. texts starts empty, and
// everything put here is recorded.
void Face::drawStatic (Surface& surface)
{
    // Emptied even when there is no image, so texts never keeps entries from an earlier drawing.
    texts.clear();
    if (! surface.base.isValid())
        return;
    // Drawn over a cleared image, so a second drawing leaves what the first left.
    surface.base.clear (surface.base.getBounds());
    Cv cv { surface.base, surface.scale, {}, {}, true };
    {
        auto g = cv.g();
        g->setColour (theme::obsidian);
        // The glass covers 36 to 532 down, between the header rail above and the deck rail below.
        g->fillRect (0.0f, 36.0f, 1040.0f, 496.0f);
        juce::ColourGradient sheen (alpha (ground::detail::sheenInk, 0x0D), 0.0f, 0.0f, alpha (ground::detail::sheenInk, 0),
                                    748.8f, 736.0f, false);
        sheen.addColour (0.22, alpha (ground::detail::sheenInk, 0x06));
        sheen.addColour (0.48, alpha (ground::detail::sheenInk, 0x02));
        g->setGradientFill (sheen);
        g->fillRect (0.0f, 36.0f, 1040.0f, 496.0f);
        ground::bandEdges (*g, { 0.0f, 36.0f, 1040.0f, 496.0f });
        ground::rail (*g, { 0.0f, 0.0f, 1040.0f, 36.0f }, false);
        ground::rail (*g, { 0.0f, 532.0f, 1040.0f, 108.0f }, true);
    }
    // Dithered before the logo and the text, which are then drawn over the result.
    ground::dither (surface.base, surface.base.getBounds());
    drawLogo (cv);
    {
        auto g = cv.g();
        g->setColour (alpha (juce::Colours::black, 0x73));
        // A dark column at x 129 and a light one at 130 divide the logo from the name.
        g->fillRect (129.0f, 11.0f, 1.0f, 14.0f);
        g->setColour (alpha (juce::Colours::white, 0x0D));
        g->fillRect (130.0f, 11.0f, 1.0f, 14.0f);
    }
    put (cv, "hdr.product", type::role::product, "SHEERSTONE", 141, 22, Align::left, By::advance, theme::textHi);
    // The name's own tracking and a space separate the two words.
    const float after = 141.0f + type::measure (type::role::product, "SHEERSTONE ").advance
                        + type::role::product.tracking * type::role::product.size;
    put (cv, "hdr.product", type::role::productDim, "LIMITER", std::round (after), 22, Align::left, By::advance, theme::textDim);
    struct Fixed {
        const char* id;
        const char* text;
        const type::Style& style;
        float x, y;
        Align align;
    };
    // Left-aligned labels are placed by their advance, centred and right-aligned ones by their
    // ink.
    const Fixed fixed[] = {
        { "num.integrated.label", "INTEGRATED", type::role::monoLabel, 936, 50, Align::left },
        { "num.integrated.unit", "LUFS", type::role::monoLabel, 936, 90, Align::left },
        { "num.row0.label", "SHORT-TERM", type::role::monoLabel, 936, 120, Align::left },
        { "num.row1.label", "MOMENTARY", type::role::monoLabel, 936, 148, Align::left },
        { "num.row2.label", "RANGE", type::role::monoLabel, 936, 176, Align::left },
        { "num.tp.label", "TRUE PEAK", type::role::monoLabel, 936, 219, Align::left },
        { "num.tp.unit", "dBTP", type::role::monoLabel, 936, 253, Align::left },
        { "num.gr.label", "GAIN REDUCTION", type::role::monoLabel, 936, 283, Align::left },
        { "num.gr.unit", "dB", type::role::monoLabel, 936, 317, Align::left },
        { "num.target.label", "TARGET", type::role::monoLabel, 936, 402, Align::left },
        { "strip.style.label", "STYLE", type::role::label, 16, 551, Align::left },
        { "strip.listen.label", "LISTEN", type::role::label, 597, 551, Align::left },
        { "strip.quality.label", "QUALITY", type::role::label, 801, 551, Align::left },
        { "strip.more.label", "MORE", type::role::label, 941, 551, Align::left },
        { "drive.label", "DRIVE", type::role::label, 255, 628, Align::centre },
        { "drive.min", "0", type::role::scale, 229, 628, Align::right },
        { "drive.max", "30", type::role::scale, 281, 628, Align::left },
        { "strip.latency.label", "latency", type::role::caption, 801, 628, Align::left },
    };
    for (const auto& f : fixed)
        put (cv, f.id, f.style, f.text, f.x, f.y, f.align, f.align == Align::left ? By::advance : By::ink, theme::textDim);
    // The knob bodies sit at the centres drawKnobItem uses.
    knobBody (cv, 255.0f, 585.0f, lay::DRIVE_KNOB);
    for (int i = 0; i < 4; ++i)
        knobBody (cv, 342.0f + 69.0f * static_cast<float> (i), 585.0f, lay::SMALL_KNOB);
}

// Builds the text that stands for everything drawPanel's look depends on. update redraws the panel
// only when this text changes, so any new input drawPanel reads must be added here.
juce::String Face::panelKey() const
{
    const auto& attack = knobs[lay::kAttackKnob];
    juce::String key = valueText (attack) + "|" + juce::String (static_cast<int> (attack.dragging || attack.knob.isMouseButtonDown()))
                       + "|" + juce::String (static_cast<int> (typing == lay::kAttackHit));
    for (const char* id : { "curve", "dither", "contain", "noise_shaping", "codec_margin_auto" })
        key << "|" << juce::String (raw (id), 2);
    for (int k = lay::key::firstPanelKey; k <= lay::key::lastPanelKey; ++k)
        key << keyState (*keys[static_cast<size_t> (k)]);
    if (raw ("codec_margin_auto") > 0.5f && model.codecMarginNowDb > 0.05f)
        key << "|" << theme::fmt (model.effectiveCeilingDb, 1);
    return key;
}

// Draws the advanced panel within the Cv's clip: its shadow, body, edge and top highlight, then
// the title, the close key, the attack knob with its own body and value, the curve and dither
// keys, the three toggles and the codec status.
void Face::drawPanel (Cv& cv)
{
    juce::Path frame;
    // The outline is kPanelFrame with 8-unit corners. The shadow goes first and extends 18 units
    // lower, so the body covers its inner part.
    frame.addRoundedRectangle (kPanelFrame, 8.0f);
    Surface::shadow (cv.image, cv.scale, frame, alpha (theme::shadowInk, 0xBF), 40.0f, { 0.0f, 18.0f }, cv.clipOrImage());
    {
        auto g = cv.g();
        g->setColour (alpha (theme::bar, 0xF7));
        g->fillPath (frame);
        g->setColour (juce::Colour (0xFF353B46u));
        // The edge runs on half units, so a 1-unit stroke at scale 1 covers whole pixels.
        g->drawRoundedRectangle (36.5f, 352.5f, 523.0f, 155.0f, 8.0f, 1.0f);
        g->setColour (alpha (juce::Colours::white, 0x0F));
        // The highlight runs from 44 to 552, inside the 8-unit corners.
        g->fillRect (44.0f, 353.0f, 508.0f, 1.0f);
    }
    auto k = [this] (int key) -> const Key* { return keys[static_cast<size_t> (key)].get(); };
    put (cv, "panel.title", type::role::label, "ADVANCED", 52, 376, Align::left, By::advance, theme::textHi);
    drawKey (cv, "panel.close", lay::PANEL_CLOSE, KeyType::action, {}, "close", false, theme::ice, k (lay::key::panelClose));

    auto& attack = knobs[lay::kAttackKnob];
    const bool active = attack.dragging || attack.knob.isMouseButtonDown();
    put (cv, "panel.attack.label", type::role::label, "ATTACK", 84, 404, Align::centre, By::ink, theme::textDim);
    knobBody (cv, 84.0f, 450.0f, lay::SMALL_KNOB);
    drawKnobLive (cv, attack, 84.0f, 450.0f, lay::SMALL_KNOB);
    // While the attack value is being typed, its printed value is left out.
    if (typing != lay::kAttackHit)
        put (cv, "panel.attack.value", type::role::value, valueText (attack), 84, 492, Align::centre, By::advance,
             active ? theme::textHi : theme::textMid);

    put (cv, "panel.curve.label", type::role::label, "CURVE", 132, 404, Align::left, By::advance, theme::textDim);
    const int curve = choice ("curve", 2);
    drawKey (cv, "curve.smooth", lay::SMOOTH, KeyType::select, "SMOOTH", nullptr, curve == 0, theme::ice, k (lay::key::smooth));
    drawKey (cv, "curve.converter", lay::CONVERTER, KeyType::select, "CONVERTER", nullptr, curve == 1, theme::ice, k (lay::key::converter));

    put (cv, "panel.dither.label", type::role::label, "DITHER", 132, 460, Align::left, By::advance, theme::textDim);
    const int dither = choice ("dither", 3);
    const char* ditherNames[] = { "OFF", "24 BIT", "16 BIT" };
    for (int i = 0; i < 3; ++i)
        drawKey (cv, "dither." + juce::String (i), lay::kKeys[static_cast<size_t> (lay::key::dither0 + i)].box, KeyType::select,
                 ditherNames[i], nullptr, dither == i, theme::ice, k (lay::key::dither0 + i));

    drawKey (cv, "toggle.contain", lay::CONTAIN, KeyType::toggle, "CONTAIN", nullptr, raw ("contain") > 0.5f, theme::ice, k (lay::key::contain));
    drawKey (cv, "toggle.noise", lay::SHAPING, KeyType::toggle, "NOISE SHAPING", nullptr, raw ("noise_shaping") > 0.5f, theme::ice,
             k (lay::key::shaping));
    drawKey (cv, "toggle.codec", lay::CODEC_MARGIN, KeyType::toggle, "CODEC MARGIN", nullptr, raw ("codec_margin_auto") > 0.5f,
             theme::ice, k (lay::key::codecMargin));
    // The status appears only while the automatic codec margin is on and codecMarginNowDb is above
    // 0.05.
    if (raw ("codec_margin_auto") > 0.5f && model.codecMarginNowDb > 0.05f) {
        put (cv, "panel.codec.status1", type::role::caption, "acting now,", 432, 472, Align::left, By::advance, theme::textDim);
        put (cv, "panel.codec.status2", type::role::caption, "held at " + theme::fmt (model.effectiveCeilingDb, 1) + " dBTP",
             432, 488, Align::left, By::advance, theme::textHi);
    }
}

void Face::drawNoticeKey (Cv& cv)
{
    drawKey (cv, "notice.key", lay::NOTICE_KEY, KeyType::action, "BACK TO NORMAL", nullptr, false, theme::ice,
             keys[lay::key::notice].get());
}

// Runs each frame after the model is written. It syncs the knobs and keys with the parameters and
// the model, notes a change of the notice key, collects the boxes of items whose text has changed,
// adds the panel's deck when needed, then repaints every damaged area outside the display. dirty
// receives the changed boxes in design units.
void Face::update (Surface& surface, std::vector<juce::Rectangle<float>>& dirty)
{
    // A knob being pressed or dragged is left alone, so the parameter's value does not fight the
    // gesture.
    for (auto& ctl : knobs)
        if (! ctl.knob.isMouseButtonDown() && ! ctl.dragging && ctl.param != nullptr)
            ctl.knob.setValue (ctl.param->convertFrom0to1 (ctl.param->getValue()), juce::dontSendNotification);

    keys[lay::key::undo]->setEnabled (model.canUndo);
    keys[lay::key::redo]->setEnabled (model.canRedo);
    const int listen = model.listenInForce;
    // The notice shows only in listen modes 2 and 3, and only while limiting.
    const bool notice = (listen == 2 || listen == 3) && raw ("bypass") <= 0.5f
                        && ! model.hostBypassed;
    keys[lay::key::notice]->setVisible (notice);
    // The notice key is drawn over the display, so a change of it (shown, hovered, pressed)
    // waits for the display's next compose.
    const int noticeNow = notice ? 16 + keyState (*keys[lay::key::notice]) : 0;
    if (noticeNow != noticeShown) {
        noticeShown = noticeNow;
        scopeRecompose = true;
    }
    // Knob, key and notice state are kept current even when there is no work image to draw into.
    if (! surface.work.isValid())
        return;

    juce::RectangleList<int> damage;
    size_t changed = 0;
    for (auto& item : items) {
        // Every item's text is built on every frame. An invalid item is redrawn even if its text
        // matches.
        const juce::String key = item.text();
        if (item.valid && key == item.last)
            continue;
        damage.add (toPixels (item.box, surface.scale));
        ++changed;
        ++itemDraws;
        item.last = key;
        item.valid = true;
        // Every changed box is reported, including any inside the display that this method does
        // not repaint.
        dirty.push_back (item.box);
    }
    // When every item has changed, as on the first frame or after invalidateAll, the whole image
    // is damaged.
    if (changed == items.size())
        damage = surface.work.getBounds();

    if (panelOpen) {
        const juce::String key = panelKey();
        // The panel is drawn through the display's compose; its shadow below the display is
        // repainted here, through deckStale.
        if (! panelValid || key != panelLast) {
            panelLast = key;
            panelValid = true;
            deckStale = true;
            scopeRecompose = true;   // the panel's frame lies over the display
        }
    }
    if (deckStale) {
        deckStale = false;
        damage.add (toPixels (kPanelDeck, surface.scale));
        dirty.push_back (kPanelDeck);
    }

    // The display owns its area: whatever an item draws there, the display's compose covers,
    // so a repaint stops at its edge.
    damage.subtract (toPixels (kScopeArea, surface.scale));
    // What remains is cut to the image before it is repainted.
    damage.clipTo (surface.work.getBounds());
    // Each rectangle in the list is repainted on its own.
    for (const auto& area : damage)
        repaintArea (surface, area);
}

void Face::repaintArea (Surface& surface, juce::Rectangle<int> area)
{
    // Items overlap their neighbours (a key's shadow, a value's last digit): what is put back
    // in an area is every item that reaches into it, in table order, so the area ends up as
    // a drawing of the whole surface from scratch would leave it.
    surface.restore (area);
    // JUCE's scan converter treats a clip's edges a little differently from open space (it
    // pulls a shape's edges beyond the right side in by 1/256 pixel, taking a level off the
    // last column). The items are drawn into a rim around the area too, which is put back
    // afterwards, so no pixel of the area depends on where the area ends.
    const auto reach = area.expanded (kRim).getIntersection (surface.work.getBounds());
    // The reach is copied before anything is drawn, so the rim's pixels can be put back exactly as
    // they were.
    const juce::Image kept = surface.work.getClippedImage (reach).createCopy();
    for (auto& item : items) {
        // Each item is clipped to its own box within the reach, so nothing it draws outside its
        // box lands.
        const auto clip = toPixels (item.box, surface.scale).getIntersection (reach);
        if (clip.isEmpty())
            continue;
        // No origin, so the items draw at their absolute design positions.
        Cv cv { surface.work, surface.scale, {}, clip, true };
        item.draw (cv);
    }
    if (panelOpen) {
        // Below the display only the panel's shadow reaches; it lies over the items there.
        const auto clip = toPixels (kPanelDeck, surface.scale).getIntersection (reach);
        if (! clip.isEmpty()) {
            // With record off, this partial draw of the panel leaves texts as it was.
            Cv cv { surface.work, surface.scale, {}, clip, false };
            drawPanel (cv);
        }
    }
    // The rim is the reach minus the area; its rows are copied back from kept, byte for byte.
    juce::RectangleList<int> rim (reach);
    rim.subtract (area);
    const juce::Image::BitmapData from (kept, juce::Image::BitmapData::readOnly);
    for (const auto& r : rim) {
        juce::Image::BitmapData to (surface.work, r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                                    juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < r.getHeight(); ++y)
            std::memcpy (to.getLinePointer (y), from.getPixelPointer (r.getX() - reach.getX(), r.getY() - reach.getY() + y),
                         static_cast<size_t> (r.getWidth() * to.pixelStride));
    }
}

// Draws the open panel, and then the notice key when it is visible, over the display's area,
// clipped to that area. It needs a valid work image and an area that overlaps it.
void Face::overlay (Surface& surface, juce::Rectangle<int> scopeAreaPx)
{
    if (! surface.work.isValid())
        return;
    Cv cv { surface.work, surface.scale, {}, scopeAreaPx.getIntersection (surface.work.getBounds()), true };
    if (cv.clip.isEmpty())
        return;
    if (panelOpen)
        drawPanel (cv);
    if (keys[lay::key::notice]->isVisible())
        drawNoticeKey (cv);
}

namespace ground {

// Fills a horizontal rail: a vertical body gradient that passes through the bar colour at 42%,
// then the same diagonal sheen the glass has but stronger, then edge lines. A deck rail gets a
// line and a faint highlight along its top. A header rail gets a highlight on top and, at its
// bottom, a dark edge with a softer line just above it.
void rail (juce::Graphics& g, juce::Rectangle<float> r, bool deck)
{
    juce::ColourGradient body (juce::Colour (0xFF15181Eu), 0.0f, r.getY(), juce::Colour (0xFF0C0E12u), 0.0f, r.getBottom(), false);
    body.addColour (0.42, theme::bar);
    g.setGradientFill (body);
    g.fillRect (r);
    // The sheen is anchored at the design origin rather than at r, so both rails and the glass
    // share one falloff wherever they sit.
    juce::ColourGradient sheen (alpha (detail::sheenInk, 0x11), 0.0f, 0.0f, alpha (detail::sheenInk, 0), 748.8f, 736.0f, false);
    sheen.addColour (0.22, alpha (detail::sheenInk, 0x08));
    sheen.addColour (0.48, alpha (detail::sheenInk, 0x02));
    g.setGradientFill (sheen);
    g.fillRect (r);
    if (deck) {
        g.setColour (theme::line);
        g.fillRect (r.getX(), r.getY(), r.getWidth(), 1.0f);
        g.setColour (alpha (juce::Colours::white, 0x09));
        g.fillRect (r.getX(), r.getY() + 1.0f, r.getWidth(), 1.0f);
    } else {
        g.setColour (alpha (juce::Colours::white, 0x0F));
        g.fillRect (r.getX(), r.getY(), r.getWidth(), 1.0f);
        g.setColour (juce::Colour (0xFF020306u));
        g.fillRect (r.getX(), r.getBottom() - 1.0f, r.getWidth(), 1.0f);
        g.setColour (alpha (theme::line, 0x8C));
        g.fillRect (r.getX(), r.getBottom() - 2.0f, r.getWidth(), 1.0f);
    }
}

}  // namespace ground

}  // namespace sheerstone::ui
