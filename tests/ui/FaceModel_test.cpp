// The control surface on its own: parameters in a value-tree state, a model written by
// hand and actions that only record what they are asked. No processor, engine or codec.
#include "ui/Face.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using sheerstone::ui::Face;
using sheerstone::ui::FaceModel;
namespace lay = sheerstone::ui::lay;
namespace theme = sheerstone::ui::theme;

namespace {

// The parameters the face reads and sets, held as a host holds a plug-in's.
class Parameters : public juce::AudioProcessor {
public:
    // The value-tree state is built over this processor with the undo manager below. undo is
    // declared before state, so it is constructed first and already exists when state takes its
    // address.
    Parameters() : state(*this, &undo, "PARAMETERS", layout()) {}

    // Builds seventeen parameters, each at version 1 and named by its own id, and every number
    // moves in steps of 0.01 with the given skew. The defaults matter to the tests below: style
    // starts at 1, so clicking the first style key is a real change to 0. target_value starts at
    // -8, which is why a new target entry reads "-8.0".
    static juce::AudioProcessorValueTreeState::ParameterLayout layout() {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // Each helper captures the layout by reference and adds one parameter. number takes the
        // range start, end, skew and default, in that order.
        auto number = [&](const char* id, float start, float end, float skew, float value) {
            l.add(std::make_unique<juce::AudioParameterFloat>(
                juce::ParameterID{id, 1}, id, juce::NormalisableRange<float>(start, end, 0.01f, skew), value));
        };
        auto choice = [&](const char* id, juce::StringArray items, int value) {
            l.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{id, 1}, id, items, value));
        };
        auto toggle = [&](const char* id, bool value) {
            l.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{id, 1}, id, value));
        };
        choice("style", {"Clear", "Punch", "Dense"}, 1);
        number("drive", 0.0f, 30.0f, 1.0f, 0.0f);
        number("ceiling", -12.0f, 0.0f, 1.0f, -1.0f);
        number("release", 0.0f, 100.0f, 1.0f, 50.0f);
        number("attack", 0.1f, 10.0f, 0.5f, 0.3f);
        number("punch", 0.0f, 100.0f, 1.0f, 50.0f);
        number("link", 0.0f, 100.0f, 1.0f, 75.0f);
        choice("curve", {"Smooth", "Converter"}, 1);
        toggle("contain", true);
        toggle("codec_margin_auto", false);
        choice("listen", {"Normal", "Unity", "Delta", "Codec"}, 0);
        choice("target_kind", {"Off", "Integrated", "Short-term max", "PLR"}, 1);
        number("target_value", -30.0f, 30.0f, 1.0f, -8.0f);
        choice("dither", {"Off", "24-bit", "16-bit"}, 0);
        toggle("noise_shaping", false);
        choice("quality", {"Master", "Live"}, 0);
        toggle("bypass", false);
        return l;
    }

    // Takes a value in the parameter's own units, not a normalised one, and the parameter's range
    // converts it. So set("codec_margin_auto", 1.0f) stores true, and setValueNotifyingHost tells
    // the state's listeners.
    void set(const char* id, float value) {
        auto* p = state.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    // The remaining overrides only satisfy juce::AudioProcessor: no audio is processed, no editor
    // is made and no state is saved or restored.
    const juce::String getName() const override { return "parameters"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::UndoManager undo;
    juce::AudioProcessorValueTreeState state;
};

// Writes down every action it is asked for, one word and a number each.
struct Recorder : sheerstone::ui::FaceActions {
    // Holds one entry per call, in call order. Tests clear it before each key and join it with
    // "|", so a key that asks twice or not at all fails the comparison.
    juce::StringArray asked;
    void setListen(int mode) override { asked.add("listen " + juce::String(mode)); }
    void loadPreset(int index) override { asked.add("preset " + juce::String(index)); }
    void stepPreset(int step) override { asked.add("step " + juce::String(step)); }
    void selectSlot(int slot) override { asked.add("slot " + juce::String(slot)); }
    void copyToOtherSlot() override { asked.add("copy"); }
    void toggleLearn() override { asked.add("learn"); }
    void resetMeter() override { asked.add("meter"); }
    void undo() override { asked.add("undo"); }
    void redo() override { asked.add("redo"); }
};

// Members are built in declaration order, so the face is made after the parameters and the
// recorder it refers to. Its surface is 1040 by 640 at scale 1.
struct FakeFace : ::testing::Test {
    Parameters parameters;
    Recorder actions;
    Face face{parameters.state, parameters.undo, actions};
    sheerstone::ui::Surface surface{1040, 640, 1.0f};
    std::vector<juce::Rectangle<float>> dirty;

    // The presets and the target line are set before the first placement and static drawing. One
    // frame is then drawn, so every test starts from a surface that already shows the model.
    void SetUp() override {
        // Two presets, each a name, a tag and a number. An index past the end is shown as the last
        // one, as a case below expects.
        face.model.presets = {{"Club master -8", "CLUB", -8.0f}, {"Trap master -7", "TRAP", -7.0f}};
        face.model.targetLine = -8.0f;
        face.place(1.0f);
        face.drawStatic(surface);
        frame();
    }

    // One frame as the editor draws it: the surface, then what lies over the display.
    long long frame() {
        // Returns how many items this frame drew, as the difference in the face's running counter.
        // dirty is cleared first, so it holds only this frame's rectangles.
        const long long before = face.itemDraws;
        dirty.clear();
        face.update(surface, dirty);
        // The overlay covers the whole work area, so whatever lies over the display is drawn in
        // every frame too.
        face.overlay(surface, surface.work.getBounds());
        return face.itemDraws - before;
    }

    juce::String shown(const char* id) const {
        const auto found = face.texts.find(id);
        // A missing text id yields "(nothing)", so a wrong id shows up in the failure message as a
        // value.
        return found != face.texts.end() ? found->second.text : juce::String("(nothing)");
    }
};

// The separator the codec captions put between the bit rate and the delay or state, spaces
// included.
const juce::String kMiddleDot = juce::String::fromUTF8(" \xC2\xB7 ");

}  // namespace

// Each key's click handler is called directly and must ask for exactly the recorded action. The
// listen keys are consecutive, so listen0 + 3 is the fourth mode. The notice key asks to return to
// listen mode 0.
TEST_F(FakeFace, EachKeyAsksForItsAction) {
    struct Case {
        int key;
        const char* asked;
    };
    const Case cases[] = {
        {lay::key::listen0, "listen 0"}, {lay::key::listen0 + 3, "listen 3"},
        {lay::key::prev, "step -1"},     {lay::key::next, "step 1"},
        {lay::key::slotA, "slot 0"},     {lay::key::slotB, "slot 1"},
        {lay::key::copy, "copy"},        {lay::key::learn, "learn"},
        {lay::key::loudness, "meter"},   {lay::key::undo, "undo"},
        {lay::key::redo, "redo"},        {lay::key::notice, "listen 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(lay::kKeys[static_cast<size_t>(c.key)].name);
        actions.asked.clear();
        face.keys[static_cast<size_t>(c.key)]->onClick();
        EXPECT_EQ(actions.asked.joinIntoString("|"), c.asked);
    }
    // A key that sets a parameter sets it itself, as one undo step, and asks for nothing.
    actions.asked.clear();
    // The first style key writes style = 0 itself, changing it from the default 1. It leaves one
    // undo step named "Style" and records no action.
    face.keys[lay::key::style0]->onClick();
    EXPECT_EQ(parameters.state.getRawParameterValue("style")->load(), 0.0f);
    EXPECT_EQ(parameters.undo.getUndoDescription(), "Style");
    EXPECT_TRUE(actions.asked.isEmpty());
}

// Each case starts from the same model and a drawn frame, changes one thing and draws again. With
// integrated at -9.3 and the fixture's line at -8, the distance reads "1.3 under". Moving the line
// to -10 makes it "0.7 over".
TEST_F(FakeFace, ReadoutsAndCaptionsShowTheModel) {
    struct Case {
        const char* what;
        std::function<void(FaceModel&)> set;
        const char* id;
        juce::String expected;
    };
    // Negative numbers are shown with theme::minus rather than a hyphen.
    const juce::String m = theme::minus;
    // NaN stands for "no integrated value yet", and the readout then shows the dash.
    const float none = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"integrated", [](FaceModel& f) { f.integratedLufs = -9.3f; }, "num.integrated.value", m + "9.3"},
        {"distance to the line", [](FaceModel& f) { f.integratedLufs = -9.3f; }, "num.integrated.delta", "1.3 under"},
        {"a new line",
         [](FaceModel& f) {
             f.integratedLufs = -9.3f;
             f.targetLine = -10.0f;
         },
         "num.integrated.delta", "0.7 over"},
        {"no integrated yet", [none](FaceModel& f) { f.integratedLufs = none; }, "num.integrated.value",
         juce::String::charToString(static_cast<juce::juce_wchar>(0x2013))},
        {"range", [](FaceModel& f) { f.loudnessRangeLu = 6.4f; }, "num.row2.value", "6.4 LU"},
        {"short-term", [](FaceModel& f) { f.shortTermLufs = -12.5f; }, "num.row0.value", m + "12.5"},
        {"true peak", [](FaceModel& f) { f.trueMaxDb = -1.2f; }, "num.tp.value", m + "1.2"},
        {"reduction in view", [](FaceModel& f) { f.visibleMaxReductionDb = 3.5f; }, "num.gr.value", m + "3.5"},
        {"reduction now", [](FaceModel& f) { f.reductionMeterDb = 1.5f; }, "num.gr.note", "now " + m + "1.5"},
        {"learn caption",
         [](FaceModel& f) {
             f.learnState = 1;
             f.learnCaption = "window 2";
         },
         "num.target.caption", "window 2"},
        {"preset",
         [](FaceModel& f) {
             f.presetIndex = 1;
             f.presetModified = true;
         },
         "hdr.preset.name", "Trap master " + m + "7 *"},
        {"preset tag",
         [](FaceModel& f) {
             f.presetIndex = 1;
             f.targetLine = -7.0f;
         },
         "hdr.preset.tag", "TRAP " + m + "7 / " + m + "1.0"},
        {"an index past the list", [](FaceModel& f) { f.presetIndex = 9; }, "hdr.preset.name",
         "Trap master " + m + "7"},
        {"unity",
         [](FaceModel& f) {
             f.listenInForce = 1;
             f.unityGainDb = -2.34f;
         },
         "strip.listen.caption", "matched " + m + "2.3 dB"},
        {"unity at zero",
         [](FaceModel& f) {
             // -0.01 rounds to zero and is shown without a minus sign.
             f.listenInForce = 1;
             f.unityGainDb = -0.01f;
         },
         "strip.listen.caption", "matched 0.0 dB"},
        {"delta", [](FaceModel& f) { f.listenInForce = 2; }, "strip.listen.caption",
         "hearing what the limiter removes"},
        {"codec running",
         [](FaceModel& f) {
             f.listenInForce = 3;
             f.codec = FaceModel::Codec::running;
             // 256000 bit/s is shown as 256, and the 41.6 ms delay rounds to +42 ms.
             f.codecBitRate = 256000;
             f.codecDelayMs = 41.6f;
         },
         "strip.listen.caption", "AAC 256" + kMiddleDot + "+42 ms"},
        {"codec starting",
         [](FaceModel& f) {
             f.listenInForce = 3;
             f.codec = FaceModel::Codec::starting;
         },
         "strip.listen.caption", "AAC 256" + kMiddleDot + "starting"},
        {"codec late",
         [](FaceModel& f) {
             f.listenInForce = 3;
             f.codec = FaceModel::Codec::late;
         },
         "strip.listen.caption", "codec late: silent"},
        {"latency", [](FaceModel& f) { f.latencyMs = 25.8; }, "strip.latency.value", "25.8 ms"},
    };
    // Copied once, so each case can put the whole model back before making its change.
    const FaceModel start = face.model;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        face.model = start;
        frame();
        c.set(face.model);
        frame();
        EXPECT_EQ(shown(c.id), c.expected);
    }
}

// With the automatic codec margin on and the panel open, the status line names the effective
// ceiling the margin holds, -1.6 dBTP.
TEST_F(FakeFace, ThePanelNamesTheCeilingCodecMarginHolds) {
    parameters.set("codec_margin_auto", 1.0f);
    face.setAdvancedOpen(true);
    face.model.codecMarginNowDb = 0.6f;
    face.model.effectiveCeilingDb = -1.6f;
    frame();
    EXPECT_EQ(shown("panel.codec.status2"), "held at " + theme::minus + "1.6 dBTP");
}

// Every field of the model that the face draws redraws exactly the items that show it, so
// nothing stays stale and nothing is drawn for nothing.
TEST_F(FakeFace, AModelChangeRedrawsTheItemsThatShowIt) {
    struct Case {
        const char* what;
        std::function<void(FaceModel&)> set;
        long long redrawn;
    };
    const Case cases[] = {
        {"integrated", [](FaceModel& f) { f.integratedLufs = -9.0f; }, 2},
        {"target line", [](FaceModel& f) { f.targetLine = -9.0f; },
         3},  // both integrated readouts and the preset's tag
        {"momentary", [](FaceModel& f) { f.momentaryLufs = -9.0f; }, 1},
        {"true peak", [](FaceModel& f) { f.trueMaxDb = -3.0f; }, 1},
        {"reduction in view", [](FaceModel& f) { f.visibleMaxReductionDb = 2.0f; }, 1},
        {"learn state", [](FaceModel& f) { f.learnState = 1; }, 2},  // the key lights, the caption changes
        {"learn caption", [](FaceModel& f) { f.learnCaption = "listening"; }, 1},
        {"preset", [](FaceModel& f) { f.presetIndex = 1; }, 1},
        {"preset modified", [](FaceModel& f) { f.presetModified = true; }, 1},
        {"A/B slot", [](FaceModel& f) { f.abSlot = 1; }, 2},
        {"listen in force", [](FaceModel& f) { f.listenInForce = 2; }, 1},
        {"latency", [](FaceModel& f) { f.latencyMs = 8.5; }, 1},
        {"host bypass", [](FaceModel& f) { f.hostBypassed = true; }, 1},
        {"can undo", [](FaceModel& f) { f.canUndo = true; }, 1},
    };
    const FaceModel start = face.model;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        face.model = start;
        // The model is put back, two frames redraw whatever that reset changed, and a third frame
        // must draw nothing. Only then is one field changed, and the next frame must draw exactly
        // the given number of items.
        frame();
        frame();
        EXPECT_EQ(frame(), 0);
        c.set(face.model);
        EXPECT_EQ(frame(), c.redrawn);
    }
}

// The undo and redo keys are enabled exactly when the model says they can act. In these cases the
// notice key shows only for listen modes 2 and 3, and it hides while the host bypasses, even in
// mode 3.
TEST_F(FakeFace, UndoKeysAndTheNoticeFollowTheModel) {
    struct Case {
        bool canUndo, canRedo;
        int listen;
        bool hostBypassed;
        bool notice;
    };
    const Case cases[] = {
        {false, false, 0, false, false}, {true, false, 1, false, false}, {false, true, 2, false, true},
        {true, true, 3, false, true},    {true, true, 3, true, false},
    };
    for (const auto& c : cases) {
        face.model.canUndo = c.canUndo;
        face.model.canRedo = c.canRedo;
        face.model.listenInForce = c.listen;
        face.model.hostBypassed = c.hostBypassed;
        frame();
        EXPECT_EQ(face.keys[lay::key::undo]->isEnabled(), c.canUndo);
        EXPECT_EQ(face.keys[lay::key::redo]->isEnabled(), c.canRedo);
        EXPECT_EQ(face.keys[lay::key::notice]->isVisible(), c.notice) << c.listen << " " << c.hostBypassed;
    }
}

// Each menu line is the preset's name, four spaces, then its tag and signed number. Only the
// current index, 1 here, is ticked.
TEST_F(FakeFace, ThePresetMenuListsTheModelsPresetsAndTicksTheCurrentOne) {
    face.model.presetIndex = 1;
    juce::StringArray listed;
    const auto menu = face.presetMenu();
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        listed.add(it.getItem().text + (it.getItem().isTicked ? " [x]" : ""));
    EXPECT_EQ(listed.joinIntoString("|"), "Club master " + theme::minus + "8    CLUB " + theme::minus +
                                              "8|Trap master " + theme::minus + "7    TRAP " + theme::minus + "7 [x]");
}

// Indexes below zero or past the target hit open nothing and leave entryIndex at -1. The target
// hit opens with the target_value default of -8 printed as "-8.0", and it is closed again with
// endEntry(false).
TEST_F(FakeFace, OnlyAValueThatExistsOpensForTyping) {
    for (const int index : {-1, lay::kTargetHit + 1, 1000}) {
        face.startEntry(index);
        EXPECT_EQ(face.entryIndex(), -1) << index;
        EXPECT_FALSE(face.entry.isVisible()) << index;
    }
    face.startEntry(lay::kTargetHit);
    EXPECT_EQ(face.entryIndex(), lay::kTargetHit);
    EXPECT_EQ(face.entry.getText(), "-8.0");
    face.endEntry(false);
}
