// Cost of the meters and the output word-length stage: CPU time per stereo sample
// (the "per_stereo_sample" counter) and the realtime factor at 48 kHz, plus the
// time of one loudness-range query over a full store of 131072 blocks: exact, as
// the final report takes it, and from the histogram, as the plug-in's readout
// takes it on the audio thread every 400 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/RealMusic.h"
#include "limiter/Analyzer.h"
#include "limiter/Annex2TruePeak.h"
#include "limiter/Engine.h"
#include "limiter/FoldDownPeak.h"
#include "limiter/Loudness.h"
#include "limiter/WordLength.h"
#include "plugin/EngineSettings.h"

using namespace kalmor::limiter;

namespace {

constexpr int kBlock = 4096;
constexpr double kRate = 48000.0;

// Noise whose level wanders by up to 30 dB, so the gates and stores see spread values.
std::vector<float> material(std::size_t n, std::uint64_t seed, double fs = kRate) {
    std::vector<float> v(n);
    std::uint64_t s = seed;
    double levelDb = -20.0, lp = 0.0, amp = 0.1;
    const std::size_t tick = static_cast<std::size_t>(fs / 100.0);
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
        if (i % tick == 0) {
            levelDb = std::fmin(-3.0, std::fmax(-33.0, levelDb + (u - 0.5) * 2.0));
            amp = std::pow(10.0, levelDb / 20.0);
        }
        lp += (2.0 * u - 1.0 - lp) * 0.4;
        v[i] = static_cast<float>(lp * 2.0 * amp);
    }
    return v;
}

void report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["per_stereo_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlock) / kRate, benchmark::Counter::kIsRate);
}

void LoudnessProcess(benchmark::State& state) {
    const std::vector<float> left = material(kBlock, 1), right = material(kBlock, 2);
    Loudness meter;
    meter.prepare(kRate, 2, nullptr, 131072);
    const float* ch[2] = {left.data(), right.data()};
    for (auto _ : state) {
        meter.process(ch, kBlock);
        benchmark::DoNotOptimize(meter.shortTermPower());
    }
    report(state);
}
BENCHMARK(LoudnessProcess);

void AnalyzerProcess(benchmark::State& state) {
    const std::vector<float> left = material(kBlock, 3), right = material(kBlock, 4);
    Analyzer analyzer;
    analyzer.prepare(kRate);
    for (auto _ : state) {
        analyzer.process(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(analyzer.takeTruePeakSpan());
    }
    report(state);
}
BENCHMARK(AnalyzerProcess);

// The analyzer's parts, to see where its time goes.
void Annex2TruePeakProcess(benchmark::State& state) {
    const std::vector<float> left = material(kBlock, 3), right = material(kBlock, 4);
    Annex2TruePeak meter;
    meter.prepare(kRate);
    const float* ch[2] = {left.data(), right.data()};
    for (auto _ : state) {
        meter.process(ch, 2, kBlock);
        benchmark::DoNotOptimize(meter.maxLinear());
    }
    report(state);
}
BENCHMARK(Annex2TruePeakProcess);

void FoldDownPeakProcess(benchmark::State& state) {
    const std::vector<float> left = material(kBlock, 3), right = material(kBlock, 4);
    FoldDownPeak meter;
    meter.prepare(kRate);
    const float* ch[2] = {left.data(), right.data()};
    for (auto _ : state) {
        meter.process(ch, 2, kBlock);
        benchmark::DoNotOptimize(meter.maxLinear());
    }
    report(state);
}
BENCHMARK(FoldDownPeakProcess);

// Arguments: output format, noise shaping.
void WordLengthProcessBlock(benchmark::State& state) {
    const std::vector<float> left = material(kBlock, 5), right = material(kBlock, 6);
    std::vector<int> codesLeft(kBlock), codesRight(kBlock);
    WordLength stage;
    stage.prepare(kRate, static_cast<OutputFormat>(state.range(0)), DitherMode::Tpdf,
                  static_cast<NoiseShaping>(state.range(1)), 0x5eedULL);
    stage.setCeiling(std::pow(10.0, -1.0 / 20.0));
    const float* in[2] = {left.data(), right.data()};
    int* out[2] = {codesLeft.data(), codesRight.data()};
    std::int64_t position = 0;
    for (auto _ : state) {
        const WordLength::Result r = stage.processBlock(in, out, 2, kBlock, position);
        position += kBlock;
        benchmark::DoNotOptimize(r.peakCode);
    }
    report(state);
}
BENCHMARK(WordLengthProcessBlock)
    ->ArgNames({"format", "shaping"})
    ->Args({static_cast<int>(OutputFormat::Int24), 0})
    ->Args({static_cast<int>(OutputFormat::Int16), 1});

// The worst case of the exact list: a full store of 131072 short-term values.
// Filled cheaply by a mono meter at 8 kHz (800 samples per 100 ms block).
void LoudnessRangeFullStore(benchmark::State& state) {
    const int capacity = static_cast<int>(state.range(0));
    const double fs = 8000.0;
    Loudness meter;
    meter.prepare(fs, 1, nullptr, capacity);
    const long long blocks = (capacity > 0 ? capacity : 2000) + 29;
    const std::vector<float> x = material(static_cast<std::size_t>(fs) * 600, 7, fs);
    const float* ch[1] = {x.data()};
    long long fed = 0;
    while (fed < blocks * 800) {
        const long long n = std::min<long long>(static_cast<long long>(x.size()), blocks * 800 - fed);
        meter.process(ch, static_cast<int>(n));
        fed += n;
    }
    const bool fromHistogram = state.range(1) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fromHistogram ? meter.histogramLoudnessRangeLu() : meter.loudnessRangeLu());
    state.counters["stored_blocks"] = static_cast<double>(blocks - 29);
}
BENCHMARK(LoudnessRangeFullStore)
    ->ArgNames({"capacity", "histogram"})
    ->Args({131072, 0})
    ->Args({131072, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

// The meters the plug-in runs on every block, on what they meet there: real music
// limited at 12 dB of drive in master quality. The input analyzer takes the music, the
// output analyzer the engine's output, both in display hops of 256 samples with the
// true-peak span taken after each, as the processor feeds them. Engine and meters run
// pass by pass (blocks of 512, subnormals flushed), so a busy machine slows them alike;
// meters_percent is the meters' time in percent of the engine's.
void ProcessorMetersMusic(benchmark::State& state) {
    static const sheerstone::bench::Music music = sheerstone::bench::loadMusic(kRate);
    constexpr int kHostBlock = 512, kHop = 256, kPassBlocks = 100;
    const std::size_t blocks = music.size() / kHostBlock;
    if (blocks < kPassBlocks) {
        state.SkipWithError("the recordings could not be decoded (is sox installed?)");
        return;
    }
    const sheerstone::bench::FlushSubnormals flush(true);
    sheerstone::ControlValues controls;
    controls.drive = 12.0;
    Engine engine;
    engine.prepare(kRate, sheerstone::engineSettings(controls, 0.0));
    Analyzer input(Analyzer::Scope::Loudness), output(Analyzer::Scope::LoudnessAndTruePeak);
    input.prepare(kRate);
    output.prepare(kRate);
    std::vector<float> left(kPassBlocks * kHostBlock), right(left.size());
    using Clock = std::chrono::steady_clock;
    double engineSeconds = 0.0, meterSeconds = 0.0;
    std::size_t pass = 0;
    for (auto _ : state) {
        const std::size_t first = (pass++ * kPassBlocks) % (blocks - kPassBlocks + 1);
        const float* inLeft = music.left.data() + first * kHostBlock;
        const float* inRight = music.right.data() + first * kHostBlock;
        std::copy_n(inLeft, left.size(), left.begin());
        std::copy_n(inRight, right.size(), right.begin());
        const auto t0 = Clock::now();
        for (int b = 0; b < kPassBlocks; ++b)
            engine.process(&left[b * kHostBlock], &right[b * kHostBlock], kHostBlock, nullptr);
        const auto t1 = Clock::now();
        for (std::size_t at = 0; at < left.size(); at += kHop) {
            input.process(inLeft + at, inRight + at, kHop);
            output.process(&left[at], &right[at], kHop);
            benchmark::DoNotOptimize(output.takeTruePeakSpan());
        }
        const auto t2 = Clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        meterSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double samples = static_cast<double>(state.iterations()) * kPassBlocks * kHostBlock;
    state.counters["meters_ns_per_stereo_sample"] = meterSeconds * 1e9 / samples;
    state.counters["engine_ns_per_stereo_sample"] = engineSeconds * 1e9 / samples;
    state.counters["meters_percent"] = 100.0 * meterSeconds / engineSeconds;
}
const bool processorMetersRegistered = [] {
    if (!sheerstone::bench::musicAtHand()) return false;
    benchmark::RegisterBenchmark("ProcessorMetersMusic", ProcessorMetersMusic)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
