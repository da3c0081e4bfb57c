// The factory presets, A/B slots and the undo steps they make.
#include "plugin/FactoryPresets.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "tests/plugin/JuceRuntime.h"
#include "tests/plugin/ProcessorHarness.h"

using namespace sheerstone;

// Every entry shares the −1 ceiling, the converter curve and containment, and the set of names
// must reach fifteen, so a duplicated name shows as a smaller count. Entry 7 is the one the
// processor tests below load.
TEST(FactoryPresets, TableHoldsFifteenDistinctPresetsAtTheSameCeilingAndCurve) {
    std::set<std::string> names;
    for (const auto& p : presets::kFactory) {
        names.insert(std::string(p.name));
        EXPECT_FLOAT_EQ(p.ceiling, -1.0f) << p.name;
        EXPECT_TRUE(p.converter) << p.name;
        EXPECT_TRUE(p.contain) << p.name;
    }
    EXPECT_EQ(names.size(), 15u);
    const auto& edm = presets::kFactory[7];
    EXPECT_EQ(edm.name, "EDM master -6");
    EXPECT_EQ(edm.style, 2);
    EXPECT_FLOAT_EQ(edm.release, 45.0f);
    EXPECT_FLOAT_EQ(edm.punch, 55.0f);
    EXPECT_FLOAT_EQ(edm.target, -6.0f);
    EXPECT_EQ(presets::kFactory[14].name, "Spoken word -16");
    EXPECT_FLOAT_EQ(presets::kFactory[14].link, 100.0f);
}

// Indices above the table and negative ones both land on the last entry, 14. find matches names
// without regard to case or surrounding spaces and also accepts a decimal index from 0 to 14;
// anything else, including a partial name, an empty string or a number with trailing letters,
// gives −1.
TEST(FactoryPresets, IndicesClampAndNamesOrNumbersResolve) {
    const struct { int index, expected; } clamps[] = {{0, 0}, {7, 7}, {14, 14}, {15, 14}, {1000, 14}, {-1, 14}};
    for (const auto& c : clamps) EXPECT_EQ(presets::clampIndex(c.index), c.expected) << c.index;

    const struct {
        const char* text;
        int expected;
    } lookups[] = {{"Club master -8", 0},
                   {"edm MASTER -5", 8},
                   {" Spoken word -16 ", 14},
                   {"7", 7},
                   {"14", 14},
                   {"15", -1},
                   {"EDM", -1},
                   {"", -1},
                   {"-1", -1},
                   {"3x", -1}};
    for (const auto& l : lookups) EXPECT_EQ(presets::find(l.text), l.expected) << l.text;
}

// Sets only the controls a preset carries; converter maps to curve 1 and smooth to 0, while drive,
// live and the margin switch stay at their defaults.
ControlValues valuesOf(const presets::Preset& p) {
    ControlValues v;
    v.style = p.style;
    v.ceiling = p.ceiling;
    v.release = p.release;
    v.attack = p.attack;
    v.punch = p.punch;
    v.link = p.link;
    v.curve = p.converter ? 1.0 : 0.0;
    v.contain = p.contain;
    return v;
}

// modifiedFrom ignores drive, quality and the margin switch, and tolerates small attack drift: a
// 0.004 ms change still matches, a change to 0.31 does not.
TEST(FactoryPresets, OnlyTheControlsAPresetSetsCountAsModified) {
    const auto& hiphop = presets::at(3);
    struct Case {
        const char* what;
        void (*edit)(ControlValues&);
        bool modified;
    };
    const Case cases[] = {
        {"untouched", [](ControlValues&) {}, false},
        {"drive", [](ControlValues& v) { v.drive = 12.0; }, false},
        {"margin and quality",
         [](ControlValues& v) {
             v.codecMarginAuto = true;
             v.live = true;
         },
         false},
        {"attack below the tolerance", [](ControlValues& v) { v.attack += 0.004; }, false},
        {"attack 0.3 to 0.31", [](ControlValues& v) { v.attack = 0.31f; }, true},
        {"curve smooth", [](ControlValues& v) { v.curve = 0.0; }, true},
        {"contain off", [](ControlValues& v) { v.contain = false; }, true},
        {"style", [](ControlValues& v) { v.style = 2.0; }, true},
        {"link", [](ControlValues& v) { v.link = 80.0; }, true},
        {"ceiling", [](ControlValues& v) { v.ceiling = -1.2; }, true},
    };
    for (const auto& c : cases) {
        ControlValues v = valuesOf(hiphop);
        c.edit(v);
        EXPECT_EQ(presets::modifiedFrom(hiphop, v), c.modified) << c.what;
    }
}
// ---------------------------------------------------------------------------------
// Through the processor

using namespace sheerstone::test;

// A load changes the preset's own controls and target, leaves drive alone and is one undo step
// named after the preset. After undoing it, the next description is the earlier release edit,
// which shows the load stayed a separate step and brought back release 80 rather than a factory
// value.
TEST(ProcessorPresets, LoadingAPresetKeepsDriveAndOneUndoTakesItBack) {
    auto p = preparedProcessor();
    edit(*p, "drive", 12.0f);
    edit(*p, "release", 80.0f);
    p->loadPreset(7);
    EXPECT_EQ(p->undo().getUndoDescription(), "Preset EDM master -6");
    EXPECT_FLOAT_EQ(valueOf(*p, "style"), 2.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "release"), 45.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "punch"), 55.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "target_kind"), 1.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "target_value"), -6.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "drive"), 12.0f);
    EXPECT_EQ(p->presetIndex(), 7);
    EXPECT_FALSE(p->presetModified());

    ASSERT_TRUE(p->undo().undo());
    EXPECT_FLOAT_EQ(valueOf(*p, "style"), 1.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "release"), 80.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "punch"), 50.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "target_value"), -8.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "drive"), 12.0f);
    EXPECT_EQ(p->presetIndex(), 0);
    EXPECT_EQ(p->undo().getUndoDescription(), "release");
}

// Wrapping comes from the caller's modulo: (0 + 14) % 15 = 14 and (14 + 1) % 15 = 0. loadPreset
// itself clamps like clampIndex, so −3 and 99 both select 14.
TEST(ProcessorPresets, PrevAndNextWrapAroundAndIndicesClamp) {
    auto p = preparedProcessor();
    p->loadPreset((p->presetIndex() + 14) % 15);
    EXPECT_EQ(p->presetIndex(), 14);
    p->loadPreset((p->presetIndex() + 1) % 15);
    EXPECT_EQ(p->presetIndex(), 0);
    p->loadPreset(-3);
    EXPECT_EQ(p->presetIndex(), 14);
    p->loadPreset(99);
    EXPECT_EQ(p->presetIndex(), 14);
}

// The flag is worked out from the current values each time rather than latched: setting attack
// back to 0.3 clears it again. Target is not among the compared controls.
TEST(ProcessorPresets, ModifiedOnlyByControlsThePresetSets) {
    auto p = preparedProcessor();
    p->loadPreset(3);
    edit(*p, "drive", 9.0f);
    edit(*p, "target_value", -12.0f);
    EXPECT_FALSE(p->presetModified());
    edit(*p, "attack", 0.31f);
    EXPECT_TRUE(p->presetModified());
    edit(*p, "attack", 0.3f);
    EXPECT_FALSE(p->presetModified());
    edit(*p, "curve", 0.0f);
    EXPECT_TRUE(p->presetModified());
}

// The first switch to B copies A without an undo step. Each later switch is one step named after
// the slot it recalls and brings back bypass and quality with the other controls, but the listen
// mode chosen while on B stays.
TEST(ProcessorSlots, FirstVisitRecordsNothingAndRecallIsOneStep) {
    auto p = preparedProcessor();
    edit(*p, "release", 70.0f);
    p->undo().clearUndoHistory();

    p->selectAB(1);  // first visit: B starts as a copy of A
    EXPECT_EQ(p->currentSlot(), 1);
    EXPECT_FALSE(p->undo().canUndo());
    EXPECT_FLOAT_EQ(valueOf(*p, "release"), 70.0f);

    edit(*p, "release", 20.0f);
    edit(*p, "bypass", 1.0f);
    edit(*p, "quality", 1.0f);
    p->setListen(Processor::Listen::Unity);
    p->selectAB(0);
    EXPECT_EQ(p->undo().getUndoDescription(), "Recall A");
    EXPECT_FLOAT_EQ(valueOf(*p, "release"), 70.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "bypass"), 0.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "quality"), 0.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "listen"), 1.0f) << "a recall never changes the listen mode";

    p->selectAB(1);
    EXPECT_EQ(p->undo().getUndoDescription(), "Recall B");
    EXPECT_FLOAT_EQ(valueOf(*p, "release"), 20.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "bypass"), 1.0f);

    ASSERT_TRUE(p->undo().undo());  // one step takes the whole recall back
    EXPECT_FLOAT_EQ(valueOf(*p, "release"), 70.0f);
    EXPECT_FLOAT_EQ(valueOf(*p, "bypass"), 0.0f);
}

// Copy writes the current slot into the other one and stays on the current slot; A's later edit to
// 90 does not reach B.
TEST(ProcessorSlots, CopyMakesTheOtherSlotEqualWithoutChangingTheSound) {
    auto p = preparedProcessor();
    edit(*p, "punch", 33.0f);
    p->copyToOtherSlot();
    EXPECT_EQ(p->currentSlot(), 0);
    EXPECT_FLOAT_EQ(valueOf(*p, "punch"), 33.0f);
    edit(*p, "punch", 90.0f);
    p->selectAB(1);
    EXPECT_FLOAT_EQ(valueOf(*p, "punch"), 33.0f);
    p->selectAB(0);
    EXPECT_FLOAT_EQ(valueOf(*p, "punch"), 90.0f);
}

namespace {

// What a plug-in wrapper forwards to its host: gestures and parameter changes.
struct HostView : juce::AudioProcessorListener {
    // Sets of parameter indices, so the test sees which parameters were touched, not how often.
    std::set<int> changed, begun, ended;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { changed.insert(index); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { begun.insert(index); }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { ended.insert(index); }
};

// Index under which the host sees the parameter with this id.
int indexOf(Processor& p, const char* id) { return p.state().getParameter(id)->getParameterIndex(); }

}  // namespace

// Each parameter a preset sets must reach the host as a change with a gesture begin and end, and
// the controls a preset leaves alone, drive among them, must raise no change at all.
TEST(ProcessorPresets, APresetLoadReachesTheHostAsGesturesOnTheParametersItSets) {
    auto p = preparedProcessor();
    edit(*p, "drive", 12.0f);
    HostView host;
    p->addListener(&host);
    p->loadPreset(7);
    p->removeListener(&host);
    for (const char* id : {"style", "release", "punch", "target_value"}) {
        EXPECT_EQ(host.changed.count(indexOf(*p, id)), 1u) << id;
        EXPECT_EQ(host.begun.count(indexOf(*p, id)), 1u) << id;
        EXPECT_EQ(host.ended.count(indexOf(*p, id)), 1u) << id;
    }
    for (const char* id : {"drive", "listen", "dither", "quality", "bypass"})
        EXPECT_EQ(host.changed.count(indexOf(*p, id)), 0u) << id;
}
