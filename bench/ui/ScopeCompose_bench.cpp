// What one display frame costs on the message thread: composing at 80 frames per second
// from a steady feed of 187.5 hops per second (2 or 3 new hops per frame), a full redraw
// (a style or ceiling change), and drawing the ground.
#include "ui/Scope.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>

namespace {

using sheerstone::ui::HistoryEntry;
using sheerstone::ui::Scope;
using sheerstone::ui::Surface;

// Loud music under a limiter: peaks near the ceiling, a pumping RMS, reduction bursts.
HistoryEntry musicHop(long long i) {
    const double t = static_cast<double>(i);
    HistoryEntry e;
    e.peakDb = static_cast<float>(-1.0 - 6.0 * std::abs(std::sin(t * 0.071)) - 3.0 * std::abs(std::sin(t * 0.53)));
    e.peakHoldDb = e.peakDb;
    e.rmsDb = e.peakDb - 7.0f;
    e.meanSquare = std::pow(10.0f, e.rmsDb / 10.0f);
    e.reductionDb = static_cast<float>(std::max(0.0, 9.0 * std::sin(t * 0.045)) + 2.0 * std::abs(std::sin(t * 0.9)));
    e.slowReductionDb = std::min(e.reductionDb, 1.5f);
    e.shortTermLufs = static_cast<float>(-9.0 + std::sin(t * 0.01));
    e.momentaryLufs = e.shortTermLufs + 1.0f;
    return e;
}

struct Display {
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<Scope> scope = std::make_unique<Scope>();
    Surface surface;
    long long fed = 0;
    double owed = 0.0;

    explicit Display(float scale)
        : surface(static_cast<int>(std::lround(1040.0f * scale)), static_cast<int>(std::lround(640.0f * scale)),
                  scale) {
        scope->layOut(scale, surface.width, surface.height);
        scope->targetLine = -9.0f;
        scope->integratedLufs = -9.5f;
        scope->truePeakMax = -1.1f;
        scope->meterLeftDb = scope->meterRightDb = -2.0f;
        scope->meterRmsLeftDb = scope->meterRmsRightDb = -9.0f;
        scope->reductionMeterDb = 4.0f;
        scope->reductionHoldDb = 6.0f;
        scope->meterShortTermLufs = -9.0f;
        scope->meterMomentaryLufs = -8.0f;
        feed(1200);
        scope->compose(surface);
    }

    void feed(int hops) {
        for (int i = 0; i < hops; ++i) scope->append(musicHop(fed++));
        scope->column = scope->lastCompleteColumn();
    }

    // One frame's worth of hops at 80 frames per second.
    void nextFrame() {
        owed += 187.5 / 80.0;
        const int n = static_cast<int>(owed);
        owed -= n;
        feed(n);
    }
};

void composeSteady(benchmark::State& state) {
    Display d(static_cast<float>(state.range(0)) / 100.0f);
    const long long rendersBefore = d.scope->renderCount;
    for (auto _ : state) {
        d.nextFrame();
        d.scope->compose(d.surface);
    }
    state.counters["renders/frame"] =
        static_cast<double>(d.scope->renderCount - rendersBefore) / static_cast<double>(state.iterations());
    state.SetLabel(std::to_string(d.surface.width) + "x" + std::to_string(d.surface.height));
}

void composeEverything(benchmark::State& state) {
    Display d(static_cast<float>(state.range(0)) / 100.0f);
    for (auto _ : state) {
        d.nextFrame();
        d.scope->historyDirty = true;
        d.scope->compose(d.surface);
    }
    state.SetLabel(std::to_string(d.surface.width) + "x" + std::to_string(d.surface.height));
}

void drawGround(benchmark::State& state) {
    Display d(static_cast<float>(state.range(0)) / 100.0f);
    for (auto _ : state) d.scope->drawGround(d.surface);
    state.SetLabel(std::to_string(d.surface.width) + "x" + std::to_string(d.surface.height));
}

}  // namespace

BENCHMARK(composeSteady)->Arg(100)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(composeEverything)->Arg(100)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(drawGround)->Arg(100)->Arg(160)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
