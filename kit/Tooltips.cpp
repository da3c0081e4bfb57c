/*
 * Draws tooltips as rounded glass panels and places them beside the pointer. makeTooltipLayout
 * builds the text layout that getTooltipBounds measures to size the box and drawTooltip draws
 * inside it. GlassTooltipWindow puts that look-and-feel on a juce::TooltipWindow, and TooltipHost
 * makes such a window for an editor only when the shared settings allow.
 */
#include "kit/Tooltips.h"

#include "kit/GlassPainters.h"
#include "kit/Palette.h"

#include <algorithm>
#include <cmath>

namespace fathom7::ui {

namespace detail {

juce::TextLayout makeTooltipLayout(const juce::String& tip, float maxWidth) {
    juce::AttributedString text;
    text.setLineSpacing(2.0f);
    text.setJustification(juce::Justification::topLeft);
    text.setWordWrap(juce::AttributedString::byWord);

    // The separator is space, em dash, space; it stays with the body text, only what comes before
    // it is the heading.
    const juce::String separator = juce::String(" ") + juce::String::charToString(0x2014) + " ";
    const int n = tip.indexOf(separator);
    // Example: "Ceiling — the highest output level" gives n = 7, so "Ceiling" is bold and bright;
    // a tip that starts with the separator (n = 0) or lacks it (-1) is body only.
    if (n >= 1 && n <= 47) {
        text.append(tip.substring(0, n), brandFont(13.0f, true), glass::textHi);
        text.append(tip.substring(n), brandFont(13.0f, false), glass::textMid);
    } else {
        text.append(tip, brandFont(13.0f, false), glass::textMid);
    }

    juce::TextLayout layout;
    layout.createLayout(text, maxWidth);
    return layout;
}

}  // namespace detail

juce::Rectangle<int> GlassTooltipLookAndFeel::getTooltipBounds(const juce::String& tip, juce::Point<int> pointer,
                                                               juce::Rectangle<int> parentArea) {
    // W and H are rounded up so the box holds the whole layout.
    const auto layout = detail::makeTooltipLayout(tip, 316.0f);
    const int W = static_cast<int>(std::ceil(layout.getWidth()));
    const int H = static_cast<int>(std::ceil(layout.getHeight()));

    const int cx = parentArea.getX() + parentArea.getWidth() / 2;
    const int cy = parentArea.getY() + parentArea.getHeight() / 2;
    // The tip goes towards the parent's centre: in the left half it starts 18 right of the
    // pointer, in the right half its box, W + 24 wide, ends 12 left of it; vertically it starts 22
    // below or ends 8 above.
    int x = pointer.x <= cx ? pointer.x + 18 : pointer.x - 36 - W;
    int y = pointer.y <= cy ? pointer.y + 22 : pointer.y - 26 - H;

    const int width = std::min(W + 24, parentArea.getWidth());
    const int height = std::min(H + 18, parentArea.getHeight());
    // The box is then pulled inside the parent; example: parent 0 to 800, pointer 700, W 200 gives
    // x = 464, already below the limit 800 - 224 = 576.
    x = x < parentArea.getX() ? parentArea.getX()
                              : std::min(x, parentArea.getX() + std::max(0, parentArea.getWidth() - (W + 24)));
    y = y < parentArea.getY() ? parentArea.getY()
                              : std::min(y, parentArea.getY() + std::max(0, parentArea.getHeight() - (H + 18)));
    return {x, y, width, height};
}

void GlassTooltipLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& tip, int width, int height) {
    const float w = static_cast<float>(std::max(0, width - 1));
    const float h = static_cast<float>(std::max(0, height - 1));
    // The half-pixel inset puts the 1-pixel outline on whole pixel rows.
    const juce::Rectangle<float> box{0.5f, 0.5f, w, h};
    juce::Path body;
    body.addRoundedRectangle(box, 7.0f);

    const auto top = glass::bar.brighter(0.05f).withAlpha(static_cast<juce::uint8>(0xFB));
    const auto bottom = glass::glassBg.withAlpha(static_cast<juce::uint8>(0xFB));
    g.setGradientFill(juce::ColourGradient(top, w / 2.0f + 0.5f, 0.5f, bottom, w / 2.0f + 0.5f, h + 0.5f, false));
    g.fillPath(body);

    {
        juce::Graphics::ScopedSaveState saved(g);
        // The clip keeps the highlight line inside the rounded corners.
        g.reduceClipRegion(body);
        g.setColour(glass::textHi.withAlpha(static_cast<juce::uint8>(0x0E)));
        g.fillRect(juce::Rectangle<float>(4.7f, 1.3f, w - 8.4f, 1.0f));
    }

    g.setColour(glass::line);
    g.strokePath(body, juce::PathStrokeType(1.0f));

    // The box is the laid-out width rounded up plus 24; laying out one unit narrower, as the
    // inset outline would suggest, wraps the widest line once more and spills the text.
    detail::makeTooltipLayout(tip, static_cast<float>(std::max(0, width - 24)))
        .draw(g, {12.5f, 9.5f, std::max(0.0f, w - 24.0f), std::max(0.0f, h - 18.0f)});
}

GlassTooltipWindow::GlassTooltipWindow(juce::Component* parent, int delayMs) : juce::TooltipWindow(parent, delayMs) {
    // Rounded corners leave transparent pixels, so the window does not claim to be opaque.
    setOpaque(false);
    setLookAndFeel(&lnf);
}

// lnf is destroyed before the base component, so the component's pointer to it is cleared first.
GlassTooltipWindow::~GlassTooltipWindow() { setLookAndFeel(nullptr); }

TooltipHost::TooltipHost(juce::Component& ownerComponent, int delay) : owner(&ownerComponent), delayMs(delay) {
    auto* user = settings->getUserSettings();
    // Without a settings object the default, tooltips on, applies.
    if (user == nullptr || user->getBoolValue("showTooltips", true))
        window = std::make_unique<GlassTooltipWindow>(owner, delayMs);
}

TooltipHost::~TooltipHost() { window.reset(); }

}  // namespace fathom7::ui
