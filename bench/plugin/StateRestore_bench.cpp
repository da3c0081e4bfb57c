// How long a restore takes to read or refuse a saved state: the plug-in's own save,
// and states built to hurt a reader (one of them once kept the framework's XML
// parser busy for good). The host's thread waits for every one of them.
#include <benchmark/benchmark.h>

#include "plugin/PluginProcessor.h"
#include "plugin/PluginState.h"
#include "tests/plugin/HostileStates.h"

namespace {

// Started once and never shut down: a benchmark program has no place to end it
// before JUCE's own statics go.
const auto* const juceRuntime = new juce::ScopedJuceInitialiser_GUI;

const sheerstone::state::Defaults& defaults() {
    static const auto d = [] {
        SheerstoneAudioProcessor p;
        return sheerstone::state::defaultsOf(p);
    }();
    return d;
}

void readState(benchmark::State& state, const juce::MemoryBlock& block) {
    for (auto _ : state) {
        auto tree = sheerstone::state::read(block.getData(), static_cast<int>(block.getSize()), defaults());
        benchmark::DoNotOptimize(tree);
    }
    state.SetLabel(juce::String(static_cast<int>(block.getSize())).toStdString() + " bytes");
}

const bool registered = [] {
    juce::MemoryBlock own;
    {
        SheerstoneAudioProcessor p;
        p.getStateInformation(own);
    }
    benchmark::RegisterBenchmark("StateRestore/own save", readState, own)->Unit(benchmark::kMicrosecond);
    for (const auto& hostile : sheerstone::test::hostileStates())
        benchmark::RegisterBenchmark(("StateRestore/" + hostile.name).c_str(), readState, hostile.bytes)
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
