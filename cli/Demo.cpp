#include "cli/Demo.h"

#include <cmath>
#include <cstdint>

namespace sheerstone::cli {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kBeatSeconds = 0.5;  // 120 BPM
constexpr int kBars = 4;
// The mix arrives as an unmastered mix would: around -16 LUFS with peaks well under
// full scale, so the demo shows the limiter (and Learn) doing the mastering.
constexpr double kMixGain = 0.4;

// Bass and chord tones (Hz) per bar: A minor, F, C, G over a pedal A in the bass,
// so that every bar carries about the same loudness.
constexpr double kBassRoots[kBars] = {55.0, 55.0, 55.0, 55.0};
constexpr double kChords[kBars][3] = {
    {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 261.63, 329.63}, {196.0, 246.94, 293.66}};

// A fixed-seed generator: the demo is the same on every run and every platform.
struct Noise {
    std::uint32_t state = 0x2545f491u;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

}  // namespace

juce::AudioBuffer<float> demoProgramme(double fs) {
    const int length = static_cast<int>(kBars * 4 * kBeatSeconds * fs);
    juce::AudioBuffer<float> out(2, length);
    out.clear();
    float* left = out.getWritePointer(0);
    float* right = out.getWritePointer(1);
    Noise noise;
    double previousNoise = 0.0;
    double kickPhase = 0.0;

    for (int i = 0; i < length; ++i) {
        const double t = i / fs;
        const int beat = static_cast<int>(t / kBeatSeconds);
        const int bar = beat / 4;
        const double inBeat = t - beat * kBeatSeconds;
        const double inEighth = std::fmod(t, kBeatSeconds / 2);

        // Kick on every beat: a falling sine with a fast decay.
        const double kickFreq = 45.0 + 75.0 * std::exp(-inBeat * 30.0);
        kickPhase += kTwoPi * kickFreq / fs;
        const double kick = 1.1 * std::sin(kickPhase) * std::exp(-inBeat * 7.0);

        // Snare on two and four: a noise burst with a body tone.
        const double white = noise.next();
        double snare = 0.0;
        if (beat % 2 == 1) snare = (0.55 * white + 0.3 * std::sin(kTwoPi * 185.0 * inBeat)) * std::exp(-inBeat * 18.0);

        // Hats on the eighths: differentiated noise, very short.
        const double hat = 0.35 * (white - previousNoise) * std::exp(-inEighth * 90.0);
        previousNoise = white;

        // Bass: a few harmonics of the root, pulsing in eighths.
        const double root = kBassRoots[bar % kBars];
        double bass = 0.0;
        for (int h = 1; h <= 4; ++h) bass += std::sin(kTwoPi * root * h * t) / h;
        bass *= 0.45 * (0.6 + 0.4 * std::exp(-inEighth * 8.0));

        // Chords: soft triads, detuned a little between the sides for width.
        double padLeft = 0.0, padRight = 0.0;
        for (const double f : kChords[bar % kBars]) {
            padLeft += std::sin(kTwoPi * f * 0.998 * t) + 0.3 * std::sin(kTwoPi * 2.0 * f * t);
            padRight += std::sin(kTwoPi * f * 1.002 * t) + 0.3 * std::sin(kTwoPi * 2.0 * f * t + 0.5);
        }
        const double chordEnvelope = 0.12 * (1.0 - std::exp(-(t - bar * 4 * kBeatSeconds) * 6.0));

        const double centre = kick + snare + bass;
        left[i] = static_cast<float>(kMixGain * (centre + 0.8 * hat + chordEnvelope * padLeft));
        right[i] = static_cast<float>(kMixGain * (centre + 1.2 * hat + chordEnvelope * padRight));
    }
    return out;
}

}  // namespace sheerstone::cli
