/*
 * Each timer tick either resets when hidden, waits until no beat has arrived for period seconds
 * since start, or drives one frame through tick. The frame gets the elapsed milliseconds clamped
 * to 0–100, or 1000/rate for the first frame.
 */
#include "kit/FrameWatchdog.h"

#include <algorithm>

namespace fathom7::ui {

void FrameWatchdog::timerCallback() {
    if (showing && !showing()) {
        startTime = -1.0;
        lastTick = -1.0;
        return;
    }
    const double t = now();
    if (startTime < 0.0) startTime = t;
    if (t - std::max(lastBeat, startTime) < period) {
        lastTick = -1.0;
        return;
    }
    const float elapsedMs = lastTick >= 0.0 ? static_cast<float>(std::clamp((t - lastTick) * 1000.0, 0.0, 100.0))
                                            : 1000.0f / static_cast<float>(std::max(1, rate));
    lastTick = t;
    ++tickCount;
    if (tick) tick(elapsedMs);
}

}  // namespace fathom7::ui
