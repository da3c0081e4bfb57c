#include "Programme.h"

#include <algorithm>
#include <cmath>

namespace sheerstone::test {

double Noise::uniform() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(static_cast<std::uint32_t>(state_ >> 32)) / 2147483648.0 - 1.0;
}

const char* materialName(Material m) {
    switch (m) {
        case Material::Music: return "music";
        case Material::Sweep: return "sweep";
        case Material::NoiseBursts: return "noise_bursts";
        case Material::Squares: return "squares";
        case Material::Clipped: return "clipped";
        case Material::HighTones: return "high_tones";
    }
    return "?";
}

std::vector<Material> allMaterials() {
    return {Material::Music,   Material::Sweep,   Material::NoiseBursts,
            Material::Squares, Material::Clipped, Material::HighTones};
}

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Drums, a bass line with harmonics and sustained chords, panned, peaking near full scale.
Stereo music(double fs, std::size_t n, std::uint32_t seed) {
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    Noise noise(seed);
    const double beat = 60.0 / 124.0;
    const double bassNotes[4] = {41.2, 55.0, 49.0, 36.7};
    const double chord[4] = {220.0, 277.2, 329.6, 415.3};
    double hatState = 0.0, bassPhase = 0.0, kickPhase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double inBeat = std::fmod(t, beat);
        const int beatIndex = static_cast<int>(t / beat);
        // Kick: a falling sine with a fast decay on every beat.
        const double kickFreq = 45.0 + 90.0 * std::exp(-inBeat * 30.0);
        kickPhase += kTwoPi * kickFreq / fs;
        const double kick = std::sin(kickPhase) * std::exp(-inBeat * 9.0);
        // Snare on the off beats: a noise burst with a tone.
        const double snareTime = std::fmod(t + beat, 2.0 * beat);
        const double snare =
            (beatIndex % 2 == 1)
                ? (noise.uniform() * 0.8 + 0.4 * std::sin(kTwoPi * 190.0 * snareTime)) * std::exp(-inBeat * 18.0)
                : 0.0;
        // Hi-hat: differentiated noise, every half beat.
        const double white = noise.uniform();
        const double hat = (white - hatState) * std::exp(-std::fmod(t, beat * 0.5) * 60.0) * 0.35;
        hatState = white;
        // Bass: a saw-like note with four harmonics, one note per bar.
        const double bassFreq = bassNotes[(beatIndex / 4) % 4];
        bassPhase += kTwoPi * bassFreq / fs;
        double bass = 0.0;
        for (int h = 1; h <= 4; ++h) bass += std::sin(bassPhase * h) / h;
        bass *= 0.45;
        // Chords with a slow swell.
        double pad = 0.0;
        for (int k = 0; k < 4; ++k) pad += std::sin(kTwoPi * chord[k] * t * (1.0 + 0.002 * k));
        pad *= 0.06 * (0.6 + 0.4 * std::sin(kTwoPi * 0.25 * t));
        const double mid = 0.55 * kick + 0.35 * snare + bass * 0.5 + pad;
        s.left[i] = static_cast<float>(mid + 0.6 * hat + 0.5 * pad);
        s.right[i] = static_cast<float>(mid - 0.4 * hat - 0.3 * pad);
    }
    return s;
}

}  // namespace

Stereo makeProgramme(Material m, double fs, double seconds, std::uint32_t seed) {
    const auto n = static_cast<std::size_t>(seconds * fs);
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    Noise noise(seed);
    switch (m) {
        case Material::Music: return music(fs, n, seed);
        case Material::Sweep: {
            // Exponential sine sweep 20 Hz to 0.45 fs, the channels a quarter turn apart.
            const double f0 = 20.0, f1 = 0.45 * fs, length = seconds;
            const double k = std::log(f1 / f0);
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / fs;
                const double phase = kTwoPi * f0 * length / k * (std::exp(t / length * k) - 1.0);
                s.left[i] = static_cast<float>(0.98 * std::sin(phase));
                s.right[i] = static_cast<float>(0.98 * std::cos(phase));
            }
            return s;
        }
        case Material::NoiseBursts: {
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / fs;
                const bool on = std::fmod(t, 0.25) < 0.06;
                s.left[i] = on ? static_cast<float>(noise.uniform()) : 0.0f;
                s.right[i] = on ? static_cast<float>(noise.uniform()) : 0.0f;
            }
            return s;
        }
        case Material::Squares: {
            // Naive full-scale squares: every edge overshoots between the samples.
            const double freqs[3] = {97.0, 1003.0, 5512.0};
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / fs;
                const double f = freqs[static_cast<std::size_t>(t / (seconds / 3.0)) % 3];
                s.left[i] = std::sin(kTwoPi * f * t) >= 0.0 ? 1.0f : -1.0f;
                s.right[i] = std::sin(kTwoPi * f * 1.01 * t + 1.0) >= 0.0 ? 1.0f : -1.0f;
            }
            return s;
        }
        case Material::Clipped: {
            Stereo loud = music(fs, n, seed + 7);
            for (std::size_t i = 0; i < n; ++i) {
                s.left[i] = std::clamp(loud.left[i] * 4.0f, -1.0f, 1.0f);
                s.right[i] = std::clamp(loud.right[i] * 4.0f, -1.0f, 1.0f);
            }
            return s;
        }
        case Material::HighTones: {
            // Tones near a quarter of the rate and near 18 kHz sampled off their peaks,
            // the worst case for inter-sample overshoot.
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / fs;
                s.left[i] = static_cast<float>(0.7 * std::sin(kTwoPi * 0.25 * fs * t + 0.785398) +
                                               0.3 * std::sin(kTwoPi * 18000.0 * t));
                s.right[i] = static_cast<float>(0.99 * std::sin(kTwoPi * 11025.5 * t + 0.3));
            }
            return s;
        }
    }
    return s;
}

Stereo makeSine(double fs, double seconds, double hz, double peakDb, double phase) {
    const auto n = static_cast<std::size_t>(seconds * fs);
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    const double a = std::pow(10.0, peakDb / 20.0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<float>(a * std::sin(kTwoPi * hz * static_cast<double>(i) / fs + phase));
        s.left[i] = s.right[i] = v;
    }
    return s;
}

}  // namespace sheerstone::test
