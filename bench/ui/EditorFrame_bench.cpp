// The editor's cost on the message thread while the demo programme plays: one frame of the
// frame clock (drain the feed, update the meters and the surface, compose the display) at
// the smallest-but-one and the largest size; painting what a frame asks to repaint (the
// display) and painting the whole window, as a host's window does, at every size; and
// opening the editor until its first image.
#include "cli/Demo.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 600;  // one frame's worth of audio at 80 frames per second

struct Session {
    juce::ScopedJuceInitialiser_GUI gui;
    SheerstoneAudioProcessor processor;
    juce::AudioBuffer<float> programme = sheerstone::cli::demoProgramme(kRate);
    juce::AudioBuffer<float> block{2, kBlock};
    juce::MidiBuffer midi;
    long long played = 0;

    Session() {
        setenv("KALMOR_NO_UPDATE_CHECK", "1", 1);
        processor.setPlayConfigDetails(2, 2, kRate, kBlock);
        processor.prepareToPlay(kRate, kBlock);
        auto* drive = processor.state().getParameter("drive");
        drive->setValueNotifyingHost(drive->convertTo0to1(8.0f));
    }

    void play() {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                block.setSample(ch, i,
                                programme.getSample(ch, static_cast<int>((played + i) % programme.getNumSamples())));
        processor.processBlock(block, midi);
        played += kBlock;
    }
};

void drawOnce(SheerstoneAudioProcessorEditor& editor, int width, int height) {
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    editor.renderInto(g, 1.0f);
}

void frameWhileTheDemoPlays(benchmark::State& state) {
    Session s;
    const int width = static_cast<int>(state.range(0));
    const int height = width * 640 / 1040;
    SheerstoneAudioProcessorEditor editor(s.processor);
    editor.setSize(width, height);
    drawOnce(editor, width, height);
    double now = 10.0;
    for (int i = 0; i < 600; ++i) {  // fill the display's window first
        s.play();
        editor.frame(now += 1.0 / 80.0);
    }
    for (auto _ : state) {
        state.PauseTiming();
        s.play();
        state.ResumeTiming();
        editor.frame(now += 1.0 / 80.0);
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

// The editor at `width` with the demo playing for a while, painted into a window-sized image
// after every frame; `area` picks what each paint covers (the whole window when empty).
void paintWhileTheDemoPlays(benchmark::State& state, juce::Rectangle<float> designArea) {
    Session s;
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(std::lround(static_cast<double>(width) * 640.0 / 1040.0));
    SheerstoneAudioProcessorEditor editor(s.processor);
    editor.setSize(width, height);
    drawOnce(editor, width, height);
    double now = 10.0;
    for (int i = 0; i < 600; ++i) {
        s.play();
        editor.frame(now += 1.0 / 80.0);
    }
    // A window's paint clears its area and draws into it through a clip, as the host's
    // window image is painted.
    juce::Image window(juce::Image::ARGB, width, height, true);
    const float toPixels = static_cast<float>(width) / 1040.0f;
    const auto clip =
        designArea.isEmpty()
            ? window.getBounds()
            : (designArea * toPixels).getSmallestIntegerContainer().expanded(2).getIntersection(window.getBounds());
    for (auto _ : state) {
        state.PauseTiming();
        s.play();
        editor.frame(now += 1.0 / 80.0);
        window.clear(clip);
        state.ResumeTiming();
        juce::Graphics g(window);
        g.reduceClipRegion(clip);
        editor.renderInto(g, 1.0f);
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

// What every frame repaints while music plays: the display with its meter strip.
void paintTheDisplay(benchmark::State& state) { paintWhileTheDemoPlays(state, {0.0f, 36.0f, 932.0f, 496.0f}); }

void paintTheWholeWindow(benchmark::State& state) { paintWhileTheDemoPlays(state, {}); }

void openTheEditor(benchmark::State& state) {
    Session s;
    for (auto _ : state) {
        SheerstoneAudioProcessorEditor editor(s.processor);
        drawOnce(editor, 1040, 640);
    }
}

}  // namespace

BENCHMARK(frameWhileTheDemoPlays)->Arg(1040)->Arg(1664)->Unit(benchmark::kMillisecond);
BENCHMARK(paintTheDisplay)->Arg(780)->Arg(1040)->Arg(1300)->Arg(1560)->Arg(1664)->Unit(benchmark::kMillisecond);
BENCHMARK(paintTheWholeWindow)->Arg(780)->Arg(1040)->Arg(1300)->Arg(1560)->Arg(1664)->Unit(benchmark::kMillisecond);
BENCHMARK(openTheEditor)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
