#pragma once
// Test signals and comparisons for the AAC round trip: a band-limited stereo
// programme well inside the codec's 256 kbps passband, and the lag and error of a
// decoded stream against it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace codectest {

// Interleaved stereo: a handful of partials up to 12 kHz with slow level movement,
// different on the two channels, peaking near `peak`.
inline std::vector<float> programme(double rate, int frames, double peak = 0.9, double phase = 0.0) {
    struct Partial {
        double hz, left, right;
    };
    static constexpr Partial kPartials[] = {{110.0, 0.30, 0.22},  {441.0, 0.22, 0.28},  {1250.0, 0.16, 0.12},
                                            {3170.0, 0.12, 0.15}, {6020.0, 0.08, 0.06}, {9400.0, 0.05, 0.07},
                                            {12000.0, 0.03, 0.03}};
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    double sum = 0.0;
    for (const auto& p : kPartials) sum += std::max(p.left, p.right);
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        const double swell = 0.75 + 0.25 * std::sin(kTwoPi * 0.7 * t + phase);
        double l = 0.0, r = 0.0;
        for (std::size_t k = 0; k < std::size(kPartials); ++k) {
            const auto& p = kPartials[k];
            const double x = kTwoPi * p.hz * t + phase * (k + 1);
            l += p.left * std::sin(x);
            r += p.right * std::sin(x + 0.5 * k);
        }
        out[2 * i] = static_cast<float>(peak * swell * l / sum);
        out[2 * i + 1] = static_cast<float>(peak * swell * r / sum);
    }
    return out;
}

inline std::vector<float> sine(double rate, int frames, double hz, double amplitude) {
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto x = static_cast<float>(amplitude * std::sin(6.283185307179586 * hz * i / rate));
        out[2 * i] = x;
        out[2 * i + 1] = x;
    }
    return out;
}

// The lag (minLag..maxLag) at which out[i] best matches in[i - lag], by
// cross-correlation of both channels over out frames [from, to).
inline int bestLag(const std::vector<float>& in, const std::vector<float>& out, int from, int to, int maxLag,
                   int minLag = 0) {
    int best = -1;
    double bestValue = -1e300;
    for (int lag = std::max(0, minLag); lag <= maxLag; ++lag) {
        double acc = 0.0;
        for (int i = std::max(from, lag); i < to; ++i)
            acc += static_cast<double>(out[2 * i]) * in[2 * (i - lag)] +
                   static_cast<double>(out[2 * i + 1]) * in[2 * (i - lag) + 1];
        if (acc > bestValue) {
            bestValue = acc;
            best = lag;
        }
    }
    return best;
}

// The lag (minLag..maxLag) at which out[i] best matches in[i - lag] by the smallest
// error energy over out frames [from, to): unlike a bare correlation it cannot
// prefer a louder stretch of the input over the right one.
inline int bestSnrLag(const std::vector<float>& in, const std::vector<float>& out, int from, int to, int maxLag,
                      int minLag = 0) {
    int best = -1;
    double bestError = 1e300;
    for (int lag = std::max(0, minLag); lag <= maxLag; ++lag) {
        if (from < lag) continue;
        double error = 0.0;
        for (int i = from; i < to; ++i)
            for (int c = 0; c < 2; ++c) {
                const double d = static_cast<double>(out[2 * i + c]) - in[2 * (i - lag) + c];
                error += d * d;
            }
        if (error < bestError) {
            bestError = error;
            best = lag;
        }
    }
    return best;
}

// Signal-to-error ratio in dB of out[i] against in[i - lag] over out frames [from, to).
inline double snrDb(const std::vector<float>& in, const std::vector<float>& out, int lag, int from, int to) {
    double signal = 0.0, error = 0.0;
    for (int i = std::max(from, lag); i < to; ++i)
        for (int c = 0; c < 2; ++c) {
            const double x = in[2 * (i - lag) + c];
            const double y = out[2 * i + c];
            signal += x * x;
            error += (x - y) * (x - y);
        }
    return 10.0 * std::log10(signal / std::max(error, 1e-300));
}

inline double rms(const std::vector<float>& x, int from, int to) {
    double sum = 0.0;
    for (int i = from; i < to; ++i) sum += 0.5 * (double(x[2 * i]) * x[2 * i] + double(x[2 * i + 1]) * x[2 * i + 1]);
    return std::sqrt(sum / std::max(1, to - from));
}

}  // namespace codectest
