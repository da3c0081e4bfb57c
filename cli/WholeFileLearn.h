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
#include "limiter/Loudness.h"

class SheerstoneAudioProcessor;

namespace sheerstone::cli {

// The processor for one trial: the user's settings with DRIVE set to `drive`.
using ProcessorAt = std::function<std::unique_ptr<SheerstoneAudioProcessor>(double drive)>;

// The metrics of `audio` itself, as `measure` gives them; with `blocks`, its gating blocks too.
kalmor::limiter::Metrics inputMetrics(const juce::AudioBuffer<float>& audio, double sampleRate,
                                      kalmor::limiter::Loudness::Blocks* blocks = nullptr);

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

// What a learn tells on stderr, and what it calls what it learns from in messages.
struct LearnReport {
    bool renders = true;    // a line per render
    bool shortfall = true;  // why, when the target cannot be met
    std::string subject = "the input";
};

// Learns DRIVE for any render: `renderAt` renders everything at a DRIVE and returns the
// metrics the target is judged on; `input` are those of the unprocessed audio, for the
// first guess. The target comes from the settings of processorAt. Throws UsageError
// when the target kind is Off or the renders are silent.
WholeFileLearn learnWith(const ProcessorAt& processorAt, const kalmor::limiter::Metrics& input,
                         const std::function<kalmor::limiter::Metrics(double drive)>& renderAt,
                         const LearnReport& report);

// {"drive_db":..,"learn":"done"|"stopped","verdict":..,"target_kind":..,"target":..,
//  "achieved":..,"renders":..,"seconds":..,"seconds_per_render":..}
std::string learnSummaryJson(const WholeFileLearn& learned);

// The summary with the output's metrics at the learned DRIVE as "metrics".
std::string learnJson(const WholeFileLearn& learned);

// The one line on stderr when the target cannot be met; empty when it was met.
std::string learnShortfall(const WholeFileLearn& learned);

}  // namespace sheerstone::cli
