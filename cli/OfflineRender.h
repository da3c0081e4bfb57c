#pragma once
// One offline render, the same for `render` and for every trial of a learn, so that a
// learned DRIVE is judged on exactly the output the final render writes: the processor
// prepared for the source's layout and rate, the source run through it in blocks as a
// host bounce does, the latency dropped so that the output lines up with the input, and
// the output measured and, when asked, handed on.

#include <functional>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "limiter/Analyzer.h"
#include "limiter/Loudness.h"

class SheerstoneAudioProcessor;

namespace sheerstone::cli {

// Where rendered audio comes from: a file, or audio already in memory.
struct OfflineSource {
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 length = 0;
    std::function<void(juce::AudioBuffer<float>& into, juce::int64 start, int count)> read;

    // Audio in memory; `audio` must outlive the source.
    static OfflineSource of(const juce::AudioBuffer<float>& audio, double sampleRate);
};

// `count` output frames from `start` in `block`, lined up with the input.
using OutputBlock = std::function<void(const juce::AudioBuffer<float>& block, int start, int count)>;
// Frames processed so far, of the source's length plus the latency.
using RenderProgress = std::function<void(juce::int64 done, juce::int64 total)>;

// Renders `source` through `processor` in blocks of `blockSamples` and returns the
// output's metrics; with `blocks`, the output's gating blocks too, to pool with other
// renders'. Throws UsageError when the processor refuses the layout or the rate.
kalmor::limiter::Metrics renderOffline(SheerstoneAudioProcessor& processor, const OfflineSource& source,
                                       int blockSamples, const OutputBlock& output = {},
                                       const RenderProgress& progress = {},
                                       kalmor::limiter::Loudness::Blocks* blocks = nullptr);

// Feeds `count` frames from `start` of `buffer` to `analyzer`; a mono buffer is measured
// as one channel. `silence` holds at least `count` zeros.
void measureFrames(kalmor::limiter::Analyzer& analyzer, const juce::AudioBuffer<float>& buffer, int start, int count,
                   const std::vector<float>& silence);

}  // namespace sheerstone::cli
