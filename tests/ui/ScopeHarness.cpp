// Runs the processor over the built-in demo programme and a few chosen signals, feeds its
// meter frames into the display exactly as the editor's frame clock does (80 frames per
// second of audio time), draws the control surface and the display into one surface and
// writes PNGs: the demo at every editor scale, and one picture per state worth looking at
// (each style, heavy limiting, silence, an empty history, bypass, the listen modes and
// their notices, a target line, learning, an unavailable codec, the advanced panel, a
// value being typed).
//   scope_render_harness <output folder>
#include "cli/Demo.h"
#include "plugin/FaceBinding.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ScopeFeedReader.h"
#include "ui/Face.h"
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
// The harness draws 80 frames per second of audio time, not wall-clock time.
constexpr double kFrameSeconds = 1.0 / 80.0;

// Declared early so a Scenario can hold settings that act on a Window.
struct Window;

// One scenario is rendered once per entry in scales, each time into a fresh Window fed seconds of
// audio, with settings applied after the window opens and before any audio.
struct Scenario {
    const char* name;
    std::vector<float> scales;
    double seconds;
    std::function<void(Window&)> settings;
    // Scales the demo programme; 0 gives silence, a negative value no audio at all.
    float gain = 1.0f;
};

// Parameters take plain values here; convertTo0to1 maps them through the parameter's range before
// the host is notified.
void set(SheerstoneAudioProcessor& processor, const char* id, float value) {
    auto* parameter = processor.state().getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// The processor, the surface, the display and the control surface, with the editor's frame clock.
struct Window {
    SheerstoneAudioProcessor processor;
    juce::Component parent;
    // Declared after processor, so the processor it refers to is constructed first.
    FaceBinding binding{processor};
    std::unique_ptr<ui::Face> face;
    std::unique_ptr<ui::Scope> scope = std::make_unique<ui::Scope>();
    ScopeFeedReader reader;
    ui::Surface surface;
    // Sized to the feed's capacity so one read can drain as many frames as the feed can hold.
    std::vector<MeterFrame> scratch = std::vector<MeterFrame>(MeterFeed::kFrameCapacity);
    std::vector<juce::Rectangle<float>> dirty;
    // Starts at 0, so the first frame that sees a different hop length clears the history.
    int lastHop = 0;
    // -1 matches no style, so the first frame always draws the static face.
    int drawnStyle = -1;
    float scale;

    explicit Window(float s) : scale(s) { processor.setPlayConfigDetails(2, 2, kRate, kBlock); }

    // The processor is prepared before the face is built, and the parent, face, surface and scope
    // all take the design size times the scale, e.g. 1040 by 640 at 1.25 becomes 1300 by 800.
    void open() {
        processor.prepareToPlay(kRate, kBlock);
        face = std::make_unique<ui::Face>(processor.state(), processor.undo(), binding);
        face->addTo(parent);
        const int width = static_cast<int>(std::lround(1040.0f * scale));
        const int height = static_cast<int>(std::lround(640.0f * scale));
        parent.setSize(width, height);
        face->place(scale);
        surface = ui::Surface(width, height, scale);
        scope->layOut(scale, width, height);
        processor.attachScopeReader();
    }

    // The design area x 0 to 932, y 36 to 532, with the top rounded down and the other edges up so
    // partly covered pixels are included; at scale 1.6 it is y 57 to 852 and x up to 1492, then
    // clipped to the surface.
    juce::Rectangle<int> scopeArea() const {
        return juce::Rectangle<int>::leftTopRightBottom(0, static_cast<int>(std::floor(36.0f * scale)),
                                                        static_cast<int>(std::ceil(932.0f * scale)),
                                                        static_cast<int>(std::ceil(532.0f * scale)))
            .getIntersection(surface.work.getBounds());
    }

    // One editor frame: reset on a new hop length, drain the feed into the history, check watched
    // values, ease the meters, scroll, then redraw the face, the scope and the overlay in that
    // order.
    void frame(double dt) {
        if (processor.hopLength() != lastHop) {
            lastHop = processor.hopLength();
            reader.clear(*scope);
        }
        const int count = processor.meterFeed().readFrames(scratch.data(), static_cast<int>(scratch.size()));
        reader.ingest(*scope, scratch.data(), count);
        ScopeFeedReader::watch(*scope, ScopeWatchedValues::of(processor, false));
        reader.updateMeters(*scope, dt);
        reader.scroll(*scope, dt);
        binding.fill(face->model);
        // The face reads the largest visible reduction and the reduction meter from the scope side
        // each frame.
        face->model.visibleMaxReductionDb = reader.visibleMaxReduction(*scope);
        face->model.reductionMeterDb = scope->reductionMeterDb;
        if (face->panelChanged) {
            face->panelChanged = false;
            face->invalidateAll();
        }
        // A new style redraws the static background and marks every face item and the scope's
        // ground for redrawing, so nothing drawn in the old style survives.
        if (face->styleIndex() != drawnStyle) {
            drawnStyle = face->styleIndex();
            face->drawStatic(surface);
            surface.restore(surface.work.getBounds());
            face->invalidateAll();
            scope->groundDirty = true;
        }
        // dirty collects only this frame's changed areas.
        dirty.clear();
        face->update(surface, dirty);
        scope->compose(surface);
        // The overlay is drawn last so it sits over the scope, limited to the scope area.
        face->overlay(surface, scopeArea());
    }

    // What the window shows: the surface plus the one child that paints itself, the value entry.
    juce::Image snapshot() {
        // The value entry is not part of the surface, so it is painted onto a copy, clipped to its
        // bounds and shifted to its position.
        auto image = surface.work.createCopy();
        if (face->entry.isVisible()) {
            juce::Graphics g(image);
            g.reduceClipRegion(face->entry.getBounds());
            g.setOrigin(face->entry.getPosition());
            face->entry.paintEntireComponent(g, false);
        }
        return image;
    }
};

// Every run gets its own Window, so no state carries between scenarios or scales.
juce::Image run(const Scenario& scenario, float scale, const juce::AudioBuffer<float>& programme) {
    Window w(scale);
    w.open();
    scenario.settings(w);

    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    // Seconds of audio as a sample count, e.g. 7 s is 336000 samples, which takes 657 blocks of
    // 512.
    const auto total = static_cast<long long>(scenario.seconds * kRate);
    long long done = 0;
    // lastFrame below zero means no frame has been drawn yet; learn steps fall every 0.1 s of
    // audio.
    double nextFrame = kFrameSeconds, lastFrame = -1.0, nextLearnStep = 0.1;
    // The loop also waits for at least one frame, so even a very short scenario is drawn.
    while (done < total || lastFrame < 0.0) {
        // A negative gain skips processing altogether, while a gain of 0 still runs silence
        // through the processor.
        if (scenario.gain >= 0.0f && done < total) {
            // The programme is read modulo its length, so scenarios longer than it loop it.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample(ch, i,
                                    scenario.gain * programme.getSample(
                                                        ch, static_cast<int>((done + i) % programme.getNumSamples())));
            w.processor.processBlock(block, midi);
        }
        // Time advances by a block even when no audio is processed.
        done += kBlock;
        const double now = static_cast<double>(done) / kRate;
        // The processor's learn timer, in audio time.
        if (now >= nextLearnStep) {
            w.processor.learnStep();
            nextLearnStep += 0.1;
        }
        // Frames are drawn only on block boundaries once their time has come, and always after the
        // last block.
        if (now < nextFrame && done < total) continue;
        // Advancing from the previous frame time rather than from now keeps the average at 80
        // frames per second.
        nextFrame += kFrameSeconds;
        // With blocks of about 10.67 ms and frames every 12.5 ms, dt is one or two blocks; the
        // very first frame uses 1/60 s.
        w.frame(lastFrame < 0.0 ? 1.0 / 60.0 : now - lastFrame);
        lastFrame = now;
    }
    std::cout << scenario.name << " @" << scale << ": " << w.scope->newest + 1 << " hops, " << w.scope->renderCount
              << " column renders, " << w.face->itemDraws << " item draws\n";
    auto image = w.snapshot();
    // The reader is detached only after the snapshot, while the window is still whole.
    w.processor.detachScopeReader();
    return image;
}

bool writePng(const juce::Image& image, const juce::File& file) {
    // A FileOutputStream on an existing file writes after its contents, so the old file is removed
    // first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk() && png.writeImageToStream(image, out)) return true;
    std::cerr << "cannot write " << file.getFullPathName() << "\n";
    return false;
}

}  // namespace

// Exits with 2 on wrong usage, 1 when the folder or a picture cannot be written, 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: scope_render_harness <output folder> [scenario]\n";
        return 2;
    }
    // Keeps JUCE's GUI support alive for the whole run, which the components and images need.
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory()) {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    const auto programme = cli::demoProgramme(kRate);
    using Listen = SheerstoneAudioProcessor::Listen;
    const auto nothing = [](Window&) {};
    // Gain 0 gives silence through the processor; gain -1 with 0.1 s gives a window with no audio
    // at all.
    const std::vector<Scenario> scenarios{
        {"demo", {0.75f, 1.0f, 1.25f, 1.5f, 1.6f}, 7.0, nothing},
        {"clear", {1.0f}, 6.0, [](Window& w) { set(w.processor, "style", 0.0f); }},
        {"dense-heavy",
         {1.0f},
         7.0,
         [](Window& w) {
             set(w.processor, "drive", 18.0f);
             set(w.processor, "style", 2.0f);
         }},
        {"moderate", {1.0f}, 7.0, [](Window& w) { set(w.processor, "drive", 9.0f); }},
        {"silence", {1.0f}, 6.0, nothing, 0.0f},
        {"empty", {1.0f}, 0.1, nothing, -1.0f},
        {"bypass", {1.0f}, 6.0, [](Window& w) { set(w.processor, "bypass", 1.0f); }},
        {"unity", {1.0f}, 6.0, [](Window& w) { w.processor.setListen(Listen::Unity); }},
        {"delta", {1.0f}, 6.0, [](Window& w) { w.processor.setListen(Listen::Delta); }},
        {"codec",
         {1.0f, 1.6f},
         6.0,
         [](Window& w) {
             set(w.processor, "codec_margin_auto", 1.0f);
             w.processor.setListen(Listen::Codec);
         }},
        {"codec-unavailable",
         {1.0f},
         3.0,
         [](Window& w) {
             // Every encoder request yields null; the processor is prepared again because open
             // already prepared it with the earlier factory.
             w.processor.codecListen().setEncoderFactory([](auto&&...) { return nullptr; });
             w.processor.prepareToPlay(kRate, kBlock);
             w.processor.setListen(Listen::Codec);
         }},
        {"target",
         {1.0f, 1.6f},
         7.0,
         [](Window& w) {
             set(w.processor, "style", 0.0f);
             set(w.processor, "ceiling", -2.0f);
             set(w.processor, "target_kind", 1.0f);
             set(w.processor, "target_value", -12.5f);
         }},
        {"learning", {1.0f}, 5.0, [](Window& w) { w.processor.toggleLearn(); }},
        {"panel",
         {0.75f, 1.0f, 1.6f},
         6.0,
         [](Window& w) {
             set(w.processor, "codec_margin_auto", 1.0f);
             set(w.processor, "dither", 2.0f);
             w.face->setAdvancedOpen(true);
         }},
        {"entry", {1.0f}, 4.0, [](Window& w) { w.face->startEntry(2); }},
    };
    // An optional second argument renders only the scenario of that name.
    const juce::String only = argc > 2 ? juce::String(argv[2]) : juce::String();
    for (const auto& scenario : scenarios) {
        if (only.isNotEmpty() && only != scenario.name) continue;
        for (const float scale : scenario.scales) {
            const auto image = run(scenario, scale, programme);
            const auto name = "window-" + juce::String(scenario.name) + "@" + juce::String(scale, 2);
            // The top of the plot three times enlarged, where the bands, their glow and the tags meet.
            const auto top = image.getClippedImage(juce::Rectangle<int>(500, 36, 300, 220) * scale)
                                 .rescaled(static_cast<int>(900 * scale), static_cast<int>(660 * scale),
                                           juce::Graphics::lowResamplingQuality);
            // The first failed write ends the run with exit code 1.
            if (!writePng(image, folder.getChildFile(name + ".png")) ||
                !writePng(top, folder.getChildFile(name + "-top.png")))
                return 1;
        }
    }
    return 0;
}
