/*
 * Turns mouse, wheel and arrow-key input into slider value changes that are wrapped in host drag
 * notifications, on top of juce::Slider. Presses and double-clicks pass through prepareGesture,
 * which may close an open step gesture and runs beforeGesture. Wheel and key steps pass through
 * applyGridSteps, which opens one DragNotice, keeps it in stepGesture, and lets the timer close it
 * once gestureIdleMs pass without a step. The flags preparing, inGestureCall and openingGesture
 * are shared by these paths so that startedDragging can tell a drag started here from one the base
 * class starts itself. Most calls that can reach a listener are followed by a SafePointer check.
 */
#include "kit/FeelSlider.h"

#include "kit/Juce7Compat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace fathom7::ui {

namespace {

// Reset clicks are matched on exactly these three modifiers after masking, so mouse-button flags
// and other bits play no part in the comparison.
constexpr int kKeyboardFlags =
    juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier;

// Anything other than a plain left press goes straight to juce::Slider without running
// beforeGesture.
bool isPlainLeftPress(const juce::ModifierKeys& mods) {
    return mods.isLeftButtonDown() && !mods.isRightButtonDown() && !compat::separateControlKeyDown(mods);
}

// The host check itself is cached by hostModifiers, so calling this per event costs only the
// struct build.
HostModifierKeys currentHostKeys() { return hostModifierKeys(hostModifiers()); }

}  // namespace

int WheelStepper::step(const juce::MouseWheelDetails& wheel, juce::Time time) {
    // The larger axis wins, with the horizontal delta negated.
    float d = std::abs(wheel.deltaX) > std::abs(wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed) d = -d;
    if (d == 0.0f) return 0;

    const auto ms = time.toMilliseconds();
    // A gap of 501 ms or more between events drops any partial step left in the accumulator.
    if (ms - lastTime >= 501) accumulator = 0.0f;
    lastTime = ms;

    if (wheel.isSmooth) {
        // A smooth delta against the sign of the leftover drops the leftover, so reversing does
        // not first have to cancel it.
        if (accumulator != 0.0f && (accumulator > 0.0f) != (d > 0.0f)) accumulator = 0.0f;
        accumulator += d;
        // Whole multiples of 0.06 are emitted and the signed remainder kept: an accumulator of
        // 0.15 gives 2 steps and leaves 0.03, while -0.05 gives 0 steps.
        const int steps = static_cast<int>(std::trunc(accumulator / 0.06f));
        accumulator -= static_cast<float>(steps) * 0.06f;
        return steps;
    }

    // Notched deltas give round(|d| / 0.42) steps, but at least one: d = 0.1 gives 1, and d = 1.0
    // gives 2 because 2.38 rounds to 2.
    const int n = std::max(1, static_cast<int>(std::round(std::abs(d) / 0.42f)));
    accumulator = 0.0f;
    return d > 0.0f ? n : -n;
}

bool hostModifiers() {
    // The function-local static runs the host check once per process.
    static const bool proTools = juce::PluginHostType().isProTools();
    return proTools;
}

HostModifierKeys hostModifierKeys(bool proTools) {
    // In that host, command is fine and alt alone resets; elsewhere, shift is fine and command
    // alone resets.
    if (proTools) return {juce::ModifierKeys::commandModifier, juce::ModifierKeys::altModifier};
    return {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::commandModifier};
}

// JUCE's drag start/end pair, whose end can be skipped when a listener deleted the slider
// in between; juce::Slider::ScopedDragNotification alone would then touch the dead slider.
class FeelSlider::DragNotice {
public:
    // Sends drag start; null when the slider was deleted while being notified.
    static std::unique_ptr<DragNotice> begin(FeelSlider& slider) {
        juce::Component::SafePointer<FeelSlider> alive(&slider);
        std::unique_ptr<DragNotice> notice(new DragNotice());
        // Constructing the notification in place inside storage sends drag start, and the
        // SafePointer then shows whether a listener deleted the slider.
        notice->scoped = new (notice->storage) juce::Slider::ScopedDragNotification(slider);
        if (alive == nullptr) {
            // Abandoning skips the destructor, so no drag end is sent to the deleted slider.
            notice->abandon();
            return nullptr;
        }
        return notice;
    }

    // Sends drag end, unless abandoned.
    ~DragNotice() {
        if (scoped != nullptr) scoped->~ScopedDragNotification();
    }

    // The notification only refers to the slider, so leaving it undestroyed frees nothing.
    void abandon() noexcept { scoped = nullptr; }

private:
    DragNotice() = default;

    // The raw aligned storage lets the destructor run only while scoped is set; a plain member
    // would always run it.
    alignas(juce::Slider::ScopedDragNotification) unsigned char storage[sizeof(juce::Slider::ScopedDragNotification)];
    juce::Slider::ScopedDragNotification* scoped = nullptr;
};

// Marks a mouse-down, double-click or step as being applied, so the drag start it sends
// is not taken for a new gesture from outside.
class FeelSlider::PreparedGestureCall {
public:
    // The previous flag is saved and restored, so nested calls leave the outer value intact; the
    // SafePointer skips the restore if the slider was deleted.
    explicit PreparedGestureCall(FeelSlider& s) : slider(&s), saved(s.inGestureCall) { s.inGestureCall = true; }
    ~PreparedGestureCall() {
        if (slider != nullptr) slider->inGestureCall = saved;
    }
    PreparedGestureCall(const PreparedGestureCall&) = delete;
    PreparedGestureCall& operator=(const PreparedGestureCall&) = delete;

private:
    juce::Component::SafePointer<FeelSlider> slider;
    bool saved;
};

FeelSlider::FeelSlider() = default;

FeelSlider::~FeelSlider() {
    // The timer is stopped first, and the gesture's drag end goes out while the slider is still
    // fully constructed.
    stopTimer();
    stepGesture.reset();
}

void FeelSlider::endStepGesture() {
    stopTimer();
    // The member is cleared before drag end goes out, so a listener that deletes the
    // slider finds no gesture left to end.
    auto ending = std::move(stepGesture);
    ending.reset();
}

bool FeelSlider::prepareGesture(bool endStep) {
    // A call made while beforeGesture or a drag end is running is refused, so a listener cannot
    // start a nested gesture.
    if (preparing) return false;
    juce::Component::SafePointer<FeelSlider> alive(this);
    preparing = true;
    if (endStep) endStepGesture();
    if (alive != nullptr && beforeGesture) {
        // A copy: the callback may delete the slider and with it this member.
        const auto callback = beforeGesture;
        callback();
    }
    // Returns before touching members if the slider was deleted; preparing then stays set only on
    // the dead object.
    if (alive == nullptr) return false;
    preparing = false;
    return isEnabled();
}

void FeelSlider::resetToDoubleClickValue() {
    const double value = getDoubleClickReturnValue();
    // Skipped for IncDecButtons and for return values outside the range, so no start/end pair is
    // sent without a change.
    if (!isDoubleClickReturnEnabled() || getSliderStyle() == IncDecButtons || value < getMinimum() ||
        value > getMaximum())
        return;
    juce::Component::SafePointer<FeelSlider> alive(this);
    // The reset gets its own drag start, and the notice sends the end when it goes out of scope,
    // so a host sees one complete gesture.
    auto notice = DragNotice::begin(*this);
    if (notice == nullptr) return;
    setValue(value, juce::sendNotificationSync);
    // If a value listener deleted the slider, the drag end is dropped instead of reaching it.
    if (alive == nullptr) notice->abandon();
}

void FeelSlider::mouseDown(const juce::MouseEvent& e) {
    if (preparing) return;
    juce::Component::SafePointer<FeelSlider> alive(this);
    if (!isPlainLeftPress(e.mods)) {
        // Even a non-plain press closes an open wheel/key gesture before the base class handles
        // it.
        endStepGesture();
        if (alive != nullptr) juce::Slider::mouseDown(e);
        return;
    }
    if (!prepareGesture(true)) return;

    PreparedGestureCall call(*this);
    const auto keys = currentHostKeys();
    // The keyboard modifiers must equal keys.reset exactly. Outside that host, command alone
    // resets, while command+shift drags with fine mode on.
    if (isDoubleClickReturnEnabled() && (e.mods.getRawFlags() & kKeyboardFlags) == keys.reset) {
        resetToDoubleClickValue();
        return;
    }
    // Real and virtual positions both start at the press point; drags then move only virtualPos by
    // scaled deltas.
    lastMousePos = virtualPos = e.position;
    fineActive = e.mods.testFlags(keys.fine);
    juce::Slider::mouseDown(e);
}

void FeelSlider::mouseDrag(const juce::MouseEvent& e) {
    fineActive = e.mods.testFlags(currentHostKeys().fine);
    const auto delta = e.position - lastMousePos;
    lastMousePos = e.position;
    // With fineDragFactor 0.1, a 20 px move shifts the virtual point 2 px. Toggling the key
    // mid-drag affects only later deltas, so the value does not jump.
    virtualPos += delta * (fineActive ? static_cast<float>(fineDragFactor) : 1.0f);
    // The base slider is handed the virtual position, so its own drag maths follows the scaled
    // path.
    if (isEnabled()) juce::Slider::mouseDrag(e.withNewPosition(virtualPos));
}

void FeelSlider::mouseUp(const juce::MouseEvent& e) {
    juce::Component::SafePointer<FeelSlider> alive(this);
    juce::Slider::mouseUp(e);
    // Cleared only if the slider survived the listeners notified by the base mouseUp.
    if (alive != nullptr) fineActive = false;
}

void FeelSlider::mouseDoubleClick(const juce::MouseEvent& e) {
    if (preparing) return;
    if (!isPlainLeftPress(e.mods)) {
        if (isEnabled()) juce::Slider::mouseDoubleClick(e);
        return;
    }
    if (!prepareGesture(true)) return;
    PreparedGestureCall call(*this);
    if (isEnabled()) resetToDoubleClickValue();
}

double FeelSlider::snapValue(double value, DragMode dragMode) {
    // No snapping outside a drag, in fine mode, or without a grid.
    if (dragMode == notDragging || fineActive || snapStep <= 0.0) return value;
    // The detent takes priority over the grid: with detentValue 0 and detentRange 0.02, a value of
    // 0.015 returns 0.
    if (detentRange > 0.0 && std::abs(value - detentValue) <= detentRange) return detentValue;
    const double g = std::round(value / snapStep) * snapStep;
    // Only values within snapTolerance of the nearest grid point snap: with a step of 1 and a
    // tolerance of 0.15, 2.1 becomes 2 but 2.3 stays.
    return std::abs(value - g) <= snapTolerance ? g : value;
}

void FeelSlider::startedDragging() {
    // Drag starts sent from this class's own prepared calls return here; only drags the base class
    // starts on its own continue.
    if (inGestureCall) return;
    juce::Component::SafePointer<FeelSlider> alive(this);
    // An open wheel/key gesture is closed before the new drag, unless it is the one applyGridSteps
    // is opening.
    if (!openingGesture) endStepGesture();
    if (alive != nullptr && beforeGesture) {
        const auto callback = beforeGesture;
        callback();
    }
}

void FeelSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    // Disabled, wheel-less and two- or three-value sliders keep the base behaviour.
    if (!isEnabled() || !isScrollWheelEnabled() || isTwoValue() || isThreeValue()) {
        juce::Slider::mouseWheelMove(e, wheel);
        return;
    }
    // One wheel event can reach several components; it counts once.
    const auto eventTime = e.eventTime.toMilliseconds();
    if (eventTime == lastWheelEventTime) return;
    lastWheelEventTime = eventTime;
    // Wheel input is ignored while a button is held or when the range is empty.
    if (e.mods.isAnyMouseButtonDown() || getMinimum() >= getMaximum()) return;

    const int steps = wheelStepper.step(wheel, e.eventTime);
    if (steps != 0) {
        juce::Component::SafePointer<FeelSlider> alive(this);
        // hideTextBox may notify listeners, so the slider's survival is checked before stepping.
        hideTextBox(false);
        if (alive != nullptr) applyGridSteps(steps, e.mods.isShiftDown());
    } else if (stepGesture != nullptr) {
        lastStepTime = juce::Time::getMillisecondCounter();
    }
}

bool FeelSlider::keyPressed(const juce::KeyPress& key) {
    if (!isEnabled()) return false;
    const auto mods = key.getModifiers();
    // Only shift, or no keyboard modifier at all, is accepted; shift selects fineStep.
    if ((mods.getRawFlags() & juce::ModifierKeys::allKeyboardModifiers & ~juce::ModifierKeys::shiftModifier) == 0) {
        const int code = key.getKeyCode();
        // Right steps up like up, and left steps down like down.
        const bool up = code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey;
        const bool down = code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey;
        if (up || down) {
            applyGridSteps(up ? 1 : -1, mods.isShiftDown());
            return true;
        }
    }
    return juce::Slider::keyPressed(key);
}

double FeelSlider::gridStepped(double v, int steps, double s) {
    const double dir = steps > 0 ? 1.0 : -1.0;
    // Off the grid, the first step lands on the next grid point in the step's direction.
    const auto next = [dir](double o) {
        // Within 0.001 of an integer counts as on the grid and moves a whole step. Going up, 2.4
        // gives 3 and 3.0005 gives 4; going down, 2.4 gives 2.
        const double u = std::round(o);
        if (std::abs(o - u) < 0.001) return u + dir;
        return dir > 0.0 ? std::ceil(o) : std::floor(o);
    };
    const double lo = getMinimum();
    const double hi = getMaximum();
    for (int i = 0; i < std::abs(steps); ++i) {
        // Mode 0 steps in proportions of slider length, so skewed ranges step evenly on screen:
        // with s = 0.05, proportion 0.5 steps up to 0.55.
        if (stepMode == 0 && s > 0.0) {
            const double k = next(valueToProportionOfLength(v) / s);
            v = proportionOfLengthToValue(std::clamp(k * s, 0.0, 1.0));
        } else if (stepMode == 1 && s > 0.0) {
            // Mode 1 example: origin 0, step 0.25 and value 1.1 step up to 1.25, then clamp to the
            // range.
            v = std::clamp(stepOrigin + next((v - stepOrigin) / s) * s, lo, hi);
        } else if (stepMode == 2 && s > 1.0) {
            // Mode 2 multiplies: with base 1, s = 2 and v = 3, log2(3) = 1.58 leads to k = 2 and a
            // result of 4. Values of 0 or less are treated as 0.000001.
            const double base = stepOrigin > 0.0 ? stepOrigin : 1.0;
            const double k = next(std::log(std::max(v, 0.000001) / base) / std::log(s));
            v = std::clamp(base * std::pow(s, k), lo, hi);
        }
    }
    // An unknown stepMode, an unusable step or steps == 0 returns v unchanged.
    return v;
}

void FeelSlider::applyGridSteps(int steps, bool fine) {
    if (preparing || !isEnabled()) return;
    // Only a gesture's first step runs beforeGesture; later steps join the open gesture.
    if (stepGesture == nullptr && !prepareGesture(false)) return;

    juce::Component::SafePointer<FeelSlider> alive(this);
    PreparedGestureCall call(*this);
    // Stamped before opening, so idle time is measured from this step.
    lastStepTime = juce::Time::getMillisecondCounter();
    if (stepGesture == nullptr) {
        openingGesture = true;
        auto notice = DragNotice::begin(*this);
        // begin returned null because a listener deleted the slider, so no member may be touched.
        if (alive == nullptr) return;
        openingGesture = false;
        stepGesture = std::move(notice);
    }
    // Checked every 60 ms, so with gestureIdleMs at 400 the gesture ends roughly 400 to 460 ms
    // after the last step.
    if (!isTimerRunning()) startTimer(60);

    setValue(gridStepped(getValue(), steps, fine ? fineStep : coarseStep), juce::sendNotificationSync);
}

void FeelSlider::timerCallback() {
    // Unsigned subtraction keeps the difference correct across a wrap of the millisecond counter.
    if (juce::Time::getMillisecondCounter() - lastStepTime >= gestureIdleMs) endStepGesture();
}

}  // namespace fathom7::ui
