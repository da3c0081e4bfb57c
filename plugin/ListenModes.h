#pragma once
// The monitoring modes that change what the user hears, never what the plug-in
// delivers: UNITY plays the output at the input's loudness, DELTA plays what the
// limiter took away. Both run on the audio thread after the engine and the word
// length stage; an offline render always plays NORMAL.

#include <atomic>

namespace sheerstone {

class ListenModes {
public:
    // Mode indices, the same as the "listen" choice.
    static constexpr int kNormal = 0;
    static constexpr int kUnity = 1;
    static constexpr int kDelta = 2;
    static constexpr int kCodec = 3;

    static constexpr double kUnityGlideSeconds = 1.5;
    static constexpr double kUnityLimitDb = 24.0;
    // Below this either loudness is silence: the match holds instead of chasing noise.
    static constexpr double kUnitySilenceLufs = -70.0;

    // The mode that plays for a raw "listen" value: rounded, clamped to the list,
    // and Normal whenever the host renders offline.
    static int modeInForce(float rawListen, bool renderingOffline) noexcept;

    void prepare(double sampleRate) noexcept;
    // Matched gain back to 0 dB; the next Unity piece starts at its target.
    void reset() noexcept;

    // Unity on one piece in place. inputShortTerm is the input's short-term loudness
    // (before drive), outputShortTerm the engine output's; missing values count as
    // silence.
    void processUnity(float* left, float* right, int n, double inputShortTerm, double outputShortTerm) noexcept;
    // Any piece in another mode: the next Unity entry starts at its target again.
    void leaveUnity() noexcept { unityStarted = false; }

    // Delta on one piece in place: the dry input aligned with the output (read from a
    // ring of mask + 1 samples starting at dryStart) minus the output brought back
    // to the input's level.
    static void processDelta(float* left, float* right, int n, const float* dryLeft, const float* dryRight, int dryMask,
                             int dryStart, float driveGain) noexcept;

    double unityGainNowDb() const noexcept { return gainDb; }
    bool unityRunning() const noexcept { return unityStarted; }

    // The matched gain for the editor's caption.
    std::atomic<float> unityGainDb{0.0f};

private:
    double sampleRate = 48000.0;
    double gainDb = 0.0;
    bool unityStarted = false;
};

}  // namespace sheerstone
