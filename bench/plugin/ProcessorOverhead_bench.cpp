// What the processor costs on top of the engine: processBlock at 48 kHz in blocks of
// 512 samples against the bare engine on the same audio and the same settings, on a
// synthetic programme at 6 dB of drive and on real music at 12 dB when a recording is
// at hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "bench/RealMusic.h"
#include "limiter/Analyzer.h"
#include "limiter/Engine.h"
#include "plugin/EngineSettings.h"
#include "plugin/PluginProcessor.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kSyntheticBlocks = 10 * 48000 / kBlock;  // ten seconds of programme

// Started once and never shut down: a benchmark program has no place to end it
// before JUCE's own statics go.
const auto* const juceRuntime = new juce::ScopedJuceInitialiser_GUI;

struct Programme {
    std::vector<float> left, right;
    int blocks = 0;
    double driveDb = 6.0;
    Programme() : left(kSyntheticBlocks * kBlock), right(kSyntheticBlocks * kBlock), blocks(kSyntheticBlocks) {
        unsigned state = 12345;
        for (size_t i = 0; i < left.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
            const float beat = (i % 24000) < 1200 ? 1.0f : 0.2f;
            left[i] = beat * (0.6f * std::sin(0.0171f * static_cast<float>(i)) + 0.4f * noise);
            right[i] = beat * (0.6f * std::sin(0.0113f * static_cast<float>(i)) - 0.4f * noise);
        }
    }
};

const Programme& programme() {
    static const Programme p;
    return p;
}

// The recordings' excerpts, whole blocks of them, at 12 dB of drive.
const Programme& music() {
    static const Programme p = [] {
        Programme m;
        auto decoded = sheerstone::bench::loadMusic(kRate);
        m.blocks = static_cast<int>(decoded.size() / kBlock);
        m.left = std::move(decoded.left);
        m.right = std::move(decoded.right);
        m.driveDb = 12.0;
        return m;
    }();
    return p;
}

sheerstone::ControlValues controls(double driveDb) {
    sheerstone::ControlValues v;
    v.drive = driveDb;
    return v;
}

struct Bare {
    const Programme& p;
    kalmor::limiter::Engine engine;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    explicit Bare(const Programme& programme) : p(programme) {
        engine.prepare(kRate, sheerstone::engineSettings(controls(p.driveDb), 0.0));
    }
    void block(int index) {
        // Subnormals flushed, as processBlock runs the engine: the two compare alike.
        const juce::ScopedNoDenormals noDenormals;
        std::copy_n(p.left.data() + index * kBlock, kBlock, left.data());
        std::copy_n(p.right.data() + index * kBlock, kBlock, right.data());
        kalmor::limiter::BlockStats stats;
        engine.process(left.data(), right.data(), kBlock, &stats);
    }
};

struct Hosted {
    const Programme& p;
    SheerstoneAudioProcessor processor;
    juce::AudioBuffer<float> buffer{2, kBlock};
    juce::MidiBuffer midi;
    explicit Hosted(const Programme& programme) : p(programme) {
        auto* drive = processor.state().getParameter("drive");
        drive->setValueNotifyingHost(drive->convertTo0to1(static_cast<float>(p.driveDb)));
        processor.setRateAndBufferSizeDetails(kRate, kBlock);
        processor.prepareToPlay(kRate, kBlock);
    }
    void block(int index) {
        buffer.copyFrom(0, 0, p.left.data() + index * kBlock, kBlock);
        buffer.copyFrom(1, 0, p.right.data() + index * kBlock, kBlock);
        processor.processBlock(buffer, midi);
    }
};

void report(benchmark::State& state, double seconds, long blocks) {
    const double samples = static_cast<double>(blocks) * kBlock;
    state.counters["ns_per_stereo_sample"] = seconds * 1e9 / samples;
    state.counters["realtime_factor"] = samples / kRate / seconds;
}

void BM_BareEngine(benchmark::State& state) {
    Bare bare(programme());
    long blocks = 0;
    for (auto _ : state) bare.block(static_cast<int>(blocks++ % kSyntheticBlocks));
    state.SetItemsProcessed(blocks * kBlock);
    state.counters["time_per_stereo_sample"] = benchmark::Counter(
        static_cast<double>(blocks) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessBlock(benchmark::State& state) {
    Hosted hosted(programme());
    long blocks = 0;
    for (auto _ : state) hosted.block(static_cast<int>(blocks++ % kSyntheticBlocks));
    state.SetItemsProcessed(blocks * kBlock);
    state.counters["time_per_stereo_sample"] = benchmark::Counter(
        static_cast<double>(blocks) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The processor meters its input (loudness) and its output (loudness and the true
// peak), as its own two analyzers do; this is their share of processBlock.
void BM_TwoAnalyzers(benchmark::State& state) {
    kalmor::limiter::Analyzer input(kalmor::limiter::Analyzer::Scope::Loudness);
    kalmor::limiter::Analyzer output(kalmor::limiter::Analyzer::Scope::LoudnessAndTruePeak);
    input.prepare(kRate);
    output.prepare(kRate);
    const auto& p = programme();
    long blocks = 0;
    for (auto _ : state) {
        const int index = static_cast<int>(blocks++ % kSyntheticBlocks);
        input.process(p.left.data() + index * kBlock, p.right.data() + index * kBlock, kBlock);
        output.process(p.right.data() + index * kBlock, p.left.data() + index * kBlock, kBlock);
        benchmark::DoNotOptimize(output.takeTruePeakSpan());
    }
    state.SetItemsProcessed(blocks * kBlock);
    state.counters["time_per_stereo_sample"] = benchmark::Counter(
        static_cast<double>(blocks) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Engine, processor and the two meters interleaved pass by pass, so that a busy
// machine slows them alike. overhead_percent is the processor's extra time in percent
// of the engine's; without_meters_percent leaves out the input and output analyzers,
// which the processor runs by design, to show the cost of its own bookkeeping.
void ProcessorOverhead(benchmark::State& state, const Programme& p) {
    if (p.blocks == 0) {
        state.SkipWithError("the recordings could not be decoded (is sox installed?)");
        return;
    }
    Bare bare(p);
    Hosted hosted(p);
    kalmor::limiter::Analyzer input(kalmor::limiter::Analyzer::Scope::Loudness);
    kalmor::limiter::Analyzer output(kalmor::limiter::Analyzer::Scope::LoudnessAndTruePeak);
    input.prepare(kRate);
    output.prepare(kRate);
    using Clock = std::chrono::steady_clock;
    double engineSeconds = 0.0, processorSeconds = 0.0, meterSeconds = 0.0;
    long blocks = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int b = 0; b < 100; ++b) bare.block(static_cast<int>((blocks + b) % p.blocks));
        const auto t1 = Clock::now();
        for (int b = 0; b < 100; ++b) hosted.block(static_cast<int>((blocks + b) % p.blocks));
        const auto t2 = Clock::now();
        const juce::ScopedNoDenormals noDenormals;
        for (int b = 0; b < 100; ++b) {
            const int index = static_cast<int>((blocks + b) % p.blocks);
            input.process(p.left.data() + index * kBlock, p.right.data() + index * kBlock, kBlock);
            output.process(bare.left.data(), bare.right.data(), kBlock);
            benchmark::DoNotOptimize(output.takeTruePeakSpan());
        }
        const auto t3 = Clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        processorSeconds += std::chrono::duration<double>(t2 - t1).count();
        meterSeconds += std::chrono::duration<double>(t3 - t2).count();
        blocks += 100;
    }
    report(state, processorSeconds, blocks);
    state.counters["engine_ns_per_stereo_sample"] = engineSeconds * 1e9 / (static_cast<double>(blocks) * kBlock);
    state.counters["overhead_percent"] = 100.0 * (processorSeconds - engineSeconds) / engineSeconds;
    state.counters["without_meters_percent"] =
        100.0 * (processorSeconds - meterSeconds - engineSeconds) / engineSeconds;
}

void BM_ProcessorOverhead(benchmark::State& state) { ProcessorOverhead(state, programme()); }
void BM_ProcessorOverheadMusic(benchmark::State& state) { ProcessorOverhead(state, music()); }

}  // namespace

BENCHMARK(BM_BareEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoAnalyzers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessorOverhead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Long enough for the passes of 100 blocks to go through the music's excerpts end to end.
const bool musicRegistered = sheerstone::bench::musicAtHand() &&
                             benchmark::RegisterBenchmark("BM_ProcessorOverheadMusic", BM_ProcessorOverheadMusic)
                                     ->Unit(benchmark::kMillisecond)
                                     ->MinTime(8.0) != nullptr;
