#pragma once
// The editor's side of the meter feed: turns each MeterFrame into a history entry of the
// scrolling display, keeps the meter strip's ballistics and moves the display's window so
// that it scrolls smoothly although frames arrive in bursts.
#include "plugin/MeterFeed.h"
#include "ui/Scope.h"

#include <limits>

class SheerstoneAudioProcessor;

namespace sheerstone {

// What the display shows besides the history, as the processor reports it now.
struct ScopeWatchedValues {
    int style = 1;
    float ceiling = -1.0f;
    float targetLine = std::numeric_limits<float>::quiet_NaN();
    float integratedLufs = -200.0f;
    float truePeakMax = -200.0f;
    int listenMode = 0;
    float effectiveCeiling = -1.0f;
    float codecMarginNow = 0.0f;
    bool bypassed = false;
    bool reducedEffects = false;

    static ScopeWatchedValues of(::SheerstoneAudioProcessor& processor, bool reducedEffects);
    // The loudness line the target controls draw (LUFS, or the PLR line under the
    // effective ceiling); NaN when the target kind is Off.
    static float targetLineOf(::SheerstoneAudioProcessor& processor);
};

class ScopeFeedReader {
public:
    // Stores the watched values in the scope and marks what they invalidate: a new style
    // or ceiling redraws everything, a new target line only the ground. Returns whether an
    // overlay changed.
    static bool watch(ui::Scope& scope, const ScopeWatchedValues& now) noexcept;

    // A new hop length: the display's history, scroll and meters start over.
    void clear(ui::Scope& scope) noexcept;

    // Appends one history entry per frame, oldest first.
    void ingest(ui::Scope& scope, const MeterFrame* frames, int count) noexcept;

    // Meter ballistics over `elapsedSeconds` since the last frame. Returns whether the meters
    // still move (and the display must be composed).
    bool updateMeters(ui::Scope& scope, double elapsedSeconds) noexcept;

    // Moves the window towards the newest hop. Returns whether the newest column changed.
    bool scroll(ui::Scope& scope, double elapsedSeconds) noexcept;

    // The largest reduction inside the visible window (dB), for the surface's readout.
    float visibleMaxReduction(const ui::Scope& scope) const noexcept;

private:
    long long lastSeen = -1;
    double holdSeconds = 0.0;
};

}  // namespace sheerstone
