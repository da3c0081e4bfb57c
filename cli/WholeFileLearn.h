#pragma once
// `learn` and `render --learn` on the whole file: every trial renders all of the
// audio through a fresh processor with the very render `render` runs (OfflineRender)
// and measures the output; LearnSearch decides which DRIVE to try next. The audio is
// held in memory so that no trial decodes the file again.

#include <functional>
#include <memory>
#include <string>

#include <juce_audio_basics/juce_audio_basics.h>

#include "cli/LearnSearch.h"
#include "limiter/Analyzer.h"

class SheerstoneAudioProcessor;

namespace sheerstone::cli {

// The processor for one trial: the user's settings with DRIVE set to `drive`.
using ProcessorAt = std::function<std::unique_ptr<SheerstoneAudioProcessor>(double drive)>;

// The metrics of `audio` itself, as `measure` gives them.
kalmor::limiter::Metrics inputMetrics(const juce::AudioBuffer<float>& audio, double sampleRate);

struct WholeFileLearn {
    LearnKind kind = LearnKind::Integrated;
    double target = 0.0;
    double ceilingDb = 0.0;
    LearnSearchResult result;
};

// Learns DRIVE for the target the settings of processorAt carry. Throws UsageError
// when the target kind is Off, the audio is empty or silent. With `report`, prints a
// line per render and, when the target cannot be met, why, on stderr.
WholeFileLearn learnOnWholeFile(const juce::AudioBuffer<float>& audio, double sampleRate,
                                const ProcessorAt& processorAt, int blockSamples, bool report);

// {"drive_db":..,"learn":"done"|"stopped","verdict":..,"target_kind":..,"target":..,
//  "achieved":..,"renders":..,"seconds":..,"seconds_per_render":..}
std::string learnSummaryJson(const WholeFileLearn& learned);

// The summary with the output's metrics at the learned DRIVE as "metrics".
std::string learnJson(const WholeFileLearn& learned);

// The one line on stderr when the target cannot be met; empty when it was met.
std::string learnShortfall(const WholeFileLearn& learned);

}  // namespace sheerstone::cli
