// Runs the processor over the built-in demo programme and a few chosen signals, feeds its
// meter frames into a scrolling display exactly as the editor's frame clock does (80
// frames per second of audio time), composes the display into a surface and writes PNGs:
// the demo at every editor scale, and one picture per feature (silence, heavy limiting,
// bypass, the Delta and Codec notices, a target line, an empty history).
//   scope_render_harness <output folder>
#include "cli/Demo.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ScopeFeedReader.h"
#include "ui/Scope.h"
#include "ui/Surface.h"
#include "ui/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

namespace {

using namespace sheerstone;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kFrameSeconds = 1.0 / 80.0;

struct Scenario {
    const char* name;
    std::vector<float> scales;
    double seconds;
    std::function<void (SheerstoneAudioProcessor&)> settings;
    // Scales the demo programme; 0 gives silence, a negative value no audio at all.
    float gain = 1.0f;
};

void set (SheerstoneAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.state().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::Image run (const Scenario& scenario, float scale, const juce::AudioBuffer<float>& programme)
{
    SheerstoneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    scenario.settings (processor);
    processor.attachScopeReader();

    const int width = static_cast<int> (std::lround (1040.0f * scale));
    const int height = static_cast<int> (std::lround (640.0f * scale));
    ui::Surface surface (width, height, scale);
    {
        // Stands in for the control surface's static layer around the display.
        juce::Graphics g (surface.base);
        g.fillAll (ui::theme::deck);
    }
    surface.restore ({ 0, 0, width, height });

    ui::Scope scope;
    ScopeFeedReader reader;
    std::vector<MeterFrame> scratch (MeterFeed::kFrameCapacity);
    scope.layOut (scale, width, height);
    int lastHop = 0;

    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    const auto total = static_cast<long long> (scenario.seconds * kRate);
    long long done = 0;
    double nextFrame = kFrameSeconds;
    double lastFrame = -1.0;
    while (done < total || lastFrame < 0.0) {
        if (scenario.gain >= 0.0f && done < total) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample (ch, i, scenario.gain * programme.getSample (ch, static_cast<int> ((done + i) % programme.getNumSamples())));
            processor.processBlock (block, midi);
        }
        done += kBlock;
        const double now = static_cast<double> (done) / kRate;
        if (now < nextFrame && done < total)
            continue;
        nextFrame += kFrameSeconds;
        const double dt = lastFrame < 0.0 ? 1.0 / 60.0 : now - lastFrame;
        lastFrame = now;

        // The frame clock, in its order: hop change, drain, ingest, watch, meters, scroll, compose.
        if (processor.hopLength() != lastHop) {
            lastHop = processor.hopLength();
            reader.clear (scope);
        }
        const int count = processor.meterFeed().readFrames (scratch.data(), static_cast<int> (scratch.size()));
        reader.ingest (scope, scratch.data(), count);
        ScopeFeedReader::watch (scope, ScopeWatchedValues::of (processor, false));
        reader.updateMeters (scope, dt);
        reader.scroll (scope, dt);
        scope.compose (surface);
    }
    processor.detachScopeReader();
    std::cout << scenario.name << " @" << scale << ": " << scope.newest + 1 << " hops, " << scope.renderCount
              << " column renders, " << scope.texts.size() << " texts\n";
    return surface.work;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (out.openedOk() && png.writeImageToStream (image, out))
        return true;
    std::cerr << "cannot write " << file.getFullPathName() << "\n";
    return false;
}

}  // namespace

int main (int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: scope_render_harness <output folder>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! folder.createDirectory()) {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    const auto programme = cli::demoProgramme (kRate);
    const auto nothing = [] (SheerstoneAudioProcessor&) {};
    const std::vector<Scenario> scenarios {
        { "demo", { 0.75f, 1.0f, 1.25f, 1.5f, 1.6f }, 7.0, nothing },
        { "heavy", { 1.0f }, 7.0, [] (auto& p) { set (p, "drive", 18.0f); set (p, "style", 2.0f); } },
        { "moderate", { 1.0f }, 7.0, [] (auto& p) { set (p, "drive", 9.0f); } },
        { "silence", { 1.0f }, 6.0, nothing, 0.0f },
        { "empty", { 1.0f }, 0.1, nothing, -1.0f },
        { "bypass", { 1.0f }, 6.0, [] (auto& p) { set (p, "bypass", 1.0f); } },
        { "delta", { 1.0f }, 6.0, [] (auto& p) { p.setListen (SheerstoneAudioProcessor::Listen::Delta); } },
        { "codec", { 1.0f }, 6.0,
          [] (auto& p) {
              set (p, "codec_margin_auto", 1.0f);
              p.setListen (SheerstoneAudioProcessor::Listen::Codec);
          } },
        { "target", { 1.0f, 1.6f }, 7.0,
          [] (auto& p) {
              set (p, "style", 0.0f);
              set (p, "ceiling", -2.0f);
              set (p, "target_kind", 1.0f);
              set (p, "target_value", -12.5f);
          } },
    };
    for (const auto& scenario : scenarios)
        for (const float scale : scenario.scales) {
            const auto image = run (scenario, scale, programme);
            const auto name = "scope-" + juce::String (scenario.name) + "@" + juce::String (scale, 2);
            // The top of the plot three times enlarged, where the bands, their glow and the
            // tags meet.
            const auto top = image.getClippedImage (juce::Rectangle<int> (500, 36, 300, 220) * scale)
                                 .rescaled (static_cast<int> (900 * scale), static_cast<int> (660 * scale),
                                            juce::Graphics::lowResamplingQuality);
            if (! writePng (image, folder.getChildFile (name + ".png")) || ! writePng (top, folder.getChildFile (name + "-top.png")))
                return 1;
        }
    return 0;
}
