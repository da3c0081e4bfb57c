/*
 * Draws the real editor offscreen as a PNG after driving its processor with the looping demo
 * programme. snapshotWidth maps a WIDTHxHEIGHT text to a width, which writeSnapshot snaps again to
 * one of the editor's scales. writeSnapshot checks the output path first, then builds and prepares
 * the processor, paints once, and plays the demo block by block while stepping learn and the
 * editor's frames on their own clocks. It then clears the picture and paints the final one, and
 * the file is replaced only after every encoded byte is written and committed.
 */
#include "cli/Snapshot.h"

#include "cli/Demo.h"
#include "cli/UsageError.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sheerstone::cli {

namespace {

// The editor's base size of 1040x640 times the scale, each side rounded: a scale of 1.5 gives
// "1560x960".
std::string sizeText(float scale) {
    return std::to_string(std::lround(1040.0f * scale)) + "x" + std::to_string(std::lround(640.0f * scale));
}

}  // namespace

// Matches the text exactly against each scale's size, so "1560X960" or " 1560x960" is refused; the
// list gathered on the way names every size in the error.
int snapshotWidth(const std::string& size) {
    std::string sizes;
    for (const float scale : SheerstoneAudioProcessorEditor::kScales) {
        if (size == sizeText(scale)) return static_cast<int>(std::lround(1040.0f * scale));
        sizes += (sizes.empty() ? "" : ", ") + sizeText(scale);
    }
    throw UsageError("--size " + quotedValue(size) + " is not one of the editor's sizes (" + sizes + ")");
}

std::pair<int, int> writeSnapshot(const SnapshotRequest& request) {
    const juce::String base = juce::String(request.output).fromLastOccurrenceOf("/", false, false);
    // Only the name after the last slash is checked, and it must be longer than 4 characters so
    // that a bare ".png" is refused.
    if (!base.endsWithIgnoreCase(".png") || base.length() <= 4)
        throw UsageError("cannot write '" + request.output + "': a snapshot is a PNG; use a name ending in .png");
    OutputFile::check(request.output, {}, request.policy);

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr double frameSeconds = 1.0 / 80.0;

    // A picture for documentation is no reason to ask the update service.
    setenv("KALMOR_NO_UPDATE_CHECK", "1", 1);
    SheerstoneAudioProcessor processor;
    processor.setPlayConfigDetails(2, 2, rate, block);
    // The preset is loaded before the --param values so that they override it; prepareToPlay comes
    // after both.
    if (request.preset >= 0) processor.loadPreset(request.preset);
    applyParameters(processor.state(), request.settings);
    processor.prepareToPlay(rate, block);

    const float scale = SheerstoneAudioProcessorEditor::SnapConstrainer::scaleFor(request.width);
    const int width = static_cast<int>(std::lround(1040.0f * scale));
    const int height = static_cast<int>(std::lround(640.0f * scale));
    auto editor = std::make_unique<SheerstoneAudioProcessorEditor>(processor);
    editor->setSize(width, height);
    if (request.advancedOpen) editor->controlSurface().setAdvancedOpen(true);
    juce::Image picture(juce::Image::ARGB, width, height, true);
    {
        // The first paint makes the editor's images; frames before it only ask for one.
        juce::Graphics g(picture);
        editor->renderInto(g, 1.0f);
    }

    const auto programme = demoProgramme(rate);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    // With the defaults, 6 s at 48000 Hz is 288000 samples, played as 563 blocks of 512, the last
    // one running past the total.
    const auto total = static_cast<juce::int64>(request.seconds * rate);
    double nextFrame = frameSeconds, nextLearnStep = 0.1;
    for (juce::int64 done = 0; done < total; done += block) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample(ch, i,
                                 programme.getSample(ch, static_cast<int>((done + i) % programme.getNumSamples())));
        processor.processBlock(buffer, midi);
        // Time at the end of this block. A block lasts about 10.7 ms and a frame 12.5 ms, so some
        // blocks draw no frame, and each block is followed by at most one learn step and one
        // frame.
        const double now = static_cast<double>(done + block) / rate;
        if (now >= nextLearnStep) {
            processor.learnStep();
            nextLearnStep += 0.1;
        }
        if (now >= nextFrame) {
            editor->frame(now);
            nextFrame += frameSeconds;
        }
    }
    picture.clear(picture.getBounds());
    {
        juce::Graphics g(picture);
        editor->renderInto(g, 1.0f);
    }
    editor.reset();
    processor.releaseResources();

    juce::MemoryOutputStream encoded;
    if (!juce::PNGImageFormat().writeImageToStream(picture, encoded))
        throw UsageError("cannot write '" + request.output + "': the picture could not be encoded as PNG");
    OutputFile out(request.output, {}, request.policy);
    const char* data = static_cast<const char*>(encoded.getData());
    for (size_t done = 0; done < encoded.getDataSize();) {
        const ssize_t n = write(out.descriptor(), data + done, encoded.getDataSize() - done);
        // An interrupted write is retried; a write of zero bytes sets no errno, so it is reported
        // as a full disk.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw UsageError(out.writeFailure() + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
    out.commit();
    return {width, height};
}

}  // namespace sheerstone::cli
