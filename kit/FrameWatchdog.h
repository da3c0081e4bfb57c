#pragma once
// Keeps a display alive when its regular frame clock stops: some hosts stop delivering
// vertical blanks while the editor is still showing. Once no frame has been reported for
// `period` seconds, the watchdog drives frames itself, at most at its timer's rate.
#include <juce_events/juce_events.h>

#include <functional>

namespace fathom7::ui {

class FrameWatchdog : public juce::Timer {
public:
    // The clock of every time below and of `lastBeat`, in seconds.
    static double now() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

    void timerCallback() override;

    std::function<void(float)> tick;  // drives one frame; the argument is the elapsed time in ms
    std::function<bool()> showing;    // empty counts as showing
    double period = 0.25;
    int rate = 30;            // nominal frame rate, for the first driven frame
    double lastBeat = -1.0;   // written by the owner at every frame it draws
    double startTime = -1.0;  // first callback while showing; -1 = not yet
    double lastTick = -1.0;   // last driven frame; -1 = none since the last pause
    int tickCount = 0;
};

}  // namespace fathom7::ui
