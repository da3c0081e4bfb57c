/*
 * Picks the monitoring mode that plays from the raw listen value and applies the two modes that
 * change the signal, in place on each piece of audio. processUnity keeps its gain in dB between
 * calls and glides it toward the input-minus-output loudness difference, publishing each new value
 * for the editor. prepare sets the rate and resets the glide, and leaveUnity makes the next Unity
 * piece start at its target. processDelta keeps no state.
 */
#include "plugin/ListenModes.h"

#include <algorithm>
#include <cmath>

#include "limiter/DetMath.h"

namespace sheerstone {

int ListenModes::modeInForce(float rawListen, bool renderingOffline) noexcept {
    if (renderingOffline || std::isnan(rawListen)) return kNormal;
    // A raw 1.6 rounds to 2 (Delta), -0.4 rounds to 0, and 7 clamps to 3.
    return static_cast<int>(std::clamp(std::round(static_cast<double>(rawListen)), 0.0, 3.0));
}

void ListenModes::prepare(double rate) noexcept {
    // A zero or negative rate falls back to 48 kHz, so the glide never divides by zero.
    sampleRate = rate > 0.0 ? rate : 48000.0;
    reset();
}

void ListenModes::reset() noexcept {
    gainDb = 0.0;
    unityStarted = false;
    unityGainDb.store(0.0f, std::memory_order_relaxed);
}

void ListenModes::processUnity(float* left, float* right, int n, double inputShortTerm,
                               double outputShortTerm) noexcept {
    if (n <= 0) return;
    // Unless both readings are finite and above the silence floor, the target is the current gain,
    // so the match holds.
    double target = gainDb;
    if (inputShortTerm > kUnitySilenceLufs && outputShortTerm > kUnitySilenceLufs && std::isfinite(inputShortTerm) &&
        std::isfinite(outputShortTerm))
        target = std::clamp(inputShortTerm - outputShortTerm, -kUnityLimitDb, kUnityLimitDb);
    if (!unityStarted) {
        unityStarted = true;
        gainDb = target;
    }
    // One-pole glide advanced once per piece: e^(-n / (1.5 fs)) through the engine's 2^x.
    const double keep = kalmor::limiter::exp2Det(-n / (kUnityGlideSeconds * sampleRate) / kalmor::limiter::kLn2);
    // At n = 512 and 48 kHz, keep is e^(-512/72000), about 0.9929, so each piece closes about
    // 0.71% of the gap.
    const double next = gainDb + (1.0 - keep) * (target - gainDb);
    const double g0 = kalmor::limiter::dbToGain(gainDb);
    const double g1 = kalmor::limiter::dbToGain(next);
    // A linear ramp in gain: sample i takes (i+1)/n of the step, so the last sample lands on g1
    // and the next piece starts there without a jump.
    const double slope = (g1 - g0) / n;
    for (int i = 0; i < n; ++i) {
        const double g = g0 + (i + 1) * slope;
        left[i] = static_cast<float>(left[i] * g);
        right[i] = static_cast<float>(right[i] * g);
    }
    gainDb = next;
    unityGainDb.store(static_cast<float>(next), std::memory_order_relaxed);
}

void ListenModes::processDelta(float* left, float* right, int n, const float* dryLeft, const float* dryRight,
                               int dryMask, int dryStart, float driveGain) noexcept {
    const float gain = driveGain > 0.0f ? driveGain : 1.0f;
    for (int i = 0; i < n; ++i) {
        // The AND wraps only when mask + 1 is a power of two: with mask 1023, start 1020 and i 5,
        // the index is 1025 & 1023 = 1.
        const int at = (dryStart + i) & dryMask;
        // Dividing by the drive gain takes the output back to the input's level; a drive of zero
        // or below counts as 1.
        left[i] = dryLeft[at] - left[i] / gain;
        right[i] = dryRight[at] - right[i] / gain;
    }
}

}  // namespace sheerstone
