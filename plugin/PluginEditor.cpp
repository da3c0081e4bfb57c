/*
 * Draws the plug-in window into one cached image at the device's pixel scale and keeps it current,
 * frame by frame. Two clocks call frame(): a vertical-blank attachment and a 30 Hz watchdog timer.
 * frame() skips calls that come sooner than minFrameInterval, drains the meter FIFO into the
 * scope, recomposes the scope when anything moved, and repaints only the changed design
 * rectangles, scaled to the window. The window snaps to fixed multiples of the 1040 by 640 design.
 * The options menu offers sizes, a meter reset, reduced effects, update checks and an update
 * notice.
 */
#include "plugin/PluginEditor.h"

#include "limiter/Params.h"
#include "ui/Theme.h"
#include "ui/TypeFaces.h"

#include <cmath>

namespace {

constexpr double kNormalFrameInterval = 0.0125;  // at most 80 frames per second
// Frames at least 30 ms apart, about 33 a second.
constexpr double kReducedFrameInterval = 0.03;
constexpr int kTooltipDelayMs = 700;
// Turns a layout box into a float rectangle in design units, where the full window is 1040 by 640.
juce::Rectangle<float> design(const sheerstone::ui::lay::Box& b) { return {b.x, b.y, b.w, b.h}; }

// The region the advanced panel and its shadow cover, and the display's (design units).
const juce::Rectangle<float> kPanelRegion = design(sheerstone::ui::lay::PANEL_REGION);
const juce::Rectangle<float> kScopeDesign = design(sheerstone::ui::lay::DISPLAY);

// Rounds outward, so the int rectangle covers every touched pixel: x from 10.4 to 20.2 becomes 10
// to 21.
juce::Rectangle<int> outwards(juce::Rectangle<float> r) {
    return juce::Rectangle<int>::leftTopRightBottom(
        static_cast<int>(std::floor(r.getX())), static_cast<int>(std::floor(r.getY())),
        static_cast<int>(std::ceil(r.getRight())), static_cast<int>(std::ceil(r.getBottom())));
}

}  // namespace

// Picks the nearest of 0.75, 1, 1.25, 1.5 and 1.6 times 1040; a candidate replaces the current
// pick only when it is strictly closer. For a width of 1200, the start is 1.0 (off by 160, against
// 420 for 0.75), and 1.25 (1300, off by 100) wins. A width of 910, exactly between 780 and 1040,
// keeps 1.0.
float SheerstoneAudioProcessorEditor::SnapConstrainer::scaleFor(int width) noexcept {
    const auto w = static_cast<float>(width);
    float best = std::abs(w - 1040.0f) > std::abs(w - 780.0f) ? 0.75f : 1.0f;
    for (const float c : {1.0f, 1.25f, 1.5f, 1.6f})
        if (std::abs(w - 1040.0f * c) < std::abs(w - 1040.0f * best)) best = c;
    return best;
}

void SheerstoneAudioProcessorEditor::SnapConstrainer::checkBounds(juce::Rectangle<int>& bounds,
                                                                  const juce::Rectangle<int>&,
                                                                  const juce::Rectangle<int>&, bool, bool, bool, bool) {
    const float s = scaleFor(bounds.getWidth());
    // Every proposed size ends at a whole scale of the design: 0.75 gives 780 by 480 and 1.6 gives
    // 1664 by 1024, the same as the size limits set in the constructor.
    bounds.setSize(static_cast<int>(std::lround(1040.0f * s)), static_cast<int>(std::lround(640.0f * s)));
}

SheerstoneAudioProcessorEditor::SheerstoneAudioProcessorEditor(SheerstoneAudioProcessor& p)
    : juce::AudioProcessorEditor(p),
      processor(p),
      scope(std::make_unique<sheerstone::ui::Scope>()),
      binding(p),
      face(p.state(), p.undo(), binding),
      tooltips(*this, kTooltipDelayMs) {
    watchdog.period = 0.25;
    watchdog.rate = 30;
    // Converts the millisecond counter to seconds, the unit frame() compares against its
    // intervals.
    vblank = std::make_unique<juce::VBlankAttachment>(
        this, [this] { frame(juce::Time::getMillisecondCounterHiRes() * 0.001); });

    sheerstone::ui::type::ArchivoDefault::install();

    // The accent pair: the display's ice and the same darkened by 1.3.
    const juce::Colour light = sheerstone::ui::theme::ice;
    // Each channel is multiplied by 1/1.3 and truncated, so a red of 200 becomes 153; alpha is
    // kept.
    const juce::Colour dark(static_cast<juce::uint8>(light.getRed() * 0.7692308f),
                            static_cast<juce::uint8>(light.getGreen() * 0.7692308f),
                            static_cast<juce::uint8>(light.getBlue() * 0.7692308f), light.getAlpha());
    lnf.setAccent(dark, light);
    setLookAndFeel(&lnf);

    // Sized to the FIFO's capacity, so one readFrames call can drain every waiting frame.
    feedScratch.resize(sheerstone::MeterFeed::kFrameCapacity);
    binding.fill(face.model);
    face.addTo(*this);
    face.onOptions = [this] { buildMenu(); };
    // Paired with detachScopeReader in the destructor.
    processor.attachScopeReader();
    setWantsKeyboardFocus(true);

    snap.setSizeLimits(780, 480, 1664, 1024);
    // 1.625 is 1040 / 640, the design's aspect.
    snap.setFixedAspectRatio(1.625);
    setConstrainer(&snap);
    setResizable(true, true);
    setSize(1040, 640);

    updates->configure("Shst", JucePlugin_VersionString, kalmor::updates::serviceAddress());
    updates->addChangeListener(this);
    // Set once here; later changes arrive through changeListenerCallback.
    face.updateNotice = updates->shouldShowNotice();

    watchdog.tick = [this](float) { frame(fathom7::ui::FrameWatchdog::now()); };
    watchdog.showing = [this] { return isShowing(); };
    watchdog.startTimerHz(30);
}

SheerstoneAudioProcessorEditor::~SheerstoneAudioProcessorEditor() {
    // The timer and the listener go first, so no tick or callback reaches the editor while it is
    // being taken apart.
    watchdog.stopTimer();
    updates->removeChangeListener(this);
    processor.detachScopeReader();
    setLookAndFeel(nullptr);
    vblank.reset();
}

void SheerstoneAudioProcessorEditor::resized() {
    const float scale = static_cast<float>(getWidth()) / 1040.0f;
    // A text entry in progress is ended before the controls move to their new places.
    if (face.entryIndex() >= 0) face.endEntry(false);
    face.place(scale);
    lnf.setMenuScale(scale);
    // The advanced panel's controls lie above the keys they cover.
    for (int k = sheerstone::ui::lay::key::firstPanelKey; k <= sheerstone::ui::lay::key::lastPanelKey; ++k)
        face.keys[static_cast<size_t>(k)]->toFront(false);
    // The attack knob and its hit area are raised after the panel keys, so they stay above them.
    face.knobs[sheerstone::ui::lay::kAttackKnob].knob.toFront(false);
    face.hits[sheerstone::ui::lay::kAttackHit]->toFront(false);
    repaint();
}

juce::Rectangle<int> SheerstoneAudioProcessorEditor::scopeAreaInImage() const {
    // The display rectangle in image pixels, rounded outward and clipped to the image.
    return outwards(kScopeDesign * surface.scale).getIntersection({0, 0, surface.width, surface.height});
}

void SheerstoneAudioProcessorEditor::repaintDesign(juce::Rectangle<float> design) {
    const float toWindow = static_cast<float>(getWidth()) / 1040.0f;
    // Design units to window pixels, grown by 2 pixels on each side and clipped to the window; an
    // empty result requests nothing.
    const auto area = outwards(design * toWindow).expanded(2).getIntersection(getLocalBounds());
    if (area.isEmpty()) return;
    ++repaintCount;
    repaint(area);
}

// Rebuilds the whole image. The static layer is drawn first, then the dynamic parts are
// invalidated, and the scope is laid out and composed with its overlay.
void SheerstoneAudioProcessorEditor::layOutSurface(int imageWidth, int imageHeight) {
    imageWidth = std::max(1, imageWidth);
    imageHeight = std::max(1, imageHeight);
    const float scale = static_cast<float>(imageWidth) / 1040.0f;
    surface = sheerstone::ui::Surface(imageWidth, imageHeight, scale);
    binding.fill(face.model);
    face.drawStatic(surface);
    drawnStyle = face.styleIndex();
    surface.restore({0, 0, imageWidth, imageHeight});
    face.invalidateAll();
    scope->layOut(scale, imageWidth, imageHeight);
    scope->groundDirty = true;
    dirty.clear();
    face.update(surface, dirty);
    scope->compose(surface);
    face.overlay(surface, scopeAreaInImage());
    // The rectangles collected above are dropped, since the entire image is new and the next paint
    // draws all of it.
    dirty.clear();
}

void SheerstoneAudioProcessorEditor::renderInto(juce::Graphics& g, float pixelScale) {
    pixelScale = std::max(1.0f, pixelScale);
    // The image is held in physical pixels: a 1040-wide window at pixel scale 2 gets a 2080-wide
    // image, drawn back at 0.5.
    const int w = static_cast<int>(std::lround(pixelScale * static_cast<float>(getWidth())));
    const int h = static_cast<int>(std::lround(pixelScale * static_cast<float>(getHeight())));
    if (!surface.work.isValid() || surface.width != std::max(1, w) || surface.height != std::max(1, h))
        layOutSurface(w, h);
    // If no valid image results, the window is filled with plain ink instead.
    if (!surface.work.isValid()) {
        g.fillAll(sheerstone::ui::theme::ink0);
        return;
    }
    g.drawImageTransformed(surface.work, juce::AffineTransform::scale(1.0f / pixelScale));
}

void SheerstoneAudioProcessorEditor::paint(juce::Graphics& g) {
    if (g.getClipBounds().isEmpty()) return;
    renderInto(g, g.getInternalContext().getPhysicalPixelScaleFactor());
}

void SheerstoneAudioProcessorEditor::frame(double now) {
    using sheerstone::ScopeFeedReader;
    // Stored before the throttle check, so the watchdog sees every call, even one that draws
    // nothing.
    watchdog.lastBeat = now;
    if (lastFrameTime >= 0.0 && now - lastFrameTime < minFrameInterval) return;
    lastFrameTime = now;
    // The first frame assumes 1/60 s, since there is no earlier frame to measure from.
    const double dt = prevFrameTime < 0.0 ? 1.0 / 60.0 : now - prevFrameTime;
    prevFrameTime = now;
    ++frameCount;
    // The update check asks at most once a day; asking whether it is due costs nothing.
    if (lastUpdatePoll < 0.0 || now - lastUpdatePoll >= 0.333) {
        lastUpdatePoll = now;
        updates->checkIfDue();
    }

    // Frames measured at another hop length would not line up with the scope's history, so the
    // history is cleared.
    if (processor.hopLength() != lastHop) {
        lastHop = processor.hopLength();
        reader.clear(*scope);
    }
    int count = 0;
    auto& feed = processor.meterFeed();
    count = feed.readFrames(feedScratch.data(), static_cast<int>(feedScratch.size()));
    reader.ingest(*scope, feedScratch.data(), count);
    const bool overlayChanged =
        ScopeFeedReader::watch(*scope, sheerstone::ScopeWatchedValues::of(processor, reducedEffects()));

    // The FIFO is still drained above; without an image, a full repaint lets paint build one.
    if (!surface.work.isValid()) {
        repaint();
        return;
    }
    // Taken before updateMeters and scroll, which can change the flag.
    const bool historyDirtyBefore = scope->historyDirty;
    const bool metersActive = reader.updateMeters(*scope, dt);
    const bool columnMoved = reader.scroll(*scope, dt);
    bool compose = columnMoved || metersActive || historyDirtyBefore || overlayChanged || scope->groundDirty;
    binding.fill(face.model);
    face.model.visibleMaxReductionDb = reader.visibleMaxReduction(*scope);
    face.model.reductionMeterDb = scope->reductionMeterDb;

    // Opening or closing the panel invalidates every item under its region, so those items redraw.
    if (face.panelChanged) {
        face.panelChanged = false;
        for (auto& item : face.items)
            if (item.box.intersects(kPanelRegion)) item.valid = false;
        compose = true;
    }
    // A style change redraws the static layer and the whole window.
    if (face.styleIndex() != drawnStyle) {
        drawnStyle = face.styleIndex();
        face.drawStatic(surface);
        surface.restore({0, 0, surface.width, surface.height});
        face.invalidateAll();
        scope->groundDirty = true;
        ++repaintCount;
        repaint();
        compose = true;
    }
    dirty.clear();
    face.update(surface, dirty);
    if (compose || face.scopeRecompose) {
        face.scopeRecompose = false;
        ++composeCount;
        scope->compose(surface);
        face.overlay(surface, scopeAreaInImage());
        repaintDesign(kScopeDesign);
    }
    for (const auto& r : dirty) repaintDesign(r);
}

bool SheerstoneAudioProcessorEditor::keyPressed(const juce::KeyPress& key) {
    const auto mods = key.getModifiers();
    // Command+Z is undo; Command+Shift+Z or Command+Y is redo. Any other command key returns
    // false, so the host still receives it.
    if (mods.isCommandDown()) {
        const int code = juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(key.getKeyCode()));
        const bool undo = code == 'z' && !mods.isShiftDown();
        const bool redo = (code == 'z' && mods.isShiftDown()) || code == 'y';
        if (!undo && !redo) return false;
        if (undo)
            binding.undo();
        else
            binding.redo();
        return true;
    }
    // Escape closes the advanced panel only when the panel is open and no modifier is held.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && !mods.isAnyModifierKeyDown() && face.advancedOpen()) {
        face.setAdvancedOpen(false);
        return true;
    }
    return false;
}

void SheerstoneAudioProcessorEditor::buildMenu() {
    // Attached to the key, the menu closes with the editor even where a host deletes the
    // editor without dismissing its menus.
    createMenu().showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(face.keys[sheerstone::ui::lay::key::options].get()));
}

void SheerstoneAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster*) {
    face.updateNotice = updates->shouldShowNotice();
}

// A newer version, when one is known and not dismissed, heads the options menu: its page
// opens in the user's browser on request, the download address is only shown (and can
// be copied); nothing from the service is ever fetched or run by the plug-in.
void SheerstoneAudioProcessorEditor::addUpdateNotice(juce::PopupMenu& menu) {
    if (!updates->shouldShowNotice()) return;
    const auto info = updates->snapshot();
    juce::PopupMenu notice;
    if (info.page.isNotEmpty())
        notice.addItem("Open the release page", [page = info.page] { juce::URL(page).launchInDefaultBrowser(); });
    if (info.download.isNotEmpty()) {
        // Shown disabled, so the address can be read but not clicked.
        notice.addItem("Download: " + info.download, false, false, [] {});
        notice.addItem("Copy the download address",
                       [link = info.download] { juce::SystemClipboard::copyTextToClipboard(link); });
    }
    // The menu runs asynchronously, so the editor may be gone when an item is chosen; the safe
    // pointer is checked first.
    notice.addItem("Hide this notice", [safe = juce::Component::SafePointer(this)] {
        if (safe == nullptr) return;
        safe->updates->dismiss();
        safe->face.updateNotice = false;
    });
    menu.addSubMenu("Sheerstone Limiter " + info.latest + " is available", notice);
    menu.addSeparator();
}

juce::PopupMenu SheerstoneAudioProcessorEditor::createMenu() {
    juce::PopupMenu sizes;
    const float current = static_cast<float>(getWidth()) / 1040.0f;
    for (const float s : kScales) {
        const int percent = static_cast<int>(std::lround(s * 100.0f));
        // The size nearest the current width, within 0.01 of a scale, is shown ticked.
        sizes.addItem(juce::String(percent) + " %", true, std::abs(current - s) < 0.01f,
                      [safe = juce::Component::SafePointer(this), s] {
                          if (safe != nullptr)
                              safe->setSize(static_cast<int>(std::lround(1040.0f * s)),
                                            static_cast<int>(std::lround(640.0f * s)));
                      });
    }
    juce::PopupMenu menu;
    addUpdateNotice(menu);
    menu.addSubMenu("Window size", sizes);
    menu.addItem("Reset the loudness meter", [safe = juce::Component::SafePointer(this)] {
        if (safe != nullptr) safe->processor.requestMeterReset();
    });
    menu.addItem("Reduce visual effects (30 fps)", true, reducedEffects(), [safe = juce::Component::SafePointer(this)] {
        if (safe != nullptr) safe->setReducedEffects(!safe->reducedEffects());
    });
    menu.addSeparator();
    juce::SharedResourcePointer<fathom7::ui::detail::SharedSettingsFile> settings;
    auto* user = settings->getUserSettings();
    // With no user settings, or no stored key, checking counts as on.
    const bool checking = user == nullptr || user->getBoolValue(kalmor::updates::kCheckForUpdatesKey, true);
    menu.addItem("Check for updates", true, checking, [checking] {
        // Read by the update checker before each check.
        juce::SharedResourcePointer<fathom7::ui::detail::SharedSettingsFile> shared;
        if (auto* u = shared->getUserSettings()) {
            // Writes the opposite of the value read when the menu was built.
            u->setValue(kalmor::updates::kCheckForUpdatesKey, !checking);
            shared->saveIfNeeded();
        }
    });
    menu.addSeparator();
    menu.addItem(juce::String("Sheerstone Limiter ") + JucePlugin_VersionString + "  (engine " +
                     juce::String(kalmor::limiter::versionString()) + ")",
                 false, false, [] {});
    // Drawn like the rest of the editor, at its scale (a menu does not take its target's look).
    menu.setLookAndFeel(&lnf);
    return menu;
}
