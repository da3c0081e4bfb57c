/*
 * Drives the control surface against a prepared SheerstoneAudioProcessor through the same
 * FaceBinding the editor uses. The face sits in a 1040 by 640 parent put on the desktop, so
 * accessibility handlers exist. A frame copies the processor's state into the model with
 * binding->fill and then redraws. Clicks arrive as screen-reader presses, as direct mouse calls on
 * a component, or as raw events through the window's peer. After each write the message loop is
 * pumped, because posted clicks and the recording of undo steps run there.
 */
#include "ui/Face.h"
#include "kit/KitTestSupport.h"
#include "plugin/FaceBinding.h"
#include "plugin/PluginProcessor.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using sheerstone::ui::Face;
namespace lay = sheerstone::ui::lay;
namespace theme = sheerstone::ui::theme;

namespace {

// The control surface over a prepared processor, bound to it as the editor binds it, placed
// in a window-sized parent at scale 1.
struct FaceSurface : ::testing::Test {
    // The binding refers to the processor, so the processor is declared first and outlives it. The
    // face is made in SetUp, once the processor is prepared.
    std::unique_ptr<SheerstoneAudioProcessor> processor = std::make_unique<SheerstoneAudioProcessor>();
    std::unique_ptr<sheerstone::FaceBinding> binding = std::make_unique<sheerstone::FaceBinding>(*processor);
    juce::Component parent;
    std::unique_ptr<Face> face;

    void SetUp() override {
        // Accessibility handlers exist only for components in a window.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display (run under xvfb-run)";
        // Two inputs and two outputs at 48 kHz with 512-sample blocks, set before prepareToPlay.
        processor->setPlayConfigDetails(2, 2, 48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        face = std::make_unique<Face>(processor->state(), processor->undo(), *binding);
        // The face joins the parent, and the parent is sized and put on the desktop before
        // place(1.0f), so the controls are laid out inside a window. The undo history is cleared
        // last, after settle, so the writes made while building count as no step in any test.
        face->addTo(parent);
        parent.setSize(1040, 640);
        parent.addToDesktop(0);
        face->place(1.0f);
        settle();
        processor->undo().clearUndoHistory();
    }

    void TearDown() override {
        // The face goes first, while its parent and the processor it reads still exist. Then the
        // parent leaves the desktop and the processor releases its resources.
        face.reset();
        if (parent.isOnDesktop()) parent.removeFromDesktop();
        processor->releaseResources();
    }

    // A frame of the editor: the model as the processor reports it now, then the drawing.
    void update(sheerstone::ui::Surface& surface, std::vector<juce::Rectangle<float>>& dirty) {
        // The model is refilled from the processor every frame, so a meter store or a parameter
        // change shows in the next update.
        binding->fill(face->model);
        face->update(surface, dirty);
    }

    // Lets posted clicks and the value-tree state's timer (which records undo actions) run.
    static void settle() { kittest::pumpMessages(80); }

    // Returns the parameter in its own units rather than 0 to 1. setValue takes the same units and
    // settles afterwards, so the undo timer has run before the next check.
    float value(const char* id) const {
        auto* p = processor->state().getParameter(id);
        return p->convertFrom0to1(p->getValue());
    }
    void setValue(const char* id, float v) {
        auto* p = processor->state().getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(v));
        settle();
    }
    int undoSteps() const { return processor->undo().getUndoDescriptions().size(); }

    // A click as a screen reader gives it.
    void press(juce::Component& c) {
        // These ASSERTs return only from press, and gtest still marks the test failed. The press
        // action must exist and succeed before messages are pumped.
        auto* handler = c.getAccessibilityHandler();
        ASSERT_NE(handler, nullptr);
        ASSERT_TRUE(handler->getActions().invoke(juce::AccessibilityActionType::press));
        settle();
    }

    // Opens an entry, puts text in it without a notification, commits it with endEntry(true) and
    // lets the result settle.
    void type(int entry, const juce::String& text) {
        face->startEntry(entry);
        face->entry.setText(text, juce::dontSendNotification);
        face->endEntry(true);
        settle();
    }
};

}  // namespace

// At scale 0.75 the integer bounds of the first knob, the bypass key and the target's value hit
// must match these boxes exactly.
TEST_F(FaceSurface, ComponentsLandOnTheirBoxesAtThreeQuarters) {
    face->place(0.75f);
    EXPECT_EQ(face->knobs[0].knob.getBounds(), juce::Rectangle<int>(162, 410, 58, 58));
    EXPECT_EQ(face->keys[lay::key::bypass]->getBounds(), juce::Rectangle<int>(741, 4, 27, 20));
    EXPECT_EQ(face->hits[lay::kTargetHit]->getBounds(), juce::Rectangle<int>(718, 333, 33, 24));
}

// Every key is titled by its kKeys name and plays a button or toggle-button role. Every knob is a
// slider titled by its kSpecs name and has a value interface.
TEST_F(FaceSurface, EveryControlHasItsAccessibleTitleAndRole) {
    for (int i = 0; i < lay::kKeyCount; ++i) {
        auto* handler = face->keys[static_cast<size_t>(i)]->getAccessibilityHandler();
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->getTitle(), lay::kKeys[static_cast<size_t>(i)].name);
        EXPECT_TRUE(handler->getRole() == juce::AccessibilityRole::button ||
                    handler->getRole() == juce::AccessibilityRole::toggleButton);
    }
    for (size_t i = 0; i < face->knobs.size(); ++i) {
        auto* handler = face->knobs[i].knob.getAccessibilityHandler();
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->getTitle(), lay::kSpecs[i].name);
        EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::slider);
        EXPECT_NE(handler->getValueInterface(), nullptr);
    }
    EXPECT_EQ(face->hits[0]->getAccessibilityHandler()->getTitle(), "Drive value");
    EXPECT_EQ(face->hits[lay::kTargetHit]->getAccessibilityHandler()->getTitle(), "Target value");
}

// With the panel closed, the attack knob and the smooth key are hidden, and the parent's hit test
// at their centres finds other components, so a click there cannot reach them. Pressing MORE shows
// every key from firstPanelKey to lastPanelKey. The close key hides them again.
TEST_F(FaceSurface, TheClosedPanelsControlsAreHiddenFromClicks) {
    const auto attackCentre = face->knobs[lay::kAttackKnob].knob.getBounds().getCentre();
    const auto smoothCentre = face->keys[lay::key::smooth]->getBounds().getCentre();
    EXPECT_FALSE(face->knobs[lay::kAttackKnob].knob.isVisible());
    EXPECT_NE(parent.getComponentAt(attackCentre), &face->knobs[lay::kAttackKnob].knob);
    EXPECT_NE(parent.getComponentAt(smoothCentre), face->keys[lay::key::smooth].get());
    EXPECT_FALSE(face->keys[lay::key::notice]->isVisible());

    press(*face->keys[lay::key::more]);
    EXPECT_TRUE(face->advancedOpen());
    for (int k = lay::key::firstPanelKey; k <= lay::key::lastPanelKey; ++k)
        EXPECT_TRUE(face->keys[static_cast<size_t>(k)]->isVisible()) << k;
    EXPECT_TRUE(face->hits[lay::kAttackHit]->isVisible());

    press(*face->keys[lay::key::panelClose]);
    EXPECT_FALSE(face->advancedOpen());
    EXPECT_FALSE(face->keys[lay::key::smooth]->isVisible());
}

// The first update after drawStatic draws each item exactly once. Five more frames then draw
// nothing and mark nothing dirty.
TEST_F(FaceSurface, AnUnchangedItemIsNeverRedrawn) {
    sheerstone::ui::Surface surface(1040, 640, 1.0f);
    face->drawStatic(surface);
    std::vector<juce::Rectangle<float>> dirty;
    update(surface, dirty);
    EXPECT_EQ(face->itemDraws, static_cast<long long>(face->items.size()));
    for (int frame = 0; frame < 5; ++frame) {
        dirty.clear();
        update(surface, dirty);
    }
    EXPECT_EQ(face->itemDraws, static_cast<long long>(face->items.size()));
    EXPECT_TRUE(dirty.empty());

    // A new integrated loudness redraws its readout and its distance to the target, nothing else.
    processor->meterFeed().integratedLufs.store(-9.3f);
    // dirty was empty after the last frame, so the two rectangles counted next come from this
    // frame alone. Against the -8 line, -9.3 reads "1.3 under".
    update(surface, dirty);
    EXPECT_EQ(face->itemDraws, static_cast<long long>(face->items.size()) + 2);
    EXPECT_EQ(dirty.size(), 2u);
    EXPECT_EQ(face->texts.at("num.integrated.value").text, theme::minus + "9.3");
    EXPECT_EQ(face->texts.at("num.integrated.delta").text, "1.3 under");
}

// The colour follows the distance from the line. 1 LU over (-13 against -14) keeps the loudness
// colour, 4 over turns white and 4 under turns slate. The -1e9 no-value sentinel keeps the
// loudness colour.
TEST_F(FaceSurface, IntegratedReadoutColourFollowsItsDistanceFromTheLine) {
    EXPECT_EQ(face->integratedColour(-13.0f, -14.0f), theme::lufs);  // 1 LU over
    EXPECT_EQ(face->integratedColour(-10.0f, -14.0f), juce::Colours::white);
    EXPECT_EQ(face->integratedColour(-18.0f, -14.0f), theme::slate);
    EXPECT_EQ(face->integratedColour(-1.0e9f, -14.0f), theme::lufs);  // no value yet
}

// A NaN expectation means the value must not move, and each entry must be closed afterwards. In
// these cases release takes "250ms" and "250" to 0, takes "2" to about 80.1 and refuses "-1".
// Ceiling reads theme::minus, clamps -40 to -12 and refuses "abc". Drive ignores the spaces and
// the "dB".
TEST_F(FaceSurface, TypedValuesAreParsedClampedOrRefused) {
    struct Case {
        int entry;
        const char* id;
        juce::String text;
        float expected;  // NaN: unchanged
    };
    const float unchanged = std::numeric_limits<float>::quiet_NaN();
    const juce::String minus35 = theme::minus + "3.5";
    const Case cases[] = {
        {2, "release", "250ms", 0.0f},   {2, "release", "250", 0.0f},      {2, "release", "2", 80.1f},
        {2, "release", "-1", unchanged}, {1, "ceiling", minus35, -3.5f},   {1, "ceiling", "abc", unchanged},
        {1, "ceiling", "-40", -12.0f},   {0, "drive", " 12.5 dB ", 12.5f}, {5, "attack", "3", 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Release starts at 50, ceiling at -1 and the other ids at 1, so each accepted entry
        // differs from the start.
        setValue(c.id, c.id == juce::String("release") ? 50.0f : c.id == juce::String("ceiling") ? -1.0f : 1.0f);
        const float before = value(c.id);
        type(c.entry, c.text);
        EXPECT_NEAR(value(c.id), std::isnan(c.expected) ? before : c.expected, 0.051f);
        EXPECT_EQ(face->entryIndex(), -1);
    }
}

// With the kind off, a typed -40 is clamped to the -30 bottom of the target range, and the kind
// switches to 1.
TEST_F(FaceSurface, TypingATargetClampsItAndSwitchesAnOffKindOn) {
    setValue("target_kind", 0.0f);
    type(lay::kTargetHit, "-40");
    EXPECT_FLOAT_EQ(value("target_value"), -30.0f);
    EXPECT_EQ(value("target_kind"), 1.0f);

    // Opening another entry commits the open one.
    face->startEntry(lay::kTargetHit);
    face->entry.setText("-12", juce::dontSendNotification);
    // Starting entry 0 while the target entry holds "-12" commits -12 first. The drive entry
    // opened instead is then closed with endEntry(false).
    face->startEntry(0);
    EXPECT_FLOAT_EQ(value("target_value"), -12.0f);
    face->endEntry(false);
}

// Ceiling keeps two decimals for -1.25 and one for -1.2, and adds dB. Release shows seconds, with
// 50 reading 1.00 s and 0 reading 0.32 s. Link shows percent and attack shows milliseconds.
TEST_F(FaceSurface, ValueTextsReadAsTheyShould) {
    struct Case {
        int knob;
        float v;
        juce::String text;
    };
    const Case cases[] = {
        {0, 3.5f, "3.5"},
        {1, -1.25f, theme::minus + "1.25 dB"},
        {1, -1.2f, theme::minus + "1.2 dB"},
        {2, 50.0f, "1.00 s"},
        {2, 0.0f, "0.32 s"},
        {4, 75.0f, "75 %"},
        {5, 0.3f, "0.3 ms"},
    };
    for (const auto& c : cases) {
        setValue(lay::kSpecs[static_cast<size_t>(c.knob)].id, c.v);
        EXPECT_EQ(face->valueText(face->knobs[static_cast<size_t>(c.knob)]), c.text);
    }
}

TEST_F(FaceSurface, DoubleClickReturnsEachKnobToItsValue) {
    struct Case {
        int knob;
        float start;
        float expected;
    };
    // Link's default is read from the parameter rather than written out here.
    const float linkDefault = processor->state().getParameter("link")->convertFrom0to1(
        processor->state().getParameter("link")->getDefaultValue());
    const Case cases[] = {{0, 12.0f, 0.0f}, {1, -6.0f, -1.0f}, {5, 4.0f, 0.3f}, {4, 20.0f, linkDefault}};
    for (const auto& c : cases) {
        const char* id = lay::kSpecs[static_cast<size_t>(c.knob)].id;
        SCOPED_TRACE(id);
        setValue(id, c.start);
        auto& knob = face->knobs[static_cast<size_t>(c.knob)].knob;
        // The slider is set to the start value without a notification, so it shows what the
        // parameter already holds and writes nothing back.
        knob.setValue(c.start, juce::dontSendNotification);
        // The panel is opened each time, so a knob that lives in it is visible for the double
        // click.
        face->setAdvancedOpen(true);
        const auto at = knob.getLocalBounds().getCentre().toFloat();
        knob.mouseDoubleClick(kittest::mouseEvent(knob, at, {}, juce::Time::getCurrentTime(), 2));
        settle();
        EXPECT_NEAR(value(id), c.expected, 0.011f);
    }
}

// Each case opens the panel, sets the listen mode, clears the undo history and presses one key
// through accessibility, then checks the processor and the undo steps left. The listen and notice
// keys, copy, the meter reset and MORE leave no step. Previous from preset 0 reaches 14.
TEST_F(FaceSurface, EachKeyReachesTheProcessorWithTheUndoStepsItShould) {
    using Listen = SheerstoneAudioProcessor::Listen;
    struct Case {
        int key;
        std::function<bool(FaceSurface&)> reached;
        int undoSteps;
        const char* undoName;
    };
    const Case cases[] = {
        {0, [](FaceSurface& s) { return s.value("style") == 0.0f; }, 1, "Style"},
        {2, [](FaceSurface& s) { return s.value("style") == 2.0f; }, 1, "Style"},
        {lay::key::live, [](FaceSurface& s) { return s.value("quality") == 1.0f; }, 1, "Quality"},
        {lay::key::bypass, [](FaceSurface& s) { return s.value("bypass") == 1.0f; }, 1, "Bypass"},
        {lay::key::listen0 + 2, [](FaceSurface& s) { return s.value("listen") == 2.0f; }, 0, nullptr},
        {lay::key::smooth, [](FaceSurface& s) { return s.value("curve") == 0.0f; }, 1, "Curve"},
        {lay::key::dither0 + 2, [](FaceSurface& s) { return s.value("dither") == 2.0f; }, 1, "Dither"},
        {lay::key::contain, [](FaceSurface& s) { return s.value("contain") == 0.0f; }, 1, "Contain"},
        {lay::key::shaping, [](FaceSurface& s) { return s.value("noise_shaping") == 1.0f; }, 1, "Noise shaping"},
        {lay::key::codecMargin, [](FaceSurface& s) { return s.value("codec_margin_auto") == 1.0f; }, 1, "Codec margin"},
        {lay::key::targetUp, [](FaceSurface& s) { return std::abs(s.value("target_value") - -7.0f) < 1e-4f; }, 1,
         "Target"},
        {lay::key::targetDown, [](FaceSurface& s) { return std::abs(s.value("target_value") - -9.0f) < 1e-4f; }, 1,
         "Target"},
        {lay::key::next, [](FaceSurface& s) { return s.processor->presetIndex() == 1; }, 1, nullptr},
        {lay::key::prev, [](FaceSurface& s) { return s.processor->presetIndex() == 14; }, 1, nullptr},
        {lay::key::slotB, [](FaceSurface& s) { return s.processor->currentSlot() == 1 && s.value("drive") == 6.0f; }, 1,
         nullptr},
        {lay::key::copy, [](FaceSurface&) { return true; }, 0, nullptr},
        {lay::key::loudness, [](FaceSurface&) { return true; }, 0, nullptr},
        {lay::key::more, [](FaceSurface& s) { return !s.face->advancedOpen(); }, 0, nullptr},  // the panel was open
        {lay::key::notice,
         [](FaceSurface& s) { return s.processor->listenInForce() == Listen::Normal && s.value("listen") == 0.0f; }, 0,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(lay::kKeys[static_cast<size_t>(c.key)].name);
        face->setAdvancedOpen(true);
        // Only the notice case listens to Delta, so its notice key is shown, and pressing it must
        // return to Normal with listen back at 0.
        processor->setListen(c.key == lay::key::notice ? Listen::Delta : Listen::Normal);
        if (c.key == lay::key::slotB) {
            // B holds other settings than A, so recalling it changes something.
            processor->selectAB(1);
            setValue("drive", 6.0f);
            processor->selectAB(0);
        }
        settle();
        // Cleared after the setup writes have settled, so only the press is counted.
        processor->undo().clearUndoHistory();
        press(*face->keys[static_cast<size_t>(c.key)]);
        EXPECT_TRUE(c.reached(*this));
        EXPECT_EQ(undoSteps(), c.undoSteps);
        if (c.undoName != nullptr) EXPECT_EQ(processor->undo().getUndoDescription(), c.undoName);
        // Put the defaults back for the next case.
        processor->loadPreset(0);
        for (const char* id : {"style", "quality", "bypass", "curve", "dither", "contain", "noise_shaping",
                               "codec_margin_auto", "target_value", "target_kind"}) {
            auto* p = processor->state().getParameter(id);
            p->setValueNotifyingHost(p->getDefaultValue());
        }
        processor->selectAB(0);
        setValue("drive", 0.0f);
        settle();
    }
}

// Style goes to Clear (0) as one step, then listening changes to Delta. Undo brings style back to
// its default of 1 and redo returns it to 0, while listen stays at 2 throughout.
TEST_F(FaceSurface, UndoAndRedoKeysNeverChangeTheListenMode) {
    using Listen = SheerstoneAudioProcessor::Listen;
    press(*face->keys[0]);  // CLEAR
    processor->setListen(Listen::Delta);
    settle();
    press(*face->keys[lay::key::undo]);
    EXPECT_EQ(value("style"), 1.0f);
    EXPECT_EQ(value("listen"), 2.0f);
    press(*face->keys[lay::key::redo]);
    EXPECT_EQ(value("style"), 0.0f);
    EXPECT_EQ(value("listen"), 2.0f);
}

// Choosing PLR moves the -8 value to 9, choosing Integrated moves it back to -8, and Short-term
// max keeps -8. Steps are clamped at 30, so 29.5 + 1 + 1 gives 30. A step while the kind is off
// turns the kind to 1 and still applies: 30 - 0.1 = 29.9.
TEST_F(FaceSurface, TargetChoicesMoveTheValueWhereTheKindNeedsIt) {
    face->chooseTargetKind(3);  // PLR while the value is -8
    EXPECT_EQ(value("target_kind"), 3.0f);
    EXPECT_FLOAT_EQ(value("target_value"), 9.0f);
    face->chooseTargetKind(1);
    EXPECT_FLOAT_EQ(value("target_value"), -8.0f);
    face->chooseTargetKind(2);  // -8 is a fine short-term maximum already
    EXPECT_FLOAT_EQ(value("target_value"), -8.0f);

    setValue("target_value", 29.5f);
    face->stepTarget(1.0f);
    face->stepTarget(1.0f);
    EXPECT_FLOAT_EQ(value("target_value"), 30.0f);
    setValue("target_kind", 0.0f);
    face->stepTarget(-0.1f);
    EXPECT_EQ(value("target_kind"), 1.0f);
    EXPECT_FLOAT_EQ(value("target_value"), 29.9f);
}

// Two clicks in a row stay two separate steps rather than being merged, and the second returns
// bypass to 0.
TEST_F(FaceSurface, TwoBypassClicksAreTwoUndoSteps) {
    press(*face->keys[lay::key::bypass]);
    press(*face->keys[lay::key::bypass]);
    EXPECT_EQ(value("bypass"), 0.0f);
    EXPECT_EQ(processor->undo().getUndoDescriptions(), juce::StringArray({"Bypass", "Bypass"}));
}

// A press and a release on the first key write style 0 as one "Style" step, the same as an
// accessibility press.
TEST_F(FaceSurface, MouseClicksAndDragsReachTheProcessor) {
    juce::Component& clear = *face->keys[0];
    const auto at = clear.getLocalBounds().getCentre().toFloat();
    clear.mouseDown(kittest::mouseEvent(clear, at, juce::ModifierKeys::leftButtonModifier));
    clear.mouseUp(kittest::mouseEvent(clear, at, {}));
    settle();
    EXPECT_EQ(value("style"), 0.0f);
    EXPECT_EQ(processor->undo().getUndoDescriptions(), juce::StringArray({"Style"}));

    // A drag on DRIVE is one gesture and one undo step named after the knob.
    auto& drive = face->knobs[0].knob;
    const auto centre = drive.getLocalBounds().getCentre().toFloat();
    const auto start = juce::Time::getCurrentTime();
    drive.mouseDown(kittest::mouseEvent(drive, centre, juce::ModifierKeys::leftButtonModifier, start));
    // Ten moves of 6 px upward, 20 ms apart and 60 px in all, followed by a release 300 ms after
    // the press. The whole drag must leave one "Drive" step and clear the knob's dragging flag.
    for (int step = 1; step <= 10; ++step)
        drive.mouseDrag(kittest::mouseEvent(drive, centre.translated(0.0f, -6.0f * static_cast<float>(step)),
                                            juce::ModifierKeys::leftButtonModifier,
                                            start + juce::RelativeTime::milliseconds(20 * step)));
    drive.mouseUp(
        kittest::mouseEvent(drive, centre.translated(0.0f, -60.0f), {}, start + juce::RelativeTime::milliseconds(300)));
    settle();
    EXPECT_GT(value("drive"), 1.0f);
    EXPECT_EQ(processor->undo().getUndoDescriptions().joinIntoString("|"), "Drive|Style");  // newest first
    EXPECT_FALSE(face->knobs[0].dragging);
}

namespace {

// Real mouse gestures, through the window as a user's hand gives them: a press at `from`,
// moves to `to` with the button held, a release there.
void gesture(juce::Component& window, juce::Point<float> from, juce::Point<float> to) {
    window.setVisible(true);
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    static juce::int64 time = juce::Time::currentTimeMillis();
    time += 2000;  // never a double click with the gesture before
    auto send = [&](juce::Point<float> at, juce::ModifierKeys mods) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               time += 20);
    };
    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    send(from, {});
    send(from, left);
    for (int i = 1; i <= 10; ++i) send(from + (to - from) * (static_cast<float>(i) / 10.0f), left);
    send(to, {});
    send(to.translated(0.0f, 200.0f), {});  // away, so no hover stays behind
}

}  // namespace

// A click (move 0) on a knob's value hit must open that knob's entry and change nothing. A drag of
// 60 px up must raise drive, and 40 px down must lower ceiling, leaving no entry open and the knob
// not dragging.
TEST_F(FaceSurface, AValueTurnsItsKnobWhenDraggedAndOpensForTypingWhenClicked) {
    struct Case {
        int knob;
        const char* id;
        float move;  // upwards, in pixels; 0 is a click
    };
    const Case cases[] = {{0, "drive", 0.0f}, {0, "drive", 60.0f}, {1, "ceiling", 0.0f}, {1, "ceiling", -40.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.id) + " " + juce::String(c.move));
        // Both values are reset in each case, so an earlier drag does not shift the next starting
        // point.
        setValue("drive", 3.1f);
        setValue("ceiling", -1.0f);
        const float before = value(c.id);
        // DRIVE's value sits on the knob's face; CEILING's under its knob.
        const auto at = face->hits[static_cast<size_t>(c.knob)]->getBounds().getCentre().toFloat();
        // The end point is translated by -move, so a positive move goes up the screen.
        gesture(parent, at, at.translated(0.0f, -c.move));
        settle();
        if (c.move == 0.0f) {
            EXPECT_EQ(face->entryIndex(), c.knob);
            EXPECT_FLOAT_EQ(value(c.id), before);  // a click turns nothing
            face->endEntry(false);
        } else {
            EXPECT_EQ(face->entryIndex(), -1);
            EXPECT_EQ(value(c.id) > before, c.move > 0.0f) << value(c.id);
            EXPECT_NE(value(c.id), before);
            EXPECT_FALSE(face->knobs[static_cast<size_t>(c.knob)].dragging);
        }
    }
}

// A target entry holding "-20" is open when a drag starts on the ceiling knob. The entry must be
// committed, giving a target of -20, and closed, and the drag must still raise the ceiling above
// -1.
TEST_F(FaceSurface, AnOpenEntryIsTakenAsTypedBeforeAKnobTurns) {
    setValue("target_value", -8.0f);
    face->startEntry(lay::kTargetHit);
    face->entry.setText("-20", juce::dontSendNotification);
    auto& ceiling = face->knobs[1].knob;
    const auto centre = ceiling.getBounds().getCentre().toFloat();
    gesture(parent, centre, centre.translated(0.0f, -30.0f));
    settle();
    EXPECT_EQ(face->entryIndex(), -1);
    EXPECT_FLOAT_EQ(value("target_value"), -20.0f);
    EXPECT_GT(value("ceiling"), -1.0f);
}

// The -1e9 sentinel shows the dash, while 0 is a real range and reads "0.0 LU".
TEST_F(FaceSurface, TheRangeReadsADashUntilItHasAValue) {
    sheerstone::ui::Surface surface(1040, 640, 1.0f);
    face->drawStatic(surface);
    struct Case {
        float range;
        juce::String shown;
    };
    const Case cases[] = {{-1.0e9f, juce::String::charToString(static_cast<juce::juce_wchar>(0x2013))},
                          {0.0f, "0.0 LU"},
                          {6.4f, "6.4 LU"}};
    for (const auto& c : cases) {
        processor->meterFeed().loudnessRangeLu.store(c.range);
        std::vector<juce::Rectangle<float>> dirty;
        update(surface, dirty);
        EXPECT_EQ(face->texts.at("num.row2.value").text, c.shown) << c.range;
    }
}

// Hyphens inside a preset's name stay plain, while the sign of its number uses theme::minus. This
// holds on the header and at the start of a menu line, which continues after four spaces.
TEST_F(FaceSurface, PresetNamesKeepTheirHyphensAndSignTheirNumbers) {
    sheerstone::ui::Surface surface(1040, 640, 1.0f);
    face->drawStatic(surface);
    struct Case {
        int preset;
        juce::String name;
    };
    const Case cases[] = {{3, "Hip-hop master " + theme::minus + "8"}, {11, "Lo-fi master " + theme::minus + "11"}};
    for (const auto& c : cases) {
        processor->loadPreset(c.preset);
        settle();
        std::vector<juce::Rectangle<float>> dirty;
        update(surface, dirty);
        EXPECT_EQ(face->texts.at("hdr.preset.name").text, c.name);
        bool listed = false;
        const auto menu = face->presetMenu();
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            listed = listed || it.getItem().text.startsWith(c.name + "    ");
        EXPECT_TRUE(listed) << c.name;
    }
}

// At 0.75 the "max hold" note must sit where the legible size puts its right-aligned pen, not
// where the design size would. At 1.0 the two positions agree. invalidateAll makes every item
// redraw onto the new surface.
TEST_F(FaceSurface, SmallLabelsAreSetAtTheLegibleSizeAtThreeQuartersOnly) {
    namespace type = sheerstone::ui::type;
    for (const float scale : {0.75f, 1.0f}) {
        SCOPED_TRACE(scale);
        sheerstone::ui::Surface surface(static_cast<int>(1040 * scale), static_cast<int>(640 * scale), scale);
        face->drawStatic(surface);
        face->invalidateAll();
        std::vector<juce::Rectangle<float>> dirty;
        update(surface, dirty);
        // "max hold" is right-aligned: where its pen lands shows the size it was set at.
        const auto pen = type::place(type::legible(type::role::monoNote, scale), "max hold", 1024, 253,
                                     type::Align::right, type::By::ink);
        EXPECT_EQ(face->texts.at("num.tp.note").x, pen.x);
        const auto designPen =
            type::place(type::role::monoNote, "max hold", 1024, 253, type::Align::right, type::By::ink);
        EXPECT_EQ(face->texts.at("num.tp.note").x == designPen.x, scale >= 1.0f);
    }
}

// A host's automation lane and generic view read each value as the surface prints it, and
// the text a host sends back reads as the same text again.
TEST_F(FaceSurface, HostTextsAreTheTextsTheSurfaceDraws) {
    struct Case {
        const char* id;
        const char* drawn;  // the surface's text id
        float v;
    };
    const Case cases[] = {
        {"drive", "drive.value", 0.0f},
        {"drive", "drive.value", 12.25f},
        {"drive", "drive.value", 30.0f},
        {"ceiling", "ceiling.value", -1.0f},
        {"ceiling", "ceiling.value", -1.25f},
        {"ceiling", "ceiling.value", -0.04f},
        {"ceiling", "ceiling.value", -12.0f},
        {"ceiling", "ceiling.value", 0.0f},
        {"release", "release.value", 0.0f},
        {"release", "release.value", 49.8f},
        {"release", "release.value", 50.0f},
        {"release", "release.value", 100.0f},
        {"punch", "punch.value", 0.0f},
        {"punch", "punch.value", 50.4f},
        {"link", "link.value", 100.0f},
        {"attack", "panel.attack.value", 0.1f},
        {"attack", "panel.attack.value", 0.3f},
        {"attack", "panel.attack.value", 2.55f},
        {"attack", "panel.attack.value", 10.0f},
        {"target_value", "target.value.text", -8.0f},
        {"target_value", "target.value.text", -14.3f},
        {"target_value", "target.value.text", -0.04f},
        {"target_value", "target.value.text", 30.0f},
    };
    // Opened so the attack and target texts exist on the surface.
    face->setAdvancedOpen(true);
    sheerstone::ui::Surface surface(1040, 640, 1.0f);
    face->drawStatic(surface);
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.id) + " " + juce::String(c.v));
        setValue(c.id, c.v);
        std::vector<juce::Rectangle<float>> dirty;
        update(surface, dirty);
        face->overlay(surface, surface.work.getBounds());  // the advanced panel
        auto* param = processor->state().getParameter(c.id);
        const juce::String host = param->getText(param->getValue(), 64);
        EXPECT_EQ(face->texts.at(c.drawn).text, host);
        EXPECT_EQ(param->getCurrentValueAsText(), host);
        EXPECT_EQ(param->getText(param->getValueForText(host), 64), host);
    }
}
