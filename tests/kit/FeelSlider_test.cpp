#include "kit/FeelSlider.h"
#include "kit/KitTestSupport.h"

#include <cmath>
#include <memory>
#include <vector>

using fathom7::ui::FeelSlider;
using fathom7::ui::WheelStepper;

namespace {

using Mods = juce::ModifierKeys;
constexpr int kLeft = Mods::leftButtonModifier;

// Host gestures as the parameter attachment sees them: drag start/end and value changes.
struct GestureLog : juce::Slider::Listener {
    int starts = 0;
    int ends = 0;
    std::vector<double> values;

    void sliderValueChanged(juce::Slider* s) override { values.push_back(s->getValue()); }
    void sliderDragStarted(juce::Slider*) override {
        EXPECT_EQ(starts, ends) << "a gesture began inside another";
        ++starts;
    }
    void sliderDragEnded(juce::Slider*) override {
        ++ends;
        EXPECT_EQ(starts, ends) << "a gesture ended that never began";
    }
};

// A knob-like slider: vertical drag, 100 pixels for the whole 0..100 range.
class FeelSliderTest : public ::testing::Test {
public:
    FeelSliderTest() {
        slider->setSliderStyle(juce::Slider::RotaryVerticalDrag);
        slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        slider->setRange(0.0, 100.0, 0.0);
        slider->setMouseDragSensitivity(100);
        slider->setBounds(0, 0, 100, 100);
        slider->setValue(50.0, juce::dontSendNotification);
        slider->setDoubleClickReturnValue(true, 25.0);
        slider->addListener(&log);
    }
    ~FeelSliderTest() override {
        if (slider != nullptr) slider->removeListener(&log);
    }

    void down(float y, int mods = kLeft) { slider->mouseDown(kittest::mouseEvent(*slider, {50.0f, y}, Mods(mods))); }
    void drag(float y, int mods = kLeft) { slider->mouseDrag(kittest::mouseEvent(*slider, {50.0f, y}, Mods(mods))); }
    void up(float y) { slider->mouseUp(kittest::mouseEvent(*slider, {50.0f, y}, Mods())); }

    void wheel(juce::int64 timeMs, float deltaY, bool smooth = false, int mods = 0) {
        juce::MouseWheelDetails details{};
        details.deltaY = deltaY;
        details.isSmooth = smooth;
        slider->mouseWheelMove(kittest::mouseEvent(*slider, {50.0f, 50.0f}, Mods(mods), juce::Time(timeMs)), details);
    }

    std::unique_ptr<FeelSlider> slider = std::make_unique<FeelSlider>();
    GestureLog log;
};

}  // namespace

TEST_F(FeelSliderTest, DragIsOneGestureFromPressToRelease) {
    down(50.0f);
    drag(40.0f);
    drag(20.0f);
    EXPECT_EQ(log.starts, 1);
    EXPECT_EQ(log.ends, 0);
    up(20.0f);
    EXPECT_EQ(log.ends, 1);
    EXPECT_DOUBLE_EQ(slider->getValue(), 80.0);
}

TEST_F(FeelSliderTest, FineDragMovesAtTheFineFactorAndReleasingItContinuesWithoutAJump) {
    slider->snapStep = 1.0;  // fine drags never snap
    down(50.0f);
    drag(20.0f, kLeft | Mods::shiftModifier);
    EXPECT_NEAR(slider->getValue(), 53.0, 1e-9);
    drag(17.0f, kLeft | Mods::shiftModifier);
    EXPECT_NEAR(slider->getValue(), 53.3, 1e-4);
    drag(7.2f);                                  // modifier released: normal speed from where the value is
    EXPECT_DOUBLE_EQ(slider->getValue(), 63.0);  // 53.3 + 9.8, snapped to the grid
    up(7.2f);
    EXPECT_EQ(log.starts, 1);
    EXPECT_EQ(log.ends, 1);
}

TEST_F(FeelSliderTest, SnapAndDetentWindows) {
    struct Case {
        const char* name;
        double snapStep, snapTolerance, detentValue, detentRange;
        double in;
        juce::Slider::DragMode mode;
        double out;
    };
    constexpr auto drag = juce::Slider::absoluteDrag;
    const Case cases[] = {
        {"detent catches inside its range", 1.0, 0.15, 0.0, 0.35, 0.3, drag, 0.0},
        {"detent edge is inclusive", 1.0, 0.15, 0.0, 0.35, -0.35, drag, 0.0},
        {"grid snaps inside tolerance", 1.0, 0.15, 0.0, 0.35, 2.1, drag, 2.0},
        {"grid leaves values outside tolerance", 1.0, 0.15, 0.0, 0.35, 2.3, drag, 2.3},
        {"grid halves round away from zero", 1.0, 0.5, 0.0, 0.0, -2.5, drag, -3.0},
        {"no detent without a grid", 0.0, 0.15, 0.0, 0.35, 0.3, drag, 0.3},
        {"nothing snaps when not dragging", 1.0, 0.15, 0.0, 0.35, 0.3, juce::Slider::notDragging, 0.3},
    };
    for (const auto& c : cases) {
        slider->snapStep = c.snapStep;
        slider->snapTolerance = c.snapTolerance;
        slider->detentValue = c.detentValue;
        slider->detentRange = c.detentRange;
        EXPECT_DOUBLE_EQ(slider->snapValue(c.in, c.mode), c.out) << c.name;
    }
}

TEST_F(FeelSliderTest, DraggedValuesSnapToTheGrid) {
    slider->snapStep = 10.0;
    slider->snapTolerance = 2.5;
    down(50.0f);
    drag(48.0f);
    EXPECT_DOUBLE_EQ(slider->getValue(), 50.0);
    drag(44.0f);
    EXPECT_DOUBLE_EQ(slider->getValue(), 56.0);
    up(44.0f);
}

TEST_F(FeelSliderTest, ResetClicksAreOneCompleteGestureOnlyWithExactlyTheResetModifier) {
    struct Case {
        const char* name;
        bool doubleClick;
        int mods;
        bool resets;
    };
    const Case cases[] = {
        {"double-click", true, kLeft, true},
        {"command-click", false, kLeft | Mods::commandModifier, true},
        {"command-shift-click", false, kLeft | Mods::commandModifier | Mods::shiftModifier, false},
        {"plain click", false, kLeft, false},
    };
    for (const auto& c : cases) {
        slider->setValue(70.0, juce::dontSendNotification);
        log = {};
        const auto e = kittest::mouseEvent(*slider, {50.0f, 50.0f}, Mods(c.mods), juce::Time::getCurrentTime(),
                                           c.doubleClick ? 2 : 1);
        if (c.doubleClick)
            slider->mouseDoubleClick(e);
        else
            slider->mouseDown(e);
        if (c.resets) {
            EXPECT_DOUBLE_EQ(slider->getValue(), 25.0) << c.name;
            EXPECT_EQ(log.starts, 1) << c.name;
            EXPECT_EQ(log.ends, 1) << c.name;
        } else {
            EXPECT_NE(slider->getValue(), 25.0) << c.name;
            slider->mouseUp(kittest::mouseEvent(*slider, {50.0f, 50.0f}, Mods()));
        }
    }
}

TEST_F(FeelSliderTest, WheelBurstIsOneGestureEndingAfterTheIdleTime) {
    slider->setValue(20.0, juce::dontSendNotification);
    const auto t0 = juce::Time::currentTimeMillis();
    for (int i = 0; i < 10; ++i) wheel(t0 + 20 * i, 0.42f);
    EXPECT_EQ(log.starts, 1);
    EXPECT_EQ(log.ends, 0);
    EXPECT_EQ(log.values.size(), 10u);
    EXPECT_NEAR(slider->getValue(), 70.0, 1e-9);  // ten steps of 5 % of the travel

    kittest::pumpMessages(250);
    EXPECT_EQ(log.ends, 0) << "the gesture ended before the idle time";
    kittest::pumpMessages(350);
    EXPECT_EQ(log.ends, 1);

    wheel(t0 + 1000, -0.42f);
    EXPECT_EQ(log.starts, 2) << "a step after the idle time opens a new gesture";
    EXPECT_NEAR(slider->getValue(), 65.0, 1e-9);
}

TEST_F(FeelSliderTest, MouseDownEndsAnOpenStepGestureFirst) {
    wheel(juce::Time::currentTimeMillis(), 0.42f);
    ASSERT_EQ(log.starts, 1);
    down(50.0f);
    EXPECT_EQ(log.ends, 1);
    EXPECT_EQ(log.starts, 2);
    up(50.0f);
    EXPECT_EQ(log.ends, 2);
}

TEST_F(FeelSliderTest, SameWheelEventCountsOnce) {
    const auto t = juce::Time::currentTimeMillis();
    wheel(t, 0.42f);
    wheel(t, 0.42f);
    EXPECT_EQ(log.values.size(), 1u);
}

TEST(WheelStepper, TrackpadDeltasAccumulateIntoWholeSteps) {
    const auto at = [](juce::int64 ms) { return juce::Time(ms); };
    juce::MouseWheelDetails smooth{};
    smooth.isSmooth = true;
    smooth.deltaY = 0.05f;

    WheelStepper s;
    int steps = 0;
    for (int i = 0; i < 5; ++i) steps += s.step(smooth, at(1000 + i * 10));
    EXPECT_EQ(steps, 4);
    EXPECT_NEAR(s.accumulator, 0.01f, 1e-5f);

    smooth.deltaY = -0.05f;  // reversing discards the remainder
    EXPECT_EQ(s.step(smooth, at(1100)), 0);
    EXPECT_NEAR(s.accumulator, -0.05f, 1e-6f);

    smooth.deltaY = -0.02f;  // a pause of 501 ms discards it too
    EXPECT_EQ(s.step(smooth, at(1601)), 0);
    EXPECT_NEAR(s.accumulator, -0.02f, 1e-6f);
}

TEST(WheelStepper, NotchedWheelGivesAtLeastOneStepPerNotch) {
    struct Case {
        float deltaX, deltaY;
        bool reversed;
        int steps;
    };
    const Case cases[] = {
        {0.0f, 0.05f, false, 1},                             // a tiny notch still steps
        {0.0f, 0.42f, false, 1},   {0.0f, 1.05f, false, 3},  // 2.5 rounds away from zero
        {0.0f, -0.42f, false, -1}, {0.0f, 0.42f, true, -1},
        {0.84f, 0.1f, false, -2},  // horizontal wins when larger, right is down
        {0.0f, 0.0f, false, 0},
    };
    for (const auto& c : cases) {
        juce::MouseWheelDetails wheel{};
        wheel.deltaX = c.deltaX;
        wheel.deltaY = c.deltaY;
        wheel.isReversed = c.reversed;
        WheelStepper s;
        EXPECT_EQ(s.step(wheel, juce::Time(5000)), c.steps) << c.deltaX << ", " << c.deltaY;
    }
}

TEST_F(FeelSliderTest, GridStepsMoveToTheNextGridPointThenByWholeSteps) {
    struct Case {
        const char* name;
        int mode;
        double step, origin, from;
        int steps;
        double to;
    };
    const Case cases[] = {
        {"linear off grid up", 1, 1.0, 0.0, 3.4, 1, 4.0},
        {"linear on grid up", 1, 1.0, 0.0, 4.0005, 1, 5.0},
        {"linear off grid down", 1, 1.0, 0.0, 3.4, -1, 3.0},
        {"linear origin", 1, 2.0, 0.5, 3.0, 1, 4.5},
        {"linear clamps at the range", 1, 30.0, 0.0, 90.0, 1, 100.0},
        {"proportional", 0, 0.05, 0.0, 50.0, 3, 65.0},
        {"logarithmic octave", 2, 2.0, 1.0, 8.0, 2, 32.0},
        {"logarithmic step <= 1 does nothing", 2, 1.0, 1.0, 8.0, 2, 8.0},
    };
    for (const auto& c : cases) {
        slider->stepMode = c.mode;
        slider->coarseStep = c.step;
        slider->stepOrigin = c.origin;
        slider->setValue(c.from, juce::dontSendNotification);
        slider->applyGridSteps(c.steps, false);
        EXPECT_NEAR(slider->getValue(), c.to, 1e-9) << c.name;
    }
}

TEST_F(FeelSliderTest, ArrowKeysStepAndModifiedArrowsGoToJuce) {
    slider->stepMode = 1;
    slider->coarseStep = 1.0;
    slider->fineStep = 0.1;
    slider->setValue(10.0, juce::dontSendNotification);
    EXPECT_TRUE(slider->keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_DOUBLE_EQ(slider->getValue(), 11.0);
    EXPECT_TRUE(slider->keyPressed(juce::KeyPress(juce::KeyPress::leftKey, Mods::shiftModifier, 0)));
    EXPECT_NEAR(slider->getValue(), 10.9, 1e-9);
    slider->keyPressed(juce::KeyPress(juce::KeyPress::upKey, Mods::altModifier, 0));
    EXPECT_NEAR(slider->getValue(), 10.9, 1e-9) << "an Option-arrow is not a step";
    EXPECT_EQ(log.starts, 1) << "key steps share one gesture";
}

// Run under AddressSanitizer (scripts/test.sh): each operation must stop without touching
// the slider once `beforeGesture` has deleted it.
TEST_F(FeelSliderTest, SliderDeletedByBeforeGestureIsNotTouchedAgain) {
    struct Case {
        const char* name;
        std::function<void(FeelSliderTest&)> act;
    };
    const Case cases[] = {
        {"mouse down", [](FeelSliderTest& t) { t.down(50.0f); }},
        {"reset click", [](FeelSliderTest& t) { t.down(50.0f, kLeft | Mods::commandModifier); }},
        {"double click",
         [](FeelSliderTest& t) {
             t.slider->mouseDoubleClick(kittest::mouseEvent(*t.slider, {50.0f, 50.0f}, Mods(kLeft)));
         }},
        {"wheel", [](FeelSliderTest& t) { t.wheel(juce::Time::currentTimeMillis(), 0.42f); }},
        {"arrow key", [](FeelSliderTest& t) { t.slider->keyPressed(juce::KeyPress(juce::KeyPress::upKey)); }},
    };
    for (const auto& c : cases) {
        slider = std::make_unique<FeelSlider>();
        slider->setRange(0.0, 100.0, 0.0);
        slider->setBounds(0, 0, 100, 100);
        slider->setDoubleClickReturnValue(true, 25.0);
        log = {};
        slider->addListener(&log);
        auto* raw = slider.get();
        raw->beforeGesture = [this] { slider.reset(); };
        c.act(*this);
        EXPECT_EQ(slider, nullptr) << c.name;
        EXPECT_EQ(log.starts, 0) << c.name;
        EXPECT_TRUE(log.values.empty()) << c.name;
    }
}

// A value listener (the control surface's attachment) may delete the slider too.
TEST_F(FeelSliderTest, SliderDeletedByAValueListenerDuringAStepOrResetIsNotTouchedAgain) {
    struct Deleter : juce::Slider::Listener {
        std::unique_ptr<FeelSlider>* owner;
        void sliderValueChanged(juce::Slider*) override { owner->reset(); }
    };
    for (const bool reset : {false, true}) {
        slider = std::make_unique<FeelSlider>();
        slider->setRange(0.0, 100.0, 0.0);
        slider->setDoubleClickReturnValue(true, 25.0);
        Deleter deleter;
        deleter.owner = &slider;
        slider->addListener(&deleter);
        if (reset)
            slider->mouseDoubleClick(kittest::mouseEvent(*slider, {5.0f, 5.0f}, Mods(kLeft)));
        else
            slider->applyGridSteps(1, false);
        EXPECT_EQ(slider, nullptr);
    }
}

TEST_F(FeelSliderTest, DisabledParentBlocksSteps) {
    juce::Component parent;
    parent.addAndMakeVisible(*slider);
    parent.setEnabled(false);
    slider->applyGridSteps(1, false);
    EXPECT_FALSE(slider->keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_DOUBLE_EQ(slider->getValue(), 50.0);
    EXPECT_EQ(log.starts, 0);
    parent.removeChildComponent(slider.get());
}
