/*
 * Exercises the plug-in editor through the processor that creates it: snapping of host resizes,
 * first drawing, keyboard shortcuts, the listen mode when editors close, the frame clock's rate,
 * idle frames, the options menu, the update notice and focus inside a host window. The
 * EditorWindow fixture gives each test a fresh stereo processor prepared at 48 kHz with 512-sample
 * blocks, and each test opens its own editors and owns them. The composition test draws random
 * changes from a fixed table of steps, lets a frame redraw only what changed, and compares that
 * picture with a full redraw. Some tests change shared settings or the environment and set them
 * back before they end.
 */
#include "kit/KitTestSupport.h"
#include "kit/SharedSettingsFile.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "updates/Checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Editor = SheerstoneAudioProcessorEditor;
using Listen = SheerstoneAudioProcessor::Listen;

namespace {

// Each test gets its own processor, and it is prepared before any editor is opened. TearDown
// releases it only after the test body, so the test's editors, which are local, are already gone
// by then.
struct EditorWindow : ::testing::Test {
    std::unique_ptr<SheerstoneAudioProcessor> processor = std::make_unique<SheerstoneAudioProcessor>();

    void SetUp() override {
        processor->setPlayConfigDetails(2, 2, 48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
    }
    void TearDown() override { processor->releaseResources(); }

    // If createEditor returns something that is not an Editor, dynamic_cast gives null, and the
    // tests that check this catch it with ASSERT_NE. The caller owns the editor, and several tests
    // check what happens when it is destroyed.
    std::unique_ptr<Editor> open() { return std::unique_ptr<Editor>(dynamic_cast<Editor*>(processor->createEditor())); }
    // Reads the raw "listen" parameter as a float. The tests compare it with mode indices: 0 for
    // normal, 2 for Delta and 3 for Codec.
    float listen() const { return processor->state().getRawParameterValue("listen")->load(); }
};

}  // namespace

// Only the proposed width chooses the result. The height of 333 is replaced, and the position (10,
// 20) is kept. For example, 900 is 120 from 780 and 140 from 1040, so it becomes 780. 910 is 130
// from each, and the tie goes to 1040. 500 and 20000 clamp to the smallest and largest sizes.
TEST(EditorSnap, HostResizesLandOnTheFiveSizes) {
    struct Case {
        int proposed;
        int width, height;
    };
    const Case cases[] = {
        {900, 780, 480},   // nearer 780 than 1040
        {910, 1040, 640},  // halfway: the larger { 1430, 1300, 800 }, { 1700, 1664, 1024 },
        {500, 780, 480},  {1560, 1560, 960}, {1612, 1560, 960}, {20000, 1664, 1024},
    };
    // checkBounds adjusts the rectangle in place. It gets no previous bounds, no limits and no
    // edge being dragged, as a host resize would.
    Editor::SnapConstrainer snap;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed);
        juce::Rectangle<int> bounds(10, 20, c.proposed, 333);
        snap.checkBounds(bounds, {}, {}, false, false, false, false);
        EXPECT_EQ(bounds, juce::Rectangle<int>(10, 20, c.width, c.height));
    }
}

// 1040 by 640 is the 100 % size. The image is created cleared, so any non-zero pixel in the header
// proves that something was drawn.
TEST_F(EditorWindow, OpensFromTheProcessorAtItsInitialSizeAndDraws) {
    auto editor = open();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getWidth(), 1040);
    EXPECT_EQ(editor->getHeight(), 640);
    juce::Image image(juce::Image::ARGB, 1040, 640, true);
    {
        juce::Graphics g(image);
        editor->renderInto(g, 1.0f);
    }
    // The static layer is there: the header rail is not the empty image.
    EXPECT_NE(image.getPixelAt(500, 30).getARGB(), 0u);
    // While it is open, the editor is the only reader attached to the meter feed, and destroying
    // it must detach that reader.
    EXPECT_EQ(processor->meterFeed().readersAttached(), 1);
    editor.reset();
    EXPECT_EQ(processor->meterFeed().readersAttached(), 0);
}

// The style change is made inside a named undo transaction, and the listen mode is changed
// afterwards. Undo and redo must move only the style, from 0 back to 1 and then to 0 again, while
// listen stays at Delta (2).
TEST_F(EditorWindow, UndoAndRedoShortcutsKeepTheListenMode) {
    auto editor = open();
    auto* style = processor->state().getParameter("style");
    processor->undo().beginNewTransaction("Style");
    style->setValueNotifyingHost(style->convertTo0to1(0.0f));
    // copyState flushes pending parameter values into the value tree, so the undo manager sees the
    // change. The returned copy is discarded.
    processor->state().copyState();
    processor->setListen(Listen::Delta);

    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ(style->convertFrom0to1(style->getValue()), 1.0f);
    EXPECT_EQ(listen(), 2.0f);
    EXPECT_TRUE(editor->keyPressed(
        juce::KeyPress('Z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(style->convertFrom0to1(style->getValue()), 0.0f);
    EXPECT_EQ(listen(), 2.0f);
    // Command-Y is also taken as redo. An unbound command key such as 'k' is refused, so it can go
    // on to the host.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('y', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('k', juce::ModifierKeys::commandModifier, 0)));

    // Escape closes the advanced panel and is not handled when it is closed.
    editor->controlSurface().setAdvancedOpen(true);
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(editor->controlSurface().advancedOpen());
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
}

// With two editors open, closing one leaves Codec (3) in place. Only closing the last one returns
// listen to normal (0).
TEST_F(EditorWindow, ClosingTheLastEditorReturnsCodecAndDeltaToNormal) {
    auto first = open();
    auto second = open();
    processor->setListen(Listen::Codec);
    second.reset();
    EXPECT_EQ(listen(), 3.0f);  // one editor is still open
    first.reset();
    EXPECT_EQ(listen(), 0.0f);
}

// Each case calls frame evenly over one simulated second, starting at 100 + frames drawn so far.
// That keeps the timestamps rising between cases. At 120 calls a second about every second call
// draws (about 60). At 1000 calls the cap of 80 holds, and reduced effects cap it near 30.
TEST_F(EditorWindow, TheFrameClockDrawsAtMostEightyFramesPerSecond) {
    auto editor = open();
    juce::Image image(juce::Image::ARGB, 1040, 640, true);
    {
        juce::Graphics g(image);
        editor->renderInto(g, 1.0f);
    }
    struct Case {
        double callsPerSecond;
        bool reduced;
        double low, high;
    };
    // The low and high bounds leave room of about one frame for where the one-second window
    // starts.
    const Case cases[] = {{120.0, false, 59.0, 61.0}, {1000.0, false, 76.0, 80.5}, {1000.0, true, 30.0, 34.0}};
    for (const auto& c : cases) {
        editor->setReducedEffects(c.reduced);
        const long long before = editor->framesDrawn();
        const double start = 100.0 + static_cast<double>(before);
        for (int i = 0; i < static_cast<int>(c.callsPerSecond); ++i) editor->frame(start + i / c.callsPerSecond);
        const auto drawn = static_cast<double>(editor->framesDrawn() - before);
        EXPECT_GE(drawn, c.low) << c.callsPerSecond;
        EXPECT_LE(drawn, c.high) << c.callsPerSecond;
    }
}

// Drive is set to 12 in the parameter's own units, to push the limiter hard. Both the 100 % and
// 160 % sizes are checked.
TEST_F(EditorWindow, AtRestAFrameComposesAndRepaintsNothing) {
    // Music with heavy limiting, then the transport stops: once the meters have fallen back,
    // the frame clock keeps ticking but has nothing to compose and nothing to repaint.
    processor->state().getParameter("drive")->setValueNotifyingHost(
        processor->state().getParameter("drive")->convertTo0to1(12.0f));
    for (const int width : {1040, 1664}) {
        SCOPED_TRACE(width);
        auto editor = open();
        // 1664 × 640 / 1040 is exactly 1024, so both sizes keep the 1040:640 shape.
        editor->setSize(width, width * 640 / 1040);
        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        {
            juce::Graphics g(image);
            editor->renderInto(g, 1.0f);
        }
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        double now = 10.0;
        long long sample = 0;
        // 200 blocks of 512 samples is 102400 samples, about 2.13 s at 48 kHz. The 0.9 sine
        // advances 0.03 rad per sample, about 229 Hz.
        for (int block = 0; block < 200; ++block) {  // about two seconds, a frame every block
            for (int s = 0; s < 512; ++s, ++sample)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample(ch, s, 0.9f * std::sin(0.03f * static_cast<float>(sample)));
            processor->processBlock(buffer, midi);
            editor->frame(now += 512.0 / 48000.0);
        }
        // This gives 480 silent frames at 60 Hz, eight seconds with no audio, for the meters to
        // settle.
        for (int f = 0; f < 60 * 8; ++f)  // the meters fall and the reduction hold lets go
            editor->frame(now += 1.0 / 60.0);
        const long long composes = editor->displayComposes(), repaints = editor->repaintRequests();
        const long long frames = editor->framesDrawn();
        // 180 frames at 60 Hz stay under the 80 per second cap, so every call draws. Yet none of
        // them may compose the display or ask for a repaint.
        for (int f = 0; f < 60 * 3; ++f) editor->frame(now += 1.0 / 60.0);
        EXPECT_EQ(editor->framesDrawn() - frames, 180) << "the clock keeps running";
        EXPECT_EQ(editor->displayComposes() - composes, 0);
        EXPECT_EQ(editor->repaintRequests() - repaints, 0);
    }
}

// The phase index s + 512 * i keeps the sine continuous across the 40 blocks.
TEST_F(EditorWindow, ASampleRateChangeClearsTheDisplayOnTheNextFrame) {
    auto editor = open();
    juce::Image image(juce::Image::ARGB, 1040, 640, true);
    {
        juce::Graphics g(image);
        editor->renderInto(g, 1.0f);
    }
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 40; ++i) {
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 512; ++s)
                buffer.setSample(ch, s, 0.5f * std::sin(0.05f * static_cast<float>(s + 512 * i)));
        processor->processBlock(buffer, midi);
    }
    editor->frame(1.0);
    // After audio, the display's newest value is above 50. The frame after the rate change to 96
    // kHz must make it negative.
    EXPECT_GT(editor->display().newest, 50);
    processor->prepareToPlay(96000.0, 512);
    editor->frame(1.1);
    EXPECT_LT(editor->display().newest, 0);
}

// The settings file is shared by every instance through SharedResourcePointer, so the switch is
// set back to true before the test ends. The second editor opens after it is set.
TEST_F(EditorWindow, NoTooltipWindowWhenTooltipsAreSwitchedOff) {
    juce::SharedResourcePointer<fathom7::ui::detail::SharedSettingsFile> settings;
    auto* user = settings->getUserSettings();
    ASSERT_NE(user, nullptr);
    user->setValue("showTooltips", false);
    {
        auto editor = open();
        EXPECT_EQ(editor->tooltipHost().getWindow(), nullptr);
    }
    user->setValue("showTooltips", true);
    auto editor = open();
    EXPECT_NE(editor->tooltipHost().getWindow(), nullptr);
}

namespace {

// The menu's items by text (sub-menus included), with their tick and action.
const juce::PopupMenu::Item* findItem(const juce::PopupMenu& menu, const juce::String& text) {
    // Iterating with true descends into sub-menus, and only the first item with that text is
    // returned. The pointer refers to an item inside the menu, so it is only valid while that menu
    // exists.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().text == text) return &it.getItem();
    return nullptr;
}

}  // namespace

// The five sizes are 75 % to 160 % of 1040 by 640. For example, 125 % gives 1300 by 800. The
// version line is shown but disabled.
TEST_F(EditorWindow, TheOptionsMenuShowsAndChangesWhatItSays) {
    auto editor = open();
    auto menu = editor->createMenu();
    for (const char* size : {"75 %", "100 %", "125 %", "150 %", "160 %"})
        ASSERT_NE(findItem(menu, size), nullptr) << size;
    EXPECT_TRUE(findItem(menu, "100 %")->isTicked);
    const auto* version = findItem(menu, "Sheerstone Limiter 1.0.5  (engine 0.0.15)");
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->isEnabled);

    findItem(menu, "125 %")->action();
    EXPECT_EQ(editor->getWidth(), 1300);
    EXPECT_EQ(editor->getHeight(), 800);
    // 1100 by 677 matches no listed size, so a rebuilt menu ticks none of them.
    editor->setSize(1100, 677);  // a host that bypasses the constrainer
    menu = editor->createMenu();
    for (const char* size : {"75 %", "100 %", "125 %", "150 %", "160 %"})
        EXPECT_FALSE(findItem(menu, size)->isTicked) << size;

    // Reduced effects twice returns to 80 frames per second.
    findItem(menu, "Reduce visual effects (30 fps)")->action();
    EXPECT_TRUE(editor->reducedEffects());
    menu = editor->createMenu();
    EXPECT_TRUE(findItem(menu, "Reduce visual effects (30 fps)")->isTicked);
    findItem(menu, "Reduce visual effects (30 fps)")->action();
    EXPECT_FALSE(editor->reducedEffects());

    // The update-check switch is stored where every instance reads it.
    EXPECT_TRUE(findItem(menu, "Check for updates")->isTicked);
    findItem(menu, "Check for updates")->action();
    auto other = open();
    EXPECT_FALSE(findItem(other->createMenu(), "Check for updates")->isTicked);
    findItem(other->createMenu(), "Check for updates")->action();
    EXPECT_TRUE(findItem(editor->createMenu(), "Check for updates")->isTicked);
}

// The fetch override answers without any network access, with a newer version 9.0.0. The
// environment switch that stops update checks is cleared only long enough for this check, then set
// again with overwrite, so later tests do no checks.
TEST_F(EditorWindow, AKnownNewerVersionHeadsTheOptionsMenuUntilDismissed) {
    juce::SharedResourcePointer<kalmor::updates::Checker> checker;
    checker->setFetchOverride([](const juce::URL&, bool& ok) {
        ok = true;
        return juce::String(R"({"latest":"9.0.0","page":"https://kalmor.audio/sheerstone",)"
                            R"("download":{"linux":"https://kalmor.audio/dl/sheerstone-9.0.0.tar.gz"}})");
    });
    unsetenv("KALMOR_NO_UPDATE_CHECK");
    auto editor = open();
    checker->checkIfDue();
    // waitUntilIdle waits up to 5000 ms for the check to finish. Pumping messages then delivers
    // the result to the editor on the message thread.
    ASSERT_TRUE(checker->waitUntilIdle(5000));
    kittest::pumpMessages(100);
    setenv("KALMOR_NO_UPDATE_CHECK", "1", 1);

    EXPECT_TRUE(editor->controlSurface().updateNotice);
    auto menu = editor->createMenu();
    ASSERT_NE(findItem(menu, "Sheerstone Limiter 9.0.0 is available"), nullptr);
    const auto* download = findItem(menu, "Download: https://kalmor.audio/dl/sheerstone-9.0.0.tar.gz");
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->isEnabled);  // shown, never fetched
    // Hiding the notice clears the flag, and the "is available" heading is gone from any menu
    // built afterwards.
    findItem(menu, "Hide this notice")->action();
    EXPECT_FALSE(editor->controlSurface().updateNotice);
    EXPECT_EQ(findItem(editor->createMenu(), "Sheerstone Limiter 9.0.0 is available"), nullptr);
}

// A host may delete the editor while one of its menus is still open (JUCE's LV2 wrapper
// does): whatever the user then picks must not reach the deleted editor. Run under
// AddressSanitizer by the test command, where such a read fails the run.
TEST_F(EditorWindow, EveryOptionsMenuItemIsSafeOnceItsEditorIsGone) {
    // The menu outlives its editor. Every item with an action, sub-menus included, is picked once,
    // and there must be at least 9 of them.
    auto editor = open();
    const auto menu = editor->createMenu();
    editor.reset();
    int actions = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();) {
        SCOPED_TRACE(it.getItem().text);
        if (it.getItem().action != nullptr) {
            it.getItem().action();
            ++actions;
        }
    }
    EXPECT_GE(actions, 9);
    // Picking "Check for updates" switched the shared setting off: back to the default.
    juce::SharedResourcePointer<fathom7::ui::detail::SharedSettingsFile> settings;
    settings->getUserSettings()->setValue(kalmor::updates::kCheckForUpdatesKey, true);
}

namespace {

// Everything a user or the audio side can change that the editor shows, one random step at
// a time. Readouts are written straight into the feed: no audio runs, so nothing else moves
// between a frame and the redraw it is compared with.
struct Step {
    // The name is shown in the failure message of the composition test.
    const char* name;
    std::function<void(SheerstoneAudioProcessor&, Editor&, juce::Random&)> apply;
};

// Converts a plain value into the parameter's 0 to 1 form and notifies the host, as a host or user
// change would.
void setParameter(SheerstoneAudioProcessor& p, const char* id, float value) {
    auto* param = p.state().getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// r.nextFloat() is in [0, 1), so the result lies in [low, high).
float between(juce::Random& r, float low, float high) { return low + (high - low) * r.nextFloat(); }

// The table is built once and shared by every scale. The composition test picks one of its 13
// entries uniformly at each step.
const std::vector<Step>& steps() {
    using Face = sheerstone::ui::Face;
    namespace lay = sheerstone::ui::lay;
    static const std::vector<Step> table{
        {"style", [](auto& p, auto&, auto& r) { setParameter(p, "style", static_cast<float>(r.nextInt(3))); }},
        {"knob",
         [](auto& p, auto&, auto& r) {
             // Picks one of six continuous parameters and a value anywhere between its range's
             // start and end.
             const char* ids[] = {"drive", "ceiling", "release", "punch", "link", "attack"};
             const char* id = ids[r.nextInt(6)];
             const auto& range = p.state().getParameter(id)->getNormalisableRange();
             setParameter(p, id, between(r, range.start, range.end));
         }},
        {"target",
         [](auto& p, auto&, auto& r) {
             // Picks a target kind from 0 to 3 and rounds the value to one decimal. For example,
             // 12.34 becomes 123.4, then 123, then 12.3.
             setParameter(p, "target_kind", static_cast<float>(r.nextInt(4)));
             // Two-digit targets too: their last digit runs into the + key's box.
             setParameter(p, "target_value", std::round(between(r, -30.0f, 30.0f) * 10.0f) / 10.0f);
         }},
        {"choices",
         [](auto& p, auto&, auto& r) {
             // Flips one of six on/off choices, and dither always takes 0, 1 or 2.
             const char* ids[] = {"quality", "bypass", "curve", "contain", "noise_shaping", "codec_margin_auto"};
             setParameter(p, ids[r.nextInt(6)], static_cast<float>(r.nextInt(2)));
             setParameter(p, "dither", static_cast<float>(r.nextInt(3)));
         }},
        {"listen",
         [](auto& p, auto&, auto& r) {
             // Codec is left out: its worker changes the caption on its own time.
             const int mode = r.nextInt(3);
             // nextInt(3) gives modes 0 to 2. The mode is also stored in the feed's listenNow, so
             // the shown mode follows without any audio running.
             p.setListen(static_cast<Listen>(mode));
             p.meterFeed().listenNow.store(mode);
         }},
        {"readouts",
         [](auto& p, auto&, auto& r) {
             auto& feed = p.meterFeed();
             // One time in four stores -1.0e9, far below the drawn ranges. Otherwise it stores a
             // value in range.
             auto maybe = [&r](float low, float high) { return r.nextInt(4) == 0 ? -1.0e9f : between(r, low, high); };
             feed.integratedLufs.store(maybe(-40.0f, -3.0f));
             feed.shortTermLufs.store(maybe(-40.0f, -3.0f));
             feed.momentaryLufs.store(maybe(-40.0f, -3.0f));
             feed.loudnessRangeLu.store(maybe(0.0f, 25.0f));
             feed.trueMaxDb.store(maybe(-20.0f, 0.0f));
         }},
        {"hover",
         [](auto&, auto& e, auto& r) {
             // Sets a key's button state directly, without mouse events, so hover and press looks
             // are drawn.
             auto& key = *e.controlSurface().keys[static_cast<size_t>(r.nextInt(lay::kKeyCount))];
             const juce::Button::ButtonState states[] = {juce::Button::buttonNormal, juce::Button::buttonOver,
                                                         juce::Button::buttonDown};
             key.setState(states[r.nextInt(3)]);
         }},
        {"drag",
         [](auto&, auto& e, auto& r) {
             // Toggles the dragging flag on one of the first six knobs.
             auto& ctl = e.controlSurface().knobs[static_cast<size_t>(r.nextInt(6))];
             ctl.dragging = !ctl.dragging;
         }},
        {"panel",
         [](auto&, auto& e, auto&) { e.controlSurface().setAdvancedOpen(!e.controlSurface().advancedOpen()); }},
        {"entry",
         [](auto&, auto& e, auto& r) {
             // Ends an entry if one is open, passing false. Otherwise it starts an entry at index
             // 0 to 6.
             Face& face = e.controlSurface();
             if (face.entryIndex() >= 0)
                 face.endEntry(false);
             else
                 face.startEntry(r.nextInt(7));
         }},
        {"preset", [](auto& p, auto&, auto& r) { p.loadPreset(r.nextInt(15)); }},
        {"learn", [](auto& p, auto&, auto&) { p.toggleLearn(); }},
        {"notice", [](auto&, auto& e, auto&) { e.controlSurface().updateNotice = !e.controlSurface().updateNotice; }},
    };
    return table;
}

// Pixels that differ between two images of the same size, and the first of them.
int differences(const juce::Image& a, const juce::Image& b, juce::Point<int>& first) {
    // Reads only a's width and height, so b must be at least that large. Because the increment
    // comes after the comparison, first is set only at the first difference and is left untouched
    // when there is none.
    int count = 0;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour(x, y) != db.getPixelColour(x, y) && count++ == 0) first = {x, y};
    return count;
}

// The float parameter is the window scale relative to 1040 by 640.
struct EditorComposition : EditorWindow, ::testing::WithParamInterface<float> {};

}  // namespace

// Redrawing only what changed must leave the same picture as drawing the whole state anew:
// an item redrawn over a neighbour it overlaps, a hover, a panel closing, a readout
// changing. Fixed seed, a bounded number of steps per size.
TEST_P(EditorComposition, RedrawingWhatChangedEqualsDrawingFromScratch) {
    const float scale = GetParam();
    auto editor = open();
    // For example, a scale of 1.25 gives 1300 by 800, and 0.75 gives 780 by 480.
    const int width = static_cast<int>(std::lround(1040.0f * scale));
    const int height = static_cast<int>(std::lround(640.0f * scale));
    editor->setSize(width, height);
    juce::Image window(juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g(window);
        editor->renderInto(g, 1.0f);
    }
    // The seed is fixed and offset by the scale, so each size runs its own repeatable sequence of
    // steps.
    juce::Random random(0x5EED + static_cast<int>(scale * 100.0f));
    double now = 10.0;
    const auto& table = steps();
    // A drawing from scratch costs as much as many frames: the picture is compared after
    // every few steps (stale pixels stay until their item is drawn again).
    for (int i = 1; i <= 48; ++i) {
        const auto& step = table[static_cast<size_t>(random.nextInt(static_cast<int>(table.size())))];
        step.apply(*processor, *editor, random);
        editor->frame(now += 0.05);
        if (i % 4 != 0) continue;
        // juce::Image copies share their pixels, so createCopy is needed before redrawFromScratch
        // draws over the same work image.
        const juce::Image incremental = editor->drawing().work.createCopy();
        editor->redrawFromScratch();
        juce::Point<int> first;
        const int count = differences(incremental, editor->drawing().work, first);
        ASSERT_EQ(count, 0) << "by step " << i << " (" << step.name << "): first at " << first.x << ", " << first.y;
    }
}

// Names each instance by its scale in percent: 75, 100, 125, 150 and 160.
INSTANTIATE_TEST_SUITE_P(Sizes, EditorComposition, ::testing::Values(0.75f, 1.0f, 1.25f, 1.5f, 1.6f),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(std::lround(info.param * 100.0f)));
                         });

namespace {

// The editor inside a host's window, as a plug-in host shows it: keys pressed while nothing
// in the editor has the keyboard focus go to the host's window, not to the editor.
struct HostWindow {
    // The editor becomes a child of a window with its own desktop peer. Mouse and key events then
    // go through that peer, as they would in a host.
    juce::Component window;
    explicit HostWindow(Editor& editor) {
        window.setSize(editor.getWidth(), editor.getHeight());
        window.addAndMakeVisible(editor);
        window.addToDesktop(0);
        window.setVisible(true);
        // Clears all focus, so a key reaches the editor only if a click gave it the focus.
        juce::Component::unfocusAllComponents();
    }
    ~HostWindow() { window.removeFromDesktop(); }

    // Sends a move, a left-button press and a release to the centre of the component, in window
    // coordinates.
    void click(juce::Component& c) {
        const auto at = window.getLocalPoint(&c, c.getLocalBounds().getCentre().toFloat());
        // The time is static, so the event times keep rising by 50 ms across every click in every
        // test.
        static juce::int64 time = juce::Time::currentTimeMillis();
        for (const auto mods :
             {juce::ModifierKeys(), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys()})
            window.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                               juce::MouseInputSource::defaultPressure,
                                               juce::MouseInputSource::defaultOrientation, time += 50);
    }
    // Returns whether any component handled the key that was sent through the peer.
    bool press(const juce::KeyPress& key) { return window.getPeer()->handleKeyPress(key); }
};

// The menu windows open on the desktop.
std::vector<juce::Component*> openMenus() {
    std::vector<juce::Component*> menus;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != nullptr && c->getName() == "menu" && c->isVisible())
            menus.push_back(c);
    return menus;
}

}  // namespace

// Pumping messages lets the click open the panel. hasKeyboardFocus(true) counts focus held by any
// child of the editor.
TEST_F(EditorWindow, EscapeClosesThePanelRightAfterAClickOnAdvanced) {
    auto editor = open();
    HostWindow host(*editor);
    auto& face = editor->controlSurface();
    host.click(*face.keys[sheerstone::ui::lay::key::more]);
    kittest::pumpMessages(50);
    ASSERT_TRUE(face.advancedOpen());
    EXPECT_TRUE(editor->hasKeyboardFocus(true));
    EXPECT_TRUE(host.press(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(face.advancedOpen());

    // A click on a knob leaves the focus with the editor as well.
    host.click(*face.keys[sheerstone::ui::lay::key::more]);
    // Focus is cleared again, so the knob click alone must give the focus back to the editor.
    juce::Component::unfocusAllComponents();
    host.click(face.knobs[1].knob);
    EXPECT_TRUE(host.press(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(face.advancedOpen());
}

// The target menu, the preset menu and the options menu are each shown at 1040 and at 1664 wide.
TEST_F(EditorWindow, MenusAreDrawnByTheEditorsLookAtItsScale) {
    auto editor = open();
    HostWindow host(*editor);
    auto& face = editor->controlSurface();
    const std::function<void()> shows[] = {[&] { face.showTargetMenu(); }, [&] { face.showPresetMenu(); },
                                           [&] { editor->buildMenu(); }};
    for (size_t m = 0; m < std::size(shows); ++m) {
        SCOPED_TRACE(m);
        int heights[2] = {};
        for (int size = 0; size < 2; ++size) {
            editor->setSize(size == 0 ? 1040 : 1664, size == 0 ? 640 : 1024);
            SCOPED_TRACE(editor->getWidth());
            shows[m]();
            // Waits up to 50 pumps of 20 ms for a menu to open, and later for it to close, so each
            // pass starts with no menu open.
            for (int wait = 0; wait < 50 && openMenus().empty(); ++wait) kittest::pumpMessages(20);
            const auto menus = openMenus();
            ASSERT_EQ(menus.size(), 1u);
            EXPECT_EQ(&menus[0]->getLookAndFeel(), &editor->getLookAndFeel());
            EXPECT_NE(dynamic_cast<fathom7::glass::GlassLookAndFeel*>(&menus[0]->getLookAndFeel()), nullptr);
            heights[size] = menus[0]->getHeight();
            juce::PopupMenu::dismissAllActiveMenus();
            for (int wait = 0; wait < 50 && !openMenus().empty(); ++wait) kittest::pumpMessages(20);
        }
        // 1664 / 1040 is 1.6, so a menu scaled with the editor should be about 1.6 times as tall.
        EXPECT_NEAR(static_cast<float>(heights[1]) / static_cast<float>(heights[0]), 1.6f, 0.12f);
    }
}
