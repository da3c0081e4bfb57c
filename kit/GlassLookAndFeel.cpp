/*
 * Sets JUCE colour ids from the palette, and paints buttons, combo boxes, slider value labels, and
 * linear and rotary sliders using glass chips, wet pills and cached cap sprites. The accent
 * colours feed both the colour ids, which setAccent re-applies, and every draw call. The cap cache
 * is keyed on a quantised accent, so near-identical accents share sprites. Controls that are
 * disabled, or sit under a disabled parent, are faded as one layer, and popup menu sizes follow
 * menuScale.
 */
#include "kit/GlassLookAndFeel.h"

#include "kit/GlassPainters.h"
#include "kit/Juce7Compat.h"
#include "kit/Palette.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace fathom7::glass {

namespace {

juce::Colour withAlphaByte(juce::Colour c, int alpha) { return c.withAlpha(static_cast<juce::uint8>(alpha)); }

bool isDisabledIncludingParents(const juce::Component& c) {
    // Walks up the parent chain, so any disabled ancestor counts.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (!p->isEnabled()) return true;
    return false;
}

// True also when a child such as an open text editor has focus.
bool hasFocusWithin(const juce::Component& c) { return c.hasKeyboardFocus(true); }

// Disabled controls are drawn faded in one layer, so overlapping shapes fade together.
class DimmedWhenDisabled {
public:
    // The layer ends in the destructor body, before the optional member's destruction restores the
    // saved graphics state; enabled controls pay for neither.
    DimmedWhenDisabled(juce::Graphics& graphics, const juce::Component& c) : g(graphics) {
        if (isDisabledIncludingParents(c)) {
            saved.emplace(g);
            g.beginTransparencyLayer(0.38f);
        }
    }
    ~DimmedWhenDisabled() {
        if (saved.has_value()) g.endTransparencyLayer();
    }
    DimmedWhenDisabled(const DimmedWhenDisabled&) = delete;
    DimmedWhenDisabled& operator=(const DimmedWhenDisabled&) = delete;

private:
    juce::Graphics& g;
    std::optional<juce::Graphics::ScopedSaveState> saved;
};

// Null for labels not directly inside a slider, and those labels get the default drawing.
juce::Slider* sliderOwning(const juce::Label& label) { return dynamic_cast<juce::Slider*>(label.getParentComponent()); }

// Never below 1, so sprites are not rendered below logical resolution.
float pixelScale(juce::Graphics& g) { return std::max(g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f); }

void strokeLine(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float thickness) {
    juce::Path p;
    p.startNewSubPath(a);
    p.lineTo(b);
    g.strokePath(p, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Path arcPath(juce::Point<float> centre, float radius, float from, float to) {
    juce::Path p;
    p.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    return p;
}

// 0 rad at twelve o'clock, clockwise.
juce::Point<float> onCircle(juce::Point<float> centre, float radius, float angle) {
    // Angle 0 gives the top point, and π/2 gives the point at radius to the right of the centre.
    return {centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle)};
}

juce::Colour quantisedAccent(juce::Colour c) {
    const auto step = [](float v, float n) { return std::round(v * n) / n; };
    // Hue is rounded to 24 steps, and saturation and brightness to 16 each. A brightness of 0.52
    // becomes round(8.32) / 16 = 0.5, so close accents map to one cache key.
    return juce::Colour::fromHSV(step(c.getHue(), 24.0f), step(c.getSaturation(), 16.0f),
                                 step(c.getBrightness(), 16.0f), 1.0f);
}

}  // namespace

GlassLookAndFeel::GlassLookAndFeel() {
    const juce::Colour clear = juce::Colours::transparentBlack;
    setColour(juce::ResizableWindow::backgroundColourId, field);
    setColour(juce::Label::textColourId, textMid);
    setColour(juce::Label::textWhenEditingColourId, textHi);
    // The slider text box stays transparent, since drawLabel paints slider values itself.
    setColour(juce::Slider::textBoxBackgroundColourId, clear);
    setColour(juce::Slider::textBoxOutlineColourId, clear);
    setColour(juce::Slider::textBoxTextColourId, textHi);
    setColour(juce::TextEditor::backgroundColourId, chip);
    setColour(juce::TextEditor::outlineColourId, clear);
    setColour(juce::TextEditor::focusedOutlineColourId, clear);
    setColour(juce::TextEditor::textColourId, textHi);
    setColour(juce::ComboBox::backgroundColourId, chip);
    setColour(juce::ComboBox::outlineColourId, clear);
    setColour(juce::ComboBox::textColourId, textMid);
    setColour(juce::ComboBox::arrowColourId, textDim);
    setColour(juce::PopupMenu::backgroundColourId, chip);
    setColour(juce::PopupMenu::textColourId, textMid);
    applyAccentColours();
}

void GlassLookAndFeel::setAccent(juce::Colour base, juce::Colour light) {
    accentBase = base;
    accentLight = light;
    applyAccentColours();
}

void GlassLookAndFeel::applyAccentColours() {
    // Only the accent-dependent ids are set here, so the constructor and setAccent share this
    // code.
    setColour(juce::PopupMenu::highlightedBackgroundColourId, withAlphaByte(accentBase, 0xE6));
    setColour(juce::PopupMenu::highlightedTextColourId, textOnLight);
    setColour(juce::TextEditor::highlightColourId, withAlphaByte(accentBase, 0x59));
    setColour(juce::CaretComponent::caretColourId, accentBase);
}

float GlassLookAndFeel::valueTypeFor(const juce::Component& c) {
    // An absent property converts to false, giving the 13.5 size.
    return static_cast<bool>(c.getProperties()["f7TightValue"]) ? 10.5f : 13.5f;
}

const juce::Image& GlassLookAndFeel::capSpriteFor(int size, float scale) {
    const auto key = quantisedAccent(accentBase);

    CapSprite* slot = nullptr;
    // The first slot with this size is reused and re-rendered in place when colour or scale
    // differ, so one size does not fill several slots.
    for (auto& s : capSprites)
        if (s.size == size) {
            slot = &s;
            break;
        }

    const bool hit = slot != nullptr && slot->colour == key && compat::approximatelyEqual(slot->scale, scale);
    // With no slot for this size, the least recently used slot is evicted.
    if (slot == nullptr)
        slot = &*std::min_element(capSprites.begin(), capSprites.end(),
                                  [](const CapSprite& a, const CapSprite& b) { return a.lastUse < b.lastUse; });
    if (!hit) {
        slot->size = size;
        slot->colour = key;
        slot->scale = scale;
        slot->image = renderTactileCap(size, key, scale);
    }
    // capClock rises on every use, so lastUse orders slots by recency for eviction.
    slot->lastUse = ++capClock;
    return slot->image;
}

void GlassLookAndFeel::drawCap(juce::Graphics& g, int size, juce::Point<float> centre) {
    const float scale = pixelScale(g);
    const auto& image = capSpriteFor(size, scale);
    if (image.isNull()) return;
    // The image size divided by the pixel scale gives the logical size the transform draws it at.
    const float w = static_cast<float>(image.getWidth()) / scale;
    const float h = static_cast<float>(image.getHeight()) / scale;
    // An image is drawn with the opacity of the current fill, which may be a faint edge colour.
    juce::Graphics::ScopedSaveState saved(g);
    g.setOpacity(1.0f);
    // The transform first scales the image to logical size, then centres it on centre.
    g.drawImageTransformed(
        image, juce::AffineTransform::scale(1.0f / scale).translated(centre.x - w * 0.5f, centre.y - h * 0.5f));
}

void GlassLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool highlighted, bool pressed) {
    DimmedWhenDisabled dim(g, button);
    const float w = static_cast<float>(button.getWidth());
    const float h = static_cast<float>(button.getHeight());
    // The corner radius is half the inset height: a 24 px button gives 10.
    const float cr = (h - 4.0f) * 0.5f;

    // Toggled buttons get an accent pill inset by 2.6 px, and others a chip inset by 2.0 px; the
    // max keeps tiny buttons from negative sizes.
    if (button.getToggleState())
        drawWetPill(g, {2.6f, 2.6f, std::max(w - 5.2f, 0.0f), std::max(h - 5.2f, 0.0f)}, accentBase, accentLight, cr,
                    pressed);
    else
        drawGlassChip(g, {2.0f, 2.0f, std::max(w - 4.0f, 0.0f), std::max(h - 4.0f, 0.0f)}, cr, highlighted, pressed);

    // The focus ring shows only when the button itself has focus, not a child.
    if (button.hasKeyboardFocus(false)) {
        g.setColour(withAlphaByte(accentBase, 0xA6));
        g.drawRoundedRectangle({0.6f, 0.6f, w - 1.2f, h - 1.2f}, cr + 1.4f, 1.2f);
    }
}

juce::Font GlassLookAndFeel::getTextButtonFont(juce::TextButton&, int) {
    return brandFont(10.5f, true).withExtraKerningFactor(0.08f);
}

void GlassLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool) {
    DimmedWhenDisabled dim(g, button);
    g.setFont(getTextButtonFont(button, button.getHeight()));
    // A 4 px margin is kept on each side, and the width never goes negative.
    const int w = std::max(button.getWidth() - 8, 0);
    const int h = button.getHeight();
    const auto text = button.getButtonText();

    if (button.getToggleState()) {
        // Toggled text is drawn twice: a darker accent copy 1 px lower as a shadow, then
        // textOnLight on top.
        g.setColour(withAlphaByte(accentBase.darker(0.55f), 0x8C));
        g.drawFittedText(text, {4, 1, w, h}, juce::Justification::centred, 1);
        g.setColour(textOnLight);
    } else {
        g.setColour(highlighted ? textHi : textMid);
    }
    g.drawFittedText(text, {4, 0, w, h}, juce::Justification::centred, 1);
}

void GlassLookAndFeel::setMenuScale(float scale) noexcept {
    // A non-finite scale falls back to 1, and others are clamped: 10 becomes 4.
    menuScale = std::isfinite(scale) ? std::clamp(scale, 0.25f, 4.0f) : 1.0f;
}

juce::Font GlassLookAndFeel::getPopupMenuFont() { return brandFont(13.0f * menuScale, false); }

void GlassLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                 int& idealWidth, int& idealHeight) {
    // Items take their height from the font; a separator's fixed height follows the scale too.
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    // Only separators without a given standard height are scaled, since items already scale
    // through the font.
    if (isSeparator && standardMenuItemHeight <= 0)
        idealHeight = juce::roundToInt(static_cast<float>(idealHeight) * menuScale);
}

// Scale 2 gives 4, and scale 0.25 gives 1 because of the minimum.
int GlassLookAndFeel::getPopupMenuBorderSize() { return std::max(1, juce::roundToInt(2.0f * menuScale)); }

void GlassLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                    juce::ComboBox& box) {
    // Inset by 0.8 px so the focus outline stays inside the bounds; the max guards tiny boxes.
    const juce::Rectangle<float> r{0.8f, 0.8f, std::max(static_cast<float>(width) - 1.6f, 0.0f),
                                   std::max(static_cast<float>(height) - 1.6f, 0.0f)};
    drawGlassChip(g, r, 8.0f, box.isMouseOver(false), isButtonDown);

    // Focus within also covers the box's editable text field.
    if (hasFocusWithin(box)) {
        g.setColour(withAlphaByte(accentBase, 0xA6));
        g.drawRoundedRectangle(r, 8.0f, 1.0f);
    }

    // The chevron is a V 8 px wide, centred 14 px in from the right edge.
    const float cx = r.getRight() - 14.0f;
    const float cy = r.getCentreY() + 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath(cx - 4.0f, cy - 2.0f);
    chevron.lineTo(cx, cy + 2.5f);
    chevron.lineTo(cx + 4.0f, cy - 2.0f);
    g.setColour(textDim);
    g.strokePath(chevron, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font GlassLookAndFeel::getComboBoxFont(juce::ComboBox&) {
    return brandFont(10.5f, true).withExtraKerningFactor(0.06f);
}

void GlassLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label) {
    auto* slider = sliderOwning(label);
    if (slider == nullptr) {
        juce::LookAndFeel_V2::drawLabel(g, label);
        return;
    }
    // While editing, the label's editor draws the text, so nothing is painted here.
    if (label.isBeingEdited()) return;
    g.setFont(brandFont(valueTypeFor(*slider), true));
    // Disabled slider text is faded through alpha here rather than through a transparency layer.
    g.setColour(withAlphaByte(textHi, isDisabledIncludingParents(label) ? 0x66 : 0xFF));
    g.drawFittedText(label.getText(), label.getLocalBounds(), label.getJustificationType(), 1);
}

juce::Font GlassLookAndFeel::getLabelFont(juce::Label& label) {
    // Returns the same size drawLabel uses, so text-box layout matches what is painted.
    if (auto* slider = sliderOwning(label)) return brandFont(valueTypeFor(*slider), true);
    return label.getFont();
}

void GlassLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                        juce::Slider& slider) {
    const bool horizontal = style == juce::Slider::LinearHorizontal;
    // Other styles keep the V4 drawing.
    if (!horizontal && style != juce::Slider::LinearVertical) {
        LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    DimmedWhenDisabled dim(g, slider);
    const juce::Rectangle<float> area{static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                                      static_cast<float>(height)};
    // The track runs the extent minus 8, but at least 8: width 100 gives 92, and width 10 gives 8.
    const float length = std::max((horizontal ? area.getWidth() : area.getHeight()) - 8.0f, 8.0f);
    const auto track = horizontal ? juce::Rectangle<float>(length, 5.0f).withCentre(area.getCentre())
                                  : juce::Rectangle<float>(5.0f, length).withCentre(area.getCentre());

    g.setColour(meterTrack);
    g.fillRoundedRectangle(track, 2.5f);

    const float edge = std::max(length - 3.0f, 0.0f);
    g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x73)));
    // A dark line along the top or left and a faint light line along the bottom or right are both
    // inset 1.5 px at the ends.
    g.fillRect(horizontal ? juce::Rectangle<float>(track.getX() + 1.5f, track.getY(), edge, 1.2f)
                          : juce::Rectangle<float>(track.getX(), track.getY() + 1.5f, 1.2f, edge));
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x0F)));
    g.fillRect(horizontal ? juce::Rectangle<float>(track.getX() + 1.5f, track.getBottom() + 0.4f, edge, 1.0f)
                          : juce::Rectangle<float>(track.getRight() + 0.4f, track.getY() + 1.5f, 1.0f, edge));

    // Clamping keeps fill and thumb on the track even if sliderPos overshoots.
    const float p = horizontal ? std::clamp(sliderPos, track.getX(), track.getRight())
                               : std::clamp(sliderPos, track.getY(), track.getBottom());
    // A vertical fill runs from the thumb down to the bottom, the low end.
    const auto fill = horizontal ? juce::Rectangle<float>(track.getX(), track.getY(), p - track.getX(), 5.0f)
                                 : juce::Rectangle<float>(track.getX(), p, 5.0f, track.getBottom() - p);
    // Fills of 1 px or less are skipped; the glow is the fill expanded by 2 px.
    if ((horizontal ? fill.getWidth() : fill.getHeight()) > 1.0f) {
        g.setColour(withAlphaByte(accentBase, 0x33));
        g.fillRoundedRectangle(fill.expanded(2.0f), 4.5f);
        g.setGradientFill(juce::ColourGradient(accentBase, fill.getX(), fill.getBottom(), accentLight, fill.getRight(),
                                               fill.getY(), false));
        g.fillRoundedRectangle(fill, 2.5f);
    }

    const int thickness = horizontal ? height : width;
    // Thickness under 16 gives 12, 16 to 23 gives thickness − 4 (20 gives 16), and 24 or more
    // gives 20.
    const int capSize = thickness < 16 ? 12 : (thickness < 24 ? thickness - 4 : 20);
    const auto thumb =
        horizontal ? juce::Point<float>(p, track.getCentreY()) : juce::Point<float>(track.getCentreX(), p);
    drawCap(g, capSize, thumb);

    if (hasFocusWithin(slider)) {
        g.setColour(withAlphaByte(textHi, 0xA6));
        g.drawRoundedRectangle(area.reduced(1.0f), 4.0f, 1.2f);
    }

    // A cap of 20 gives a grip line reaching 4.2 px each side of the thumb centre.
    const float grip = 0.21f * static_cast<float>(capSize);
    g.setColour(withAlphaByte(textHi, 0xEB));
    if (horizontal)
        strokeLine(g, {thumb.x, thumb.y - grip}, {thumb.x, thumb.y + grip}, 1.6f);
    else
        strokeLine(g, {thumb.x - grip, thumb.y}, {thumb.x + grip, thumb.y}, 1.6f);
}

void GlassLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float pos,
                                        float startAngle, float endAngle, juce::Slider& slider) {
    DimmedWhenDisabled dim(g, slider);
    const float aw = static_cast<float>(std::max(width - 12, 0));
    const float ah = static_cast<float>(std::max(height - 12, 0));
    // Example: 112 × 100 gives aw 100, ah 88, D 88, R 44, ring radius C 39.5 and k 26.07.
    const float D = std::min(aw, ah);
    const juce::Point<float> centre{static_cast<float>(x) + 6.0f + aw * 0.5f, static_cast<float>(y) + 6.0f + ah * 0.5f};
    const float R = D * 0.5f;
    const float C = R - 4.5f;
    const float k = 0.66f * C;

    // With the example, the cap is round(52.14) = 52 px, with a minimum of 10.
    drawCap(g, std::max(juce::roundToInt(2.0f * k), 10), centre);

    const bool focused = hasFocusWithin(slider);
    if (focused || slider.isMouseOverOrDragging()) {
        g.setColour(withAlphaByte(textHi, focused ? 0xA6 : 0x40));
        g.drawEllipse(juce::Rectangle<float>(D, D).withCentre(centre).expanded(1.0f), focused ? 1.3f : 0.8f);
    }

    // Ticks need a ring gap of at least 10.5: the example's 13.43 qualifies, giving inner 28.57
    // and outer min(34.5, 31.87). Every fifth of the 21 ticks is brighter.
    if (C - k >= 10.5f) {
        const float outer = std::min(C - 5.0f, k + 5.8f);
        const float inner = k + 2.5f;
        for (int i = 0; i <= 20; ++i) {
            const float a = startAngle + static_cast<float>(i) * (endAngle - startAngle) / 20.0f;
            g.setColour(withAlphaByte(textFaint, i % 5 == 0 ? 0x8C : 0x52));
            juce::Path tick;
            tick.startNewSubPath(onCircle(centre, inner, a));
            tick.lineTo(onCircle(centre, outer, a));
            g.strokePath(tick, juce::PathStrokeType(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }

    const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle cap = juce::PathStrokeType::rounded;
    g.setColour(withAlphaByte(line, 0xE6));
    g.strokePath(arcPath(centre, C, startAngle, endAngle), juce::PathStrokeType(1.6f, joint, cap));

    const float a = startAngle + pos * (endAngle - startAngle);
    // No value arc near zero, so an empty value shows no stub at the start.
    if (pos > 0.004f) {
        const auto value = arcPath(centre, C, startAngle, a);
        g.setColour(withAlphaByte(accentBase, 0x29));
        g.strokePath(value, juce::PathStrokeType(9.0f, joint, cap));
        g.setGradientFill(juce::ColourGradient(accentBase, centre.x - C, centre.y + C, accentLight, centre.x + C,
                                               centre.y - C, false));
        g.strokePath(value, juce::PathStrokeType(3.0f, joint, cap));
    }

    g.setColour(withAlphaByte(textHi, 0xEB));
    // The pointer runs across the cap from 0.45k to 0.88k at the value angle.
    strokeLine(g, onCircle(centre, 0.45f * k, a), onCircle(centre, 0.88f * k, a), 2.0f);

    // The dot sits on the ring at the value angle, with a faint halo under a solid core.
    const auto dot = onCircle(centre, C, a);
    g.setColour(withAlphaByte(accentLight, 0x59));
    g.fillEllipse(juce::Rectangle<float>(9.0f, 9.0f).withCentre(dot));
    g.setColour(accentLight);
    g.fillEllipse(juce::Rectangle<float>(4.2f, 4.2f).withCentre(dot));
}

juce::Label* GlassLookAndFeel::createSliderTextBox(juce::Slider& slider) {
    // The text box is transparent while idle and gets a chip background with an accent outline
    // while editing.
    auto* label = LookAndFeel_V4::createSliderTextBox(slider);
    label->setJustificationType(juce::Justification::centred);
    label->setColour(juce::Label::textColourId, textHi);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::backgroundWhenEditingColourId, chip);
    label->setColour(juce::Label::outlineWhenEditingColourId, withAlphaByte(accentBase, 0x99));
    return label;
}

}  // namespace fathom7::glass
