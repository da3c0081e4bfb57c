// The engine's cost: realtime factor and ns per stereo sample at 44.1, 48 and
// 96 kHz in master and live quality at 3 to 18 dB of drive, on a synthetic programme
// and on real music when a recording is at hand, and the cost of each stage on its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/RealMusic.h"
#include "limiter/Containment.h"
#include "limiter/Core.h"
#include "limiter/Engine.h"
#include "limiter/StereoClip.h"
#include "limiter/SubLock.h"
#include "limiter/TruePeakDetector.h"
#include "limiter/VerifyStage.h"
#include "plugin/EngineSettings.h"

using namespace kalmor::limiter;

namespace {

// A loud, bass-heavy noise programme that keeps every stage busy.
void fill(std::vector<float>& left, std::vector<float>& right, double rate) {
    std::uint32_t s = 1;
    double low = 0.0, phase = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const double noise = static_cast<double>(s >> 8) / 8388608.0 - 1.0;
        low += (noise - low) * 0.02;
        phase += 6.283185307179586 * 55.0 / rate;
        const double beat = (i % static_cast<std::size_t>(rate / 2)) < rate / 40 ? 1.0 : 0.3;
        left[i] = static_cast<float>(beat * (0.6 * noise + 2.0 * low) + 0.5 * std::sin(phase));
        right[i] = static_cast<float>(beat * (0.5 * noise - 2.0 * low) + 0.5 * std::sin(phase));
    }
}

// The plug-in's own settings at its default controls and the given drive.
Params productLike(bool live, double driveDb) {
    sheerstone::ControlValues controls;
    controls.drive = driveDb;
    controls.live = live;
    return sheerstone::engineSettings(controls, 0.0);
}

void BM_Engine(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const bool live = state.range(1) != 0;
    const double driveDb = static_cast<double>(state.range(2));
    const int block = 512;
    std::vector<float> left(static_cast<std::size_t>(rate)), right(left.size());
    fill(left, right, rate);
    std::vector<float> l(block), r(block);
    Engine engine;
    engine.prepare(rate, productLike(live, driveDb));
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(left.begin() + static_cast<long>(at), block, l.begin());
        std::copy_n(right.begin() + static_cast<long>(at), block, r.begin());
        engine.process(l.data(), r.data(), block, nullptr);
        benchmark::DoNotOptimize(l.data());
        at = (at + block) % (left.size() - block);
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["ns_per_stereo_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
    state.SetLabel(live ? "live" : "master");
}
BENCHMARK(BM_Engine)
    ->ArgNames({"rate", "live", "drive"})
    ->ArgsProduct({{44100, 48000, 96000}, {0, 1}, {3, 6, 12, 18}})
    ->Unit(benchmark::kMicrosecond);

// Real music, one pass over the excerpts per iteration in blocks of 512, the engine
// carrying on from pass to pass as it would through a longer record; with `flush`,
// subnormals flushed as in the processor.
void BM_EngineMusic(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const bool live = state.range(1) != 0;
    const double driveDb = static_cast<double>(state.range(2));
    const sheerstone::bench::FlushSubnormals flush(state.range(3) != 0);
    static double loadedRate = 0.0;
    static sheerstone::bench::Music music;
    if (loadedRate != rate) {
        music = sheerstone::bench::loadMusic(rate);
        loadedRate = rate;
    }
    const int block = 512;
    const std::size_t blocks = music.size() / block;
    if (blocks == 0) {
        state.SkipWithError("the recordings could not be decoded (is sox installed?)");
        return;
    }
    std::vector<float> l(block), r(block);
    Engine engine;
    engine.prepare(rate, productLike(live, driveDb));
    for (auto _ : state) {
        for (std::size_t b = 0; b < blocks; ++b) {
            std::copy_n(music.left.begin() + static_cast<long>(b * block), block, l.begin());
            std::copy_n(music.right.begin() + static_cast<long>(b * block), block, r.begin());
            engine.process(l.data(), r.data(), block, nullptr);
            benchmark::DoNotOptimize(l.data());
        }
    }
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(blocks * block);
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["ns_per_stereo_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
    state.SetLabel(live ? "live" : "master");
}
const bool musicRegistered = [] {
    if (!sheerstone::bench::musicAtHand()) return false;
    // 48 kHz master and live, 96 kHz master: the rates the recordings are judged at.
    benchmark::RegisterBenchmark("BM_EngineMusic", BM_EngineMusic)
        ->ArgNames({"rate", "live", "drive", "flush"})
        ->ArgsProduct({{48000}, {0, 1}, {3, 6, 12, 18}, {0, 1}})
        ->ArgsProduct({{96000}, {0}, {3, 6, 12, 18}, {0, 1}})
        ->Unit(benchmark::kMillisecond);
    return true;
}();

// Per-stage costs, one stereo sample per item, at 48 kHz.
template <typename Body>
void runStage(benchmark::State& state, Body&& body) {
    std::vector<float> left(48000), right(48000);
    fill(left, right, 48000.0);
    std::size_t i = 0;
    for (auto _ : state) {
        body(static_cast<double>(left[i]), static_cast<double>(right[i]));
        i = i + 1 == left.size() ? 0 : i + 1;
    }
    state.counters["ns_per_stereo_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Stage_ClipStage(benchmark::State& state) {
    StereoClip clip;
    clip.prepare(48000.0, 120.0, 0.0, 300.0);
    clip.setGate(true, 480.0, 3840.0, 1.0592537251772889);
    clip.setGateMemory(1200, 1200);
    clip.setResidualDual(true);
    clip.setThreshold(0.95);
    clip.setRamp(1.0);
    runStage(state, [&](double l, double r) {
        clip.process(l, r);
        benchmark::DoNotOptimize(l);
    });
}
BENCHMARK(BM_Stage_ClipStage);

// The two detectors in front of the cores, run in step as the engine runs them.
void BM_Stage_Detectors(benchmark::State& state) {
    TruePeakDetector detectors[2];
    runStage(state, [&](double l, double r) {
        const double x[2] = {l, r};
        double peak[2] = {0.0, 0.0};
        bool ready[2];
        TruePeakDetector::pushInStep(detectors[0], detectors[1], x, peak, ready);
        benchmark::DoNotOptimize(peak[0] + peak[1]);
    });
}
BENCHMARK(BM_Stage_Detectors);

void BM_Stage_TwoCores(benchmark::State& state) {
    Core cores[2];
    for (Core& c : cores) {
        c.prepare(480, 4800);
        c.configure(14, 3, kBoxRatios3);
    }
    CoreDynamics dyn{0.02, 0.001, 0.00002, 1.0, 1.0, 5.0, -1.0, false, 0};
    runStage(state, [&](double l, double r) {
        const double request[2] = {std::fabs(l) > 0.9 ? 0.9 / std::fabs(l) : 1.0,
                                   std::fabs(r) > 0.9 ? 0.9 / std::fabs(r) : 1.0};
        const double audio[2] = {l, r};
        double out[2][2], reduction[2];
        // In step, as the engine runs its active core and the one it crossfades to.
        Core::processTogether(cores[0], cores[1], request, audio, 100, dyn, out[0], reduction[0], out[1], reduction[1],
                              nullptr);
        benchmark::DoNotOptimize(out[0][0] + out[1][0]);
    });
}
BENCHMARK(BM_Stage_TwoCores);

// The master quality's two-band limiter (two more cores) with the split of the clip stage.
void BM_Stage_SubLock(benchmark::State& state) {
    SubLock sub;
    sub.prepare(144, 4800);
    sub.configure(14, 3, kBoxRatios3);
    SubLock::Settings settings;
    settings.low = CoreDynamics{0.0005, 0.001, 0.00002, 0.5, 1.0, 0.0, 0.0, false, 0};
    settings.high = CoreDynamics{0.02, 0.001, 0.00002, 0.5, 0.5, 0.0, 0.0, false, 0};
    double low[2] = {0.0, 0.0};
    runStage(state, [&](double l, double r) {
        for (int c = 0; c < 2; ++c) low[c] += ((c == 0 ? l : r) - low[c]) * 0.01;
        const double high[2] = {l - low[0], r - low[1]};
        double out[2], lowReduction = 0.0, highReduction = 0.0;
        sub.process(low, high, 0.9, settings, out, lowReduction, highReduction);
        benchmark::DoNotOptimize(out[0] + out[1]);
    });
}
BENCHMARK(BM_Stage_SubLock);

// Runs of 64 samples, as the engine takes them.
void BM_Stage_Containment(benchmark::State& state) {
    Containment filters[2];
    for (Containment& f : filters) f.prepare(48000.0, true);
    double runs[2][Containment::kMaxRun];
    int filled = 0;
    runStage(state, [&](double l, double r) {
        runs[0][filled] = l;
        runs[1][filled] = r;
        if (++filled < Containment::kMaxRun) return;
        filters[0].processRun(runs[0], filled);
        filters[1].processRun(runs[1], filled);
        benchmark::DoNotOptimize(runs[0][0] + runs[1][0]);
        filled = 0;
    });
}
BENCHMARK(BM_Stage_Containment);

double unityCeiling(const void*, std::int64_t) noexcept { return 0.9; }

void BM_Stage_Verify(benchmark::State& state) {
    VerifyStage verify;
    verify.prepare(48000.0);
    runStage(state, [&](double l, double r) {
        verify.process(l, r, &unityCeiling, nullptr);
        benchmark::DoNotOptimize(l);
    });
}
BENCHMARK(BM_Stage_Verify);

}  // namespace
