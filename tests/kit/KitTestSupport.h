#pragma once
// What the kit's tests share: the JUCE GUI runtime for the whole program (no display is
// needed: nothing here opens a window), synthetic mouse events and a message pump for
// timers.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace juce {
// JUCE's own message pump step (defined by the platform layer, declared only privately):
// the shared code is built without modal loops, so runDispatchLoopUntil does not exist.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace kittest {

// Runs timers and posted messages for `milliseconds` of wall time.
inline void pumpMessages(int milliseconds) {
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end) {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        juce::Thread::sleep(2);
    }
}

inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods,
                                   juce::Time time = juce::Time::getCurrentTime(), int clicks = 1) {
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, time, position, time, clicks, false);
}

}  // namespace kittest
