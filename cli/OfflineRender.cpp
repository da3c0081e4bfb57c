#include "cli/OfflineRender.h"

#include <algorithm>
#include <string>

#include "cli/UsageError.h"
#include "plugin/PluginProcessor.h"

namespace sheerstone::cli {

OfflineSource OfflineSource::of(const juce::AudioBuffer<float>& audio, double sampleRate) {
    OfflineSource s;
    s.sampleRate = sampleRate;
    s.channels = audio.getNumChannels();
    s.length = audio.getNumSamples();
    s.read = [&audio](juce::AudioBuffer<float>& into, juce::int64 start, int count) {
        for (int ch = 0; ch < into.getNumChannels(); ++ch)
            into.copyFrom(ch, 0, audio, ch, static_cast<int>(start), count);
    };
    return s;
}

void measureFrames(kalmor::limiter::Analyzer& analyzer, const juce::AudioBuffer<float>& buffer, int start, int count,
                   const std::vector<float>& silence) {
    if (count <= 0) return;
    const float* left = buffer.getReadPointer(0, start);
    const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer(1, start) : silence.data();
    analyzer.process(left, right, count);
}

kalmor::limiter::Metrics renderOffline(SheerstoneAudioProcessor& processor, const OfflineSource& source,
                                       int blockSamples, const OutputBlock& output, const RenderProgress& progress,
                                       kalmor::limiter::Loudness::Blocks* blocks) {
    const auto set = source.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (!processor.setBusesLayout(layout)) throw UsageError("the processor refused the channel layout");
    processor.setNonRealtime(true);
    processor.setRateAndBufferSizeDetails(source.sampleRate, blockSamples);
    processor.prepareToPlay(source.sampleRate, blockSamples);
    if (!processor.prepared()) throw UsageError("cannot process at " + std::to_string(source.sampleRate) + " Hz");
    const juce::int64 latency = processor.getLatencySamples();

    kalmor::limiter::Analyzer analyzer;
    if (!analyzer.prepare(source.sampleRate))
        throw UsageError("cannot measure at " + std::to_string(source.sampleRate) +
                         " Hz, outside the supported range (8000 to 768000 Hz)");
    const std::vector<float> silence(static_cast<size_t>(blockSamples), 0.0f);

    juce::AudioBuffer<float> block(source.channels, blockSamples);
    juce::MidiBuffer midi;
    const juce::int64 total = source.length + latency;
    for (juce::int64 done = 0; done < total;) {
        const int n = static_cast<int>(std::min<juce::int64>(blockSamples, total - done));
        block.setSize(source.channels, n, false, false, true);
        block.clear();
        const int fromSource = static_cast<int>(std::clamp<juce::int64>(source.length - done, 0, n));
        if (fromSource > 0) source.read(block, done, fromSource);
        // The output is cut where the input ends; told so, the engine limits that edge
        // like any other step into silence, and a player's silence after it stays clean.
        if (done < source.length && done + n >= source.length) processor.endInputAfter(fromSource);
        processor.processBlock(block, midi);
        // Output sample k belongs to input sample k - latency: drop the first latency samples.
        const int first = static_cast<int>(std::clamp<juce::int64>(latency - done, 0, n));
        const int last = static_cast<int>(std::clamp<juce::int64>(latency + source.length - done, 0, n));
        if (last > first) {
            if (output) output(block, first, last - first);
            measureFrames(analyzer, block, first, last - first, silence);
        }
        done += n;
        if (progress) progress(done, total);
    }
    const auto metrics = analyzer.finish();
    if (blocks != nullptr) *blocks = analyzer.loudness().blocks();
    return metrics;
}

}  // namespace sheerstone::cli
