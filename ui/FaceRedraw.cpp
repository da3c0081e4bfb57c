// What a frame of the control surface redraws: the items whose text changed, the panel's
// shadow below the display, and the panel and notice over the display after it composes.
#include "ui/Face.h"
#include "ui/FacePaint.h"

#include <cstring>

namespace sheerstone::ui {

namespace {

using paint::rect;
using paint::toPixels;

// Pixels drawn around a repainted area and put back (see repaintArea).
constexpr int kRim = 2;

}  // namespace

void Face::invalidateAll() {
    for (auto& item : items) item.valid = false;
    panelValid = false;
}

void Face::update(Surface& surface, std::vector<juce::Rectangle<float>>& dirty) {
    for (auto& ctl : knobs)
        if (!ctl.knob.isMouseButtonDown() && !ctl.dragging && ctl.param != nullptr)
            ctl.knob.setValue(ctl.param->convertFrom0to1(ctl.param->getValue()), juce::dontSendNotification);

    keys[lay::key::undo]->setEnabled(model.canUndo);
    keys[lay::key::redo]->setEnabled(model.canRedo);
    const int listen = model.listenInForce;
    const bool notice = (listen == 2 || listen == 3) && raw(param::Id::bypass) <= 0.5f && !model.hostBypassed;
    keys[lay::key::notice]->setVisible(notice);
    // The notice key is drawn over the display, so a change of it (shown, hovered, pressed)
    // waits for the display's next compose.
    const int noticeNow = notice ? 16 + keyState(*keys[lay::key::notice]) : 0;
    if (noticeNow != noticeShown) {
        noticeShown = noticeNow;
        scopeRecompose = true;
    }
    if (!surface.work.isValid()) return;

    juce::RectangleList<int> damage;
    size_t changed = 0;
    for (auto& item : items) {
        const juce::String key = item.text();
        if (item.valid && key == item.last) continue;
        damage.add(toPixels(item.box, surface.scale));
        ++changed;
        ++itemDraws;
        item.last = key;
        item.valid = true;
        dirty.push_back(item.box);
    }
    if (changed == items.size()) damage = surface.work.getBounds();

    if (panelOpen) {
        const juce::String key = panelKey();
        if (!panelValid || key != panelLast) {
            panelLast = key;
            panelValid = true;
            deckStale = true;
            scopeRecompose = true;  // the panel's frame lies over the display
        }
    }
    if (deckStale) {
        deckStale = false;
        damage.add(toPixels(rect(lay::PANEL_DECK), surface.scale));
        dirty.push_back(rect(lay::PANEL_DECK));
    }

    // The display owns its area: whatever an item draws there, the display's compose covers,
    // so a repaint stops at its edge.
    damage.subtract(toPixels(rect(lay::DISPLAY), surface.scale));
    damage.clipTo(surface.work.getBounds());
    for (const auto& area : damage) repaintArea(surface, area);
}

void Face::repaintArea(Surface& surface, juce::Rectangle<int> area) {
    // Items overlap their neighbours (a key's shadow, a value's last digit): what is put back
    // in an area is every item that reaches into it, in table order, so the area ends up as
    // a drawing of the whole surface from scratch would leave it.
    surface.restore(area);
    // JUCE's scan converter treats a clip's edges a little differently from open space (it
    // pulls a shape's edges beyond the right side in by 1/256 pixel, taking a level off the
    // last column). The items are drawn into a rim around the area too, which is put back
    // afterwards, so no pixel of the area depends on where the area ends.
    const auto reach = area.expanded(kRim).getIntersection(surface.work.getBounds());
    const juce::Image kept = surface.work.getClippedImage(reach).createCopy();
    for (auto& item : items) {
        const auto clip = toPixels(item.box, surface.scale).getIntersection(reach);
        if (clip.isEmpty()) continue;
        Cv cv{surface.work, surface.scale, {}, clip, true};
        item.draw(cv);
    }
    if (panelOpen) {
        // Below the display only the panel's shadow reaches; it lies over the items there.
        const auto clip = toPixels(rect(lay::PANEL_DECK), surface.scale).getIntersection(reach);
        if (!clip.isEmpty()) {
            Cv cv{surface.work, surface.scale, {}, clip, false};
            drawPanel(cv);
        }
    }
    juce::RectangleList<int> rim(reach);
    rim.subtract(area);
    const juce::Image::BitmapData from(kept, juce::Image::BitmapData::readOnly);
    for (const auto& r : rim) {
        juce::Image::BitmapData to(surface.work, r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                                   juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < r.getHeight(); ++y)
            std::memcpy(to.getLinePointer(y),
                        from.getPixelPointer(r.getX() - reach.getX(), r.getY() - reach.getY() + y),
                        static_cast<size_t>(r.getWidth() * to.pixelStride));
    }
}

void Face::overlay(Surface& surface, juce::Rectangle<int> scopeAreaPx) {
    if (!surface.work.isValid()) return;
    Cv cv{surface.work, surface.scale, {}, scopeAreaPx.getIntersection(surface.work.getBounds()), true};
    if (cv.clip.isEmpty()) return;
    if (panelOpen) drawPanel(cv);
    if (keys[lay::key::notice]->isVisible()) drawNoticeKey(cv);
}

}  // namespace sheerstone::ui
