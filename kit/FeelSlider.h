#pragma once
// A juce::Slider that feels like a hardware control and reports its gestures to the host the
// way automation expects: fine dragging, snapping to a grid and one detent, wheel and arrow
// steps on a grid grouped into one host gesture, a modifier-click reset as one complete
// gesture, and host-dependent modifier keys. Every operation survives the slider being
// deleted by `beforeGesture` or by a value listener.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace fathom7::ui {

// Wheel deltas to whole steps: notched wheels give at least one step per notch, smooth
// (trackpad) deltas are accumulated, and a pause or a change of direction starts afresh.
struct WheelStepper {
    float accumulator = 0.0f;
    juce::int64 lastTime = 0;  // milliseconds of the event time

    int step(const juce::MouseWheelDetails& wheel, juce::Time time);
};

// True in Avid Pro Tools, whose users expect Command for fine and Option for reset.
bool hostModifiers();

struct HostModifierKeys {
    int fine;   // juce::ModifierKeys flags held for fine dragging
    int reset;  // the exact keyboard flags of a reset click
};

HostModifierKeys hostModifierKeys(bool proTools);

class FeelSlider : public juce::Slider, private juce::Timer {
public:
    FeelSlider();
    ~FeelSlider() override;

    // Called before any gesture begins; it may delete the slider.
    std::function<void()> beforeGesture;
    int stepMode = 0;  // grid of wheel/key steps: 0 proportional, 1 linear, 2 logarithmic
    double coarseStep = 0.05;
    double fineStep = 0.01;
    double stepOrigin = 0.0;  // origin (linear) or base (logarithmic) of the grid
    double fineDragFactor = 0.1;
    double snapStep = 0.0;  // drag snap grid in value units; 0 or less = none
    double snapTolerance = 0.15;
    double detentValue = 0.0;
    double detentRange = 0.0;  // 0 or less = no detent; acts only with a snap grid

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void startedDragging() override;
    double snapValue(double attemptedValue, DragMode) override;

    // May a new gesture start: ends an open step gesture when asked, runs `beforeGesture`,
    // and answers false when the slider is disabled or was deleted.
    bool prepareGesture(bool endStepGesture);

    // Moves the value by whole grid steps (negative = down) inside a step gesture that
    // ends `gestureIdleMs` after the last step.
    void applyGridSteps(int steps, bool fine);

private:
    class DragNotice;
    class PreparedGestureCall;

    void timerCallback() override;
    void endStepGesture();
    void resetToDoubleClickValue();
    double gridStepped(double value, int steps, double step);

    WheelStepper wheelStepper;
    juce::Point<float> virtualPos;
    juce::Point<float> lastMousePos;
    bool fineActive = false;
    std::unique_ptr<DragNotice> stepGesture;
    bool openingGesture = false;
    bool preparing = false;
    bool inGestureCall = false;
    juce::uint32 lastStepTime = 0;
    juce::uint32 gestureIdleMs = 400;
    juce::int64 lastWheelEventTime = 0;
};

}  // namespace fathom7::ui
