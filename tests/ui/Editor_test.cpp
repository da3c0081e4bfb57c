#include "kit/KitTestSupport.h"
#include "kit/SharedSettingsFile.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "updates/Checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using Editor = SheerstoneAudioProcessorEditor;
using Listen = SheerstoneAudioProcessor::Listen;

namespace {

struct EditorWindow : ::testing::Test {
    std::unique_ptr<SheerstoneAudioProcessor> processor = std::make_unique<SheerstoneAudioProcessor>();

    void SetUp() override
    {
        processor->setPlayConfigDetails (2, 2, 48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
    }
    void TearDown() override { processor->releaseResources(); }

    std::unique_ptr<Editor> open()
    {
        return std::unique_ptr<Editor> (dynamic_cast<Editor*> (processor->createEditor()));
    }
    float listen() const { return processor->state().getRawParameterValue ("listen")->load(); }
};

}  // namespace

TEST (EditorSnap, HostResizesLandOnTheFiveSizes)
{
    struct Case {
        int proposed;
        int width, height;
    };
    const Case cases[] = {
        { 900, 780, 480 },   // nearer 780 than 1040
        { 910, 1040, 640 },  // halfway: the larger { 1430, 1300, 800 }, { 1700, 1664, 1024 },
        { 500, 780, 480 },  { 1560, 1560, 960 }, { 1612, 1560, 960 }, { 20000, 1664, 1024 },
    };
    Editor::SnapConstrainer snap;
    for (const auto& c : cases) {
        SCOPED_TRACE (c.proposed);
        juce::Rectangle<int> bounds (10, 20, c.proposed, 333);
        snap.checkBounds (bounds, {}, {}, false, false, false, false);
        EXPECT_EQ (bounds, juce::Rectangle<int> (10, 20, c.width, c.height));
    }
}

TEST_F (EditorWindow, OpensFromTheProcessorAtItsInitialSizeAndDraws)
{
    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1040);
    EXPECT_EQ (editor->getHeight(), 640);
    juce::Image image (juce::Image::ARGB, 1040, 640, true);
    {
        juce::Graphics g (image);
        editor->renderInto (g, 1.0f);
    }
    // The static layer is there: the header rail is not the empty image.
    EXPECT_NE (image.getPixelAt (500, 30).getARGB(), 0u);
    EXPECT_EQ (processor->meterFeed().readersAttached(), 1);
    editor.reset();
    EXPECT_EQ (processor->meterFeed().readersAttached(), 0);
}

TEST_F (EditorWindow, UndoAndRedoShortcutsKeepTheListenMode)
{
    auto editor = open();
    auto* style = processor->state().getParameter ("style");
    processor->undo().beginNewTransaction ("Style");
    style->setValueNotifyingHost (style->convertTo0to1 (0.0f));
    processor->state().copyState();
    processor->setListen (Listen::Delta);

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (style->convertFrom0to1 (style->getValue()), 1.0f);
    EXPECT_EQ (listen(), 2.0f);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('Z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (style->convertFrom0to1 (style->getValue()), 0.0f);
    EXPECT_EQ (listen(), 2.0f);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('k', juce::ModifierKeys::commandModifier, 0)));

    // Escape closes the advanced panel and is not handled when it is closed.
    editor->controlSurface().setAdvancedOpen (true);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (editor->controlSurface().advancedOpen());
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
}

TEST_F (EditorWindow, ClosingTheLastEditorReturnsCodecAndDeltaToNormal)
{
    auto first = open();
    auto second = open();
    processor->setListen (Listen::Codec);
    second.reset();
    EXPECT_EQ (listen(), 3.0f);   // one editor is still open
    first.reset();
    EXPECT_EQ (listen(), 0.0f);
}

TEST_F (EditorWindow, TheFrameClockDrawsAtMostEightyFramesPerSecond)
{
    auto editor = open();
    juce::Image image (juce::Image::ARGB, 1040, 640, true);
    {
        juce::Graphics g (image);
        editor->renderInto (g, 1.0f);
    }
    struct Case {
        double callsPerSecond;
        bool reduced;
        double low, high;
    };
    const Case cases[] = { { 120.0, false, 59.0, 61.0 }, { 1000.0, false, 76.0, 80.5 }, { 1000.0, true, 30.0, 34.0 } };
    for (const auto& c : cases) {
        editor->setReducedEffects (c.reduced);
        const long long before = editor->framesDrawn();
        const double start = 100.0 + static_cast<double> (before);
        for (int i = 0; i < static_cast<int> (c.callsPerSecond); ++i)
            editor->frame (start + i / c.callsPerSecond);
        const auto drawn = static_cast<double> (editor->framesDrawn() - before);
        EXPECT_GE (drawn, c.low) << c.callsPerSecond;
        EXPECT_LE (drawn, c.high) << c.callsPerSecond;
    }
}

TEST_F (EditorWindow, AtRestAFrameComposesAndRepaintsNothing)
{
    // Music with heavy limiting, then the transport stops: once the meters have fallen back,
    // the frame clock keeps ticking but has nothing to compose and nothing to repaint.
    processor->state().getParameter ("drive")->setValueNotifyingHost (
        processor->state().getParameter ("drive")->convertTo0to1 (12.0f));
    for (const int width : { 1040, 1664 }) {
        SCOPED_TRACE (width);
        auto editor = open();
        editor->setSize (width, width * 640 / 1040);
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        {
            juce::Graphics g (image);
            editor->renderInto (g, 1.0f);
        }
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        double now = 10.0;
        long long sample = 0;
        for (int block = 0; block < 200; ++block) {   // about two seconds, a frame every block
            for (int s = 0; s < 512; ++s, ++sample)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, s, 0.9f * std::sin (0.03f * static_cast<float> (sample)));
            processor->processBlock (buffer, midi);
            editor->frame (now += 512.0 / 48000.0);
        }
        for (int f = 0; f < 60 * 8; ++f)   // the meters fall and the reduction hold lets go
            editor->frame (now += 1.0 / 60.0);
        const long long composes = editor->displayComposes(), repaints = editor->repaintRequests();
        const long long frames = editor->framesDrawn();
        for (int f = 0; f < 60 * 3; ++f)
            editor->frame (now += 1.0 / 60.0);
        EXPECT_EQ (editor->framesDrawn() - frames, 180) << "the clock keeps running";
        EXPECT_EQ (editor->displayComposes() - composes, 0);
        EXPECT_EQ (editor->repaintRequests() - repaints, 0);
    }
}

TEST_F (EditorWindow, ASampleRateChangeClearsTheDisplayOnTheNextFrame)
{
    auto editor = open();
    juce::Image image (juce::Image::ARGB, 1040, 640, true);
    {
        juce::Graphics g (image);
        editor->renderInto (g, 1.0f);
    }
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 40; ++i) {
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 512; ++s)
                buffer.setSample (ch, s, 0.5f * std::sin (0.05f * static_cast<float> (s + 512 * i)));
        processor->processBlock (buffer, midi);
    }
    editor->frame (1.0);
    EXPECT_GT (editor->display().newest, 50);
    processor->prepareToPlay (96000.0, 512);
    editor->frame (1.1);
    EXPECT_LT (editor->display().newest, 0);
}

TEST_F (EditorWindow, NoTooltipWindowWhenTooltipsAreSwitchedOff)
{
    juce::SharedResourcePointer<fathom7::ui::detail::SharedSettingsFile> settings;
    auto* user = settings->getUserSettings();
    ASSERT_NE (user, nullptr);
    user->setValue ("showTooltips", false);
    {
        auto editor = open();
        EXPECT_EQ (editor->tooltipHost().getWindow(), nullptr);
    }
    user->setValue ("showTooltips", true);
    auto editor = open();
    EXPECT_NE (editor->tooltipHost().getWindow(), nullptr);
}

namespace {

// The menu's items by text (sub-menus included), with their tick and action.
const juce::PopupMenu::Item* findItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();
    return nullptr;
}

}  // namespace

TEST_F (EditorWindow, TheOptionsMenuShowsAndChangesWhatItSays)
{
    auto editor = open();
    auto menu = editor->createMenu();
    for (const char* size : { "75 %", "100 %", "125 %", "150 %", "160 %" })
        ASSERT_NE (findItem (menu, size), nullptr) << size;
    EXPECT_TRUE (findItem (menu, "100 %")->isTicked);
    const auto* version = findItem (menu, "Sheerstone Limiter 1.0.5  (engine 0.0.15)");
    ASSERT_NE (version, nullptr);
    EXPECT_FALSE (version->isEnabled);

    findItem (menu, "125 %")->action();
    EXPECT_EQ (editor->getWidth(), 1300);
    EXPECT_EQ (editor->getHeight(), 800);
    editor->setSize (1100, 677);   // a host that bypasses the constrainer
    menu = editor->createMenu();
    for (const char* size : { "75 %", "100 %", "125 %", "150 %", "160 %" })
        EXPECT_FALSE (findItem (menu, size)->isTicked) << size;

    // Reduced effects twice returns to 80 frames per second.
    findItem (menu, "Reduce visual effects (30 fps)")->action();
    EXPECT_TRUE (editor->reducedEffects());
    menu = editor->createMenu();
    EXPECT_TRUE (findItem (menu, "Reduce visual effects (30 fps)")->isTicked);
    findItem (menu, "Reduce visual effects (30 fps)")->action();
    EXPECT_FALSE (editor->reducedEffects());

    // The update-check switch is stored where every instance reads it.
    EXPECT_TRUE (findItem (menu, "Check for updates")->isTicked);
    findItem (menu, "Check for updates")->action();
    auto other = open();
    EXPECT_FALSE (findItem (other->createMenu(), "Check for updates")->isTicked);
    findItem (other->createMenu(), "Check for updates")->action();
    EXPECT_TRUE (findItem (editor->createMenu(), "Check for updates")->isTicked);
}

TEST_F (EditorWindow, AKnownNewerVersionHeadsTheOptionsMenuUntilDismissed)
{
    juce::SharedResourcePointer<kalmor::updates::Checker> checker;
    checker->setFetchOverride ([] (const juce::URL&, bool& ok) {
        ok = true;
        return juce::String (R"({"latest":"9.0.0","page":"https://kalmor.audio/sheerstone",)"
                             R"("download":{"linux":"https://kalmor.audio/dl/sheerstone-9.0.0.tar.gz"}})");
    });
    unsetenv ("KALMOR_NO_UPDATE_CHECK");
    auto editor = open();
    checker->checkIfDue();
    ASSERT_TRUE (checker->waitUntilIdle (5000));
    kittest::pumpMessages (100);
    setenv ("KALMOR_NO_UPDATE_CHECK", "1", 1);

    EXPECT_TRUE (editor->controlSurface().updateNotice);
    auto menu = editor->createMenu();
    ASSERT_NE (findItem (menu, "Sheerstone Limiter 9.0.0 is available"), nullptr);
    const auto* download = findItem (menu, "Download: https://kalmor.audio/dl/sheerstone-9.0.0.tar.gz");
    ASSERT_NE (download, nullptr);
    EXPECT_FALSE (download->isEnabled);   // shown, never fetched
    findItem (menu, "Hide this notice")->action();
    EXPECT_FALSE (editor->controlSurface().updateNotice);
    EXPECT_EQ (findItem (editor->createMenu(), "Sheerstone Limiter 9.0.0 is available"), nullptr);
}

// A host may delete the editor while one of its menus is still open (JUCE's LV2 wrapper
// does): whatever the user then picks must not reach the deleted editor. Run under
// AddressSanitizer by the test command, where such a read fails the run.
TEST_F (EditorWindow, EveryOptionsMenuItemIsSafeOnceItsEditorIsGone)
{
    auto editor = open();
    const auto menu = editor->createMenu();
    editor.reset();
    int actions = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();) {
        SCOPED_TRACE (it.getItem().text);
        if (it.getItem().action != nullptr) {
            it.getItem().action();
            ++actions;
        }
    }
    EXPECT_GE (actions, 9);
    // Picking "Check for updates" switched the shared setting off: back to the default.
    juce::SharedResourcePointer<fathom7::ui::detail::SharedSettingsFile> settings;
    settings->getUserSettings()->setValue (kalmor::updates::kCheckForUpdatesKey, true);
}
