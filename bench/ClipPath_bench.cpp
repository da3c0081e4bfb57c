// Per-sample cost of the clip path and of the true-peak detection it is weighed
// against, in CPU time per stereo sample (the "per_stereo_sample" counter), and the
// realtime factor at 48 kHz.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "limiter/ClipCurve.h"
#include "limiter/ClipPath.h"
#include "limiter/StereoClip.h"
#include "limiter/TruePeakDetector.h"

using namespace kalmor::limiter;

namespace {

constexpr int kBlock = 4096;
constexpr double kRate = 48000.0;

// Programme-like material that keeps the clipper busy: a bass line, a melody and noise.
std::vector<double> material(int n, double phase) {
    std::vector<double> v(static_cast<std::size_t>(n));
    unsigned s = 2463534242u;
    for (int i = 0; i < n; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const double noise = (s / 4294967296.0 - 0.5) * 0.4;
        v[static_cast<std::size_t>(i)] = 0.8 * std::sin(2.0 * M_PI * 55.0 * i / kRate + phase) +
                                         0.5 * std::sin(2.0 * M_PI * 1320.0 * i / kRate) + noise;
    }
    return v;
}

void report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kBlock);
    // CPU time per stereo sample (printed with its unit, e.g. "450ns").
    state.counters["per_stereo_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of 48 kHz audio per second of CPU time.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlock) / kRate, benchmark::Counter::kIsRate);
}

void TruePeakDetectorStereo(benchmark::State& state) {
    const std::vector<double> left = material(kBlock, 0.0), right = material(kBlock, 1.0);
    TruePeakDetector detectors[2];
    double sum = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            double a = 0.0, b = 0.0;
            detectors[0].push(left[static_cast<std::size_t>(i)], a);
            detectors[1].push(right[static_cast<std::size_t>(i)], b);
            sum += a + b;
        }
        benchmark::DoNotOptimize(sum);
    }
    report(state);
}
BENCHMARK(TruePeakDetectorStereo);

void ClipPathProcess(benchmark::State& state) {
    const std::vector<double> left = material(kBlock, 0.0), right = material(kBlock, 1.0);
    ClipPath path;
    path.init();
    ClipCurve curve;
    curve.setKnee(0.35);
    const double threshold = 0.7;
    path.reset(threshold);
    double sum = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            const double in[2] = {left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]};
            double out[2], energy = 0.0;
            path.process(in, threshold, 0.5, curve, out, energy);
            sum += out[0] + out[1] + energy;
        }
        benchmark::DoNotOptimize(sum);
    }
    report(state);
}
BENCHMARK(ClipPathProcess);

// The whole stage as the master quality runs it: split 120 Hz, residual low-pass
// 300 Hz with the dual form, low clip and gate (three clip paths, eight box cascades).
void StereoClipMaster(benchmark::State& state) {
    const std::vector<double> left = material(kBlock, 0.0), right = material(kBlock, 1.0);
    StereoClip clip;
    clip.prepare(kRate, 120.0, 0.0, 300.0);
    clip.curve().setKnee(0.35);
    clip.setGate(true, 192.0, 3840.0, 1.0592537251772889);
    clip.setLowClip(0.8, true, 1.0);
    clip.setResidualDual(true);
    clip.setSteadyFactor(1.4);
    clip.setSplitAmount(1.0);
    clip.setLink(0.5);
    clip.setRamp(1.0);
    clip.setThreshold(0.7);
    clip.reset();
    double sum = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            double l = left[static_cast<std::size_t>(i)], r = right[static_cast<std::size_t>(i)];
            clip.setThreshold(0.7);
            clip.process(l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize(sum);
    }
    report(state);
}
BENCHMARK(StereoClipMaster);

}  // namespace
