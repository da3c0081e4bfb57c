// The control surface's chrome: the static layer under everything (ground, rails, logo,
// fixed labels, knob bodies) and the advanced panel drawn over the display.
#include "ui/Face.h"
#include "ui/FacePaint.h"
#include "ui/ScopeGround.h"
#include "ui/Theme.h"

#include <SheerstoneArt.h>

#include <cmath>
#include <cstring>

namespace sheerstone::ui {

namespace {

using paint::alpha;
using paint::rect;
using type::Align;
using type::By;

}  // namespace

// Keeps one logo image for the current scale and rebuilds it when the logo is missing or the scale
// has moved by more than 0.001. The asset chosen is the smallest of 1x, 2x and 3x at or above the
// scale, with 3x for anything above 3. When the scale is not the asset's own factor, the asset is
// resampled to the LOGO box times the scale. Example: scale 1.5 loads the 2x asset and
// area-averages it down.
void Face::drawLogo(Cv& cv) {
    if (logo.isNull() || std::abs(logoScale - cv.scale) > 0.001f) {
        const char* file = cv.scale <= 1.0f   ? "kalmor-logo@1x.png"
                           : cv.scale <= 2.0f ? "kalmor-logo@2x.png"
                                              : "kalmor-logo@3x.png";
        // The chosen asset's own factor. If it equals the scale within 0.001, the asset is drawn
        // as loaded, with no resampling.
        const float own = cv.scale <= 1.0f ? 1.0f : cv.scale <= 2.0f ? 2.0f : 3.0f;
        juce::Image source;
        // Searches the embedded resources by their original file names. With no match, source
        // stays null, so logo stays null and the next call searches again even though logoScale
        // has been set.
        for (int i = 0; i < SheerstoneArt::namedResourceListSize; ++i)
            if (std::strcmp(SheerstoneArt::originalFilenames[i], file) == 0) {
                int size = 0;
                const char* data = SheerstoneArt::getNamedResource(SheerstoneArt::namedResourceList[i], size);
                source = juce::ImageCache::getFromMemory(data, size);
            }
        // Set before the resample, so at the asset's own scale, or when it fails to load, logo is
        // simply the source.
        logo = source;
        if (source.isValid() && std::abs(own - cv.scale) >= 0.001f) {
            // Area averaging: every target pixel is the coverage-weighted mean of the source under it.
            const int w = std::max(1, static_cast<int>(std::lround(lay::LOGO.w * cv.scale)));
            const int h = std::max(1, static_cast<int>(std::lround(lay::LOGO.h * cv.scale)));
            // The target is the LOGO box in pixels, at least one pixel each way. It is created
            // cleared, so a pixel skipped below stays transparent.
            juce::Image out(juce::Image::ARGB, w, h, true);
            const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData to(out, juce::Image::BitmapData::writeOnly);
            // The number of source pixels per target pixel along each axis. Example: a
            // 300-pixel-wide asset into w = 150 gives sx = 2, so target column x covers source
            // columns 2x and 2x + 1 in full; into 200 it gives 1.5, with part columns at the ends.
            const double sx = static_cast<double>(source.getWidth()) / w,
                         sy = static_cast<double>(source.getHeight()) / h;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double sum[4] = {}, weight = 0.0;
                    const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
                    // Visits every source row the span [y0, y1) touches, from floor(y0) to
                    // ceil(y1) and no further than the source's last row; the inner loop does the
                    // same for columns.
                    for (int v = static_cast<int>(y0);
                         v < std::min(source.getHeight(), static_cast<int>(std::ceil(y1))); ++v)
                        for (int u = static_cast<int>(x0);
                             u < std::min(source.getWidth(), static_cast<int>(std::ceil(x1))); ++u) {
                            // wx and wy are how much of source pixel (u, v) lies inside the
                            // target's span. Example: x0 = 1.33 and x1 = 2.67 give wx = 0.67 for
                            // both u = 1 and u = 2.
                            const double wx = std::min<double>(u + 1, x1) - std::max<double>(u, x0);
                            const double wy = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
                            const juce::PixelARGB px =
                                *reinterpret_cast<const juce::PixelARGB*>(in.getPixelPointer(u, v));
                            // All four stored channels, alpha included, are averaged the same way,
                            // each weighted by the overlap area.
                            const double c[4] = {static_cast<double>(px.getAlpha()), static_cast<double>(px.getRed()),
                                                 static_cast<double>(px.getGreen()), static_cast<double>(px.getBlue())};
                            for (int ch = 0; ch < 4; ++ch) sum[ch] += c[ch] * wx * wy;
                            weight += wx * wy;
                        }
                    // Zero weight means the target pixel overlaps no source pixel, so it is left
                    // as cleared.
                    if (weight <= 0.0) continue;
                    juce::PixelARGB result;
                    // Each channel is the weighted sum divided by the total weight, rounded. As a
                    // mean of byte values, it stays within 0 to 255.
                    result.setARGB(static_cast<juce::uint8>(std::lround(sum[0] / weight)),
                                   static_cast<juce::uint8>(std::lround(sum[1] / weight)),
                                   static_cast<juce::uint8>(std::lround(sum[2] / weight)),
                                   static_cast<juce::uint8>(std::lround(sum[3] / weight)));
                    *reinterpret_cast<juce::PixelARGB*>(to.getPixelPointer(x, y)) = result;
                }
            logo = out;
        }
        // Recorded even when no asset was found; the isNull test above still forces a retry in
        // that case.
        logoScale = cv.scale;
    }
    // Drawn without scaling, since the image already has the pixel size. Its top-left is the LOGO
    // position times the scale, rounded to a whole pixel and shifted by the Cv's origin, and it is
    // clipped to the Cv's clip.
    if (logo.isValid()) {
        juce::Graphics g(cv.image);
        g.reduceClipRegion(cv.clipOrImage());
        g.drawImageAt(logo, static_cast<int>(std::lround(lay::LOGO.x * cv.scale)) - cv.origin.x,
                      static_cast<int>(std::lround(lay::LOGO.y * cv.scale)) - cv.origin.y);
    }
}

// Paints the layer under every item, each step over the ones before: a cleared image, the glass
// with its sheen and band edges, both rails, a dither pass, the logo, the header rule, the product
// name, the fixed labels and the knob bodies. Each put here records into texts, which starts
// empty.
void Face::drawStatic(Surface& surface) {
    // Emptied even when there is no base image, so texts never keeps entries from an earlier
    // drawing.
    texts.clear();
    if (!surface.base.isValid()) return;
    // Drawn over a cleared image, so a second drawing leaves what the first left.
    surface.base.clear(surface.base.getBounds());
    // No origin and an empty clip, so draws land on the whole image at design coordinates times
    // the scale.
    Cv cv{surface.base, surface.scale, {}, {}, true};
    {
        // The context lives only inside this block, so it is gone before dither and drawLogo work
        // on the image directly.
        auto g = cv.g();
        g->setColour(theme::obsidian);
        g->fillRect(rect(lay::GLASS));
        juce::ColourGradient sheen(alpha(ground::detail::sheenInk, 0x0D), 0.0f, 0.0f,
                                   alpha(ground::detail::sheenInk, 0), lay::SHEEN_END_X, lay::SHEEN_END_Y, false);
        sheen.addColour(0.22, alpha(ground::detail::sheenInk, 0x06));
        sheen.addColour(0.48, alpha(ground::detail::sheenInk, 0x02));
        g->setGradientFill(sheen);
        g->fillRect(rect(lay::GLASS));
        ground::bandEdges(*g, rect(lay::GLASS));
        // The header rail gets edge lines at its top and bottom; the deck rail gets a line with a
        // highlight under it at its top (see rail).
        ground::rail(*g, rect(lay::HEADER), false);
        ground::rail(*g, rect(lay::DECK), true);
    }
    // Dither covers the whole image but runs before the logo, the rule and the text, so those are
    // drawn over it.
    ground::dither(surface.base, surface.base.getBounds());
    drawLogo(cv);
    {
        auto g = cv.g();
        // The header rule is a dark column with a faint light column one unit to its right.
        g->setColour(alpha(juce::Colours::black, 0x73));
        g->fillRect(rect(lay::HEADER_RULE));
        g->setColour(alpha(juce::Colours::white, 0x0D));
        g->fillRect(rect(lay::HEADER_RULE).translated(1.0f, 0.0f));
    }
    // Both words are recorded under the same id. The second put replaces the first in texts, so
    // the cache holds LIMITER at that id.
    put(cv, "hdr.product", type::role::product, "SHEERSTONE", lay::PRODUCT_X, lay::PRODUCT_BASE, Align::left,
        By::advance, theme::textHi);
    // The name's own tracking and a space separate the two words.
    const float after = lay::PRODUCT_X + type::measure(type::role::product, "SHEERSTONE ").advance +
                        type::role::product.tracking * type::role::product.size;
    // The start is rounded to a whole design unit. Example: PRODUCT_X 141, an advance of 100.4 and
    // tracking 0.05 at size 12 give 242.0, so LIMITER starts at 242.
    put(cv, "hdr.product", type::role::productDim, "LIMITER", std::round(after), lay::PRODUCT_BASE, Align::left,
        By::advance, theme::textDim);
    // Layout alignments map one to one onto drawing alignments. Left-aligned labels are placed by
    // their advance, centred and right-aligned ones by their ink.
    for (const auto& f : lay::kFixedTexts) {
        const Align align = f.align == lay::TextAlign::left     ? Align::left
                            : f.align == lay::TextAlign::centre ? Align::centre
                                                                : Align::right;
        put(cv, f.id, f.style, f.text, f.x, f.y, align, align == Align::left ? By::advance : By::ink, theme::textDim);
    }
    // Only the bodies are static. Ticks and pointers change with the values and are drawn over
    // these by the knob items.
    knobBody(cv, lay::DRIVE_X, lay::KNOB_Y, lay::DRIVE_KNOB);
    for (int i = 0; i < 4; ++i)
        knobBody(cv, lay::SMALL_KNOB_X + lay::KNOB_PITCH * static_cast<float>(i), lay::KNOB_Y, lay::SMALL_KNOB);
}

// Builds the text that stands for everything drawPanel's look depends on: the attack value and
// whether it is being turned or typed, the five panel parameters to two decimals, each panel key's
// state and, while the codec margin acts, the held ceiling. update redraws the panel only when
// this text changes, so any new input drawPanel reads must be added here.
juce::String Face::panelKey() const {
    const auto& attack = knobs[lay::kAttackKnob];
    juce::String key = valueText(attack) + "|" +
                       juce::String(static_cast<int>(attack.dragging || attack.knob.isMouseButtonDown())) + "|" +
                       juce::String(static_cast<int>(typing == lay::kAttackHit));
    for (const auto id :
         {param::Id::curve, param::Id::dither, param::Id::contain, param::Id::noiseShaping, param::Id::codecMarginAuto})
        key << "|" << juce::String(raw(id), 2);
    for (int k = lay::key::firstPanelKey; k <= lay::key::lastPanelKey; ++k)
        key << keyState(*keys[static_cast<size_t>(k)]);
    // The same condition under which drawPanel shows the codec status lines.
    if (raw(param::Id::codecMarginAuto) > 0.5f && model.codecMarginNowDb > 0.05f)
        key << "|" << theme::fmt(model.effectiveCeilingDb, 1);
    return key;
}

// Draws the advanced panel within the Cv's clip: its shadow, body, edge and top highlight, then
// the title, the close key, the attack knob and value, the curve and dither keys, the three
// toggles and the codec status. It paints the attack knob's body itself, since the panel lies over
// the display rather than on the static layer.
void Face::drawPanel(Cv& cv) {
    juce::Path frame;
    frame.addRoundedRectangle(rect(lay::PANEL), lay::PANEL_CORNER);
    // The shadow goes first, so the panel body covers its inner part.
    Surface::shadow(cv.image, cv.scale, frame, alpha(theme::shadowInk, 0xBF), 40.0f, {0.0f, 18.0f}, cv.clipOrImage());
    {
        auto g = cv.g();
        g->setColour(alpha(theme::bar, 0xF7));
        g->fillPath(frame);
        g->setColour(theme::panelEdge);
        g->drawRoundedRectangle(rect(lay::PANEL).reduced(0.5f), lay::PANEL_CORNER, 1.0f);
        g->setColour(alpha(juce::Colours::white, 0x0F));
        g->fillRect(lay::PANEL.x + lay::PANEL_CORNER, lay::PANEL.y + 1.0f, lay::PANEL.w - 2.0f * lay::PANEL_CORNER,
                    1.0f);
    }
    auto k = [this](int key) -> const Key* { return keys[static_cast<size_t>(key)].get(); };
    put(cv, "panel.title", type::role::label, "ADVANCED", lay::PANEL_TITLE_X, lay::PANEL_TITLE_BASE, Align::left,
        By::advance, theme::textHi);
    drawKey(cv, "panel.close", lay::PANEL_CLOSE, KeyType::action, {}, "close", false, theme::ice,
            k(lay::key::panelClose));

    auto& attack = knobs[lay::kAttackKnob];
    const bool active = attack.dragging || attack.knob.isMouseButtonDown();
    put(cv, "panel.attack.label", type::role::label, "ATTACK", lay::ATTACK_X, lay::ATTACK_LABEL_INK, Align::centre,
        By::ink, theme::textDim);
    knobBody(cv, lay::ATTACK_X, lay::ATTACK_Y, lay::SMALL_KNOB);
    drawKnobLive(cv, attack, lay::ATTACK_X, lay::ATTACK_Y, lay::SMALL_KNOB);
    // While the attack value is being typed, its printed value is left out.
    if (typing != lay::kAttackHit)
        put(cv, "panel.attack.value", type::role::value, valueText(attack), lay::ATTACK_X, lay::ATTACK_VALUE_BASE,
            Align::centre, By::advance, active ? theme::textHi : theme::textMid);

    put(cv, "panel.curve.label", type::role::label, "CURVE", lay::PANEL_COLUMN_X, lay::CURVE_LABEL_BASE, Align::left,
        By::advance, theme::textDim);
    // choice keeps the index inside the parameter's range; only 0 and 1 light a key here.
    const int curve = choice(param::Id::curve);
    drawKey(cv, "curve.smooth", lay::SMOOTH, KeyType::select, "SMOOTH", nullptr, curve == 0, theme::ice,
            k(lay::key::smooth));
    drawKey(cv, "curve.converter", lay::CONVERTER, KeyType::select, "CONVERTER", nullptr, curve == 1, theme::ice,
            k(lay::key::converter));

    put(cv, "panel.dither.label", type::role::label, "DITHER", lay::PANEL_COLUMN_X, lay::DITHER_LABEL_BASE, Align::left,
        By::advance, theme::textDim);
    const int dither = choice(param::Id::dither);
    const char* ditherNames[] = {"OFF", "24 BIT", "16 BIT"};
    for (int i = 0; i < 3; ++i)
        drawKey(cv, "dither." + juce::String(i), lay::kKeys[static_cast<size_t>(lay::key::dither0 + i)].box,
                KeyType::select, ditherNames[i], nullptr, dither == i, theme::ice, k(lay::key::dither0 + i));

    drawKey(cv, "toggle.contain", lay::CONTAIN, KeyType::toggle, "CONTAIN", nullptr, raw(param::Id::contain) > 0.5f,
            theme::ice, k(lay::key::contain));
    drawKey(cv, "toggle.noise", lay::SHAPING, KeyType::toggle, "NOISE SHAPING", nullptr,
            raw(param::Id::noiseShaping) > 0.5f, theme::ice, k(lay::key::shaping));
    drawKey(cv, "toggle.codec", lay::CODEC_MARGIN, KeyType::toggle, "CODEC MARGIN", nullptr,
            raw(param::Id::codecMarginAuto) > 0.5f, theme::ice, k(lay::key::codecMargin));
    // The status lines appear only while the automatic codec margin is on and codecMarginNowDb is
    // above 0.05.
    if (raw(param::Id::codecMarginAuto) > 0.5f && model.codecMarginNowDb > 0.05f) {
        put(cv, "panel.codec.status1", type::role::caption, "acting now,", lay::CODEC_STATUS_X, lay::CODEC_STATUS_BASE,
            Align::left, By::advance, theme::textDim);
        put(cv, "panel.codec.status2", type::role::caption,
            "held at " + theme::fmt(model.effectiveCeilingDb, 1) + " dBTP", lay::CODEC_STATUS_X,
            lay::CODEC_STATUS_BASE + lay::CODEC_STATUS_LINE, Align::left, By::advance, theme::textHi);
    }
}

// Never lit. overlay draws it only while the notice key component is visible.
void Face::drawNoticeKey(Cv& cv) {
    drawKey(cv, "notice.key", lay::NOTICE_KEY, KeyType::action, "BACK TO NORMAL", nullptr, false, theme::ice,
            keys[lay::key::notice].get());
}

namespace ground {

// Fills a horizontal rail: a vertical body gradient that passes through the bar colour at 42%,
// then the glass's diagonal sheen but stronger, then edge lines. A deck rail gets a line and a
// faint highlight along its top. A header rail gets a highlight on top and, at its bottom, a dark
// edge with a softer line just above it.
void rail(juce::Graphics& g, juce::Rectangle<float> r, bool deck) {
    juce::ColourGradient body(theme::railTop, 0.0f, r.getY(), theme::railBottom, 0.0f, r.getBottom(), false);
    body.addColour(0.42, theme::bar);
    g.setGradientFill(body);
    g.fillRect(r);
    // The sheen runs from the design origin to SHEEN_END rather than across r, so both rails and
    // the glass share one continuous falloff wherever they sit.
    juce::ColourGradient sheen(alpha(detail::sheenInk, 0x11), 0.0f, 0.0f, alpha(detail::sheenInk, 0), lay::SHEEN_END_X,
                               lay::SHEEN_END_Y, false);
    sheen.addColour(0.22, alpha(detail::sheenInk, 0x08));
    sheen.addColour(0.48, alpha(detail::sheenInk, 0x02));
    g.setGradientFill(sheen);
    g.fillRect(r);
    if (deck) {
        g.setColour(theme::line);
        g.fillRect(r.getX(), r.getY(), r.getWidth(), 1.0f);
        g.setColour(alpha(juce::Colours::white, 0x09));
        g.fillRect(r.getX(), r.getY() + 1.0f, r.getWidth(), 1.0f);
    } else {
        g.setColour(alpha(juce::Colours::white, 0x0F));
        g.fillRect(r.getX(), r.getY(), r.getWidth(), 1.0f);
        g.setColour(theme::railEdge);
        g.fillRect(r.getX(), r.getBottom() - 1.0f, r.getWidth(), 1.0f);
        g.setColour(alpha(theme::line, 0x8C));
        g.fillRect(r.getX(), r.getBottom() - 2.0f, r.getWidth(), 1.0f);
    }
}

}  // namespace ground

}  // namespace sheerstone::ui
