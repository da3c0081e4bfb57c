/*
 * Learns the DRIVE that brings a whole file's output to the target set on the processor.
 * inputMetrics measures the input once. learnOnWholeFile wraps an offline render of the file at a
 * given drive, with an optional terminal percentage, and hands it to learnWith. learnWith reads
 * kind, target and ceiling from a processor at 0 dB DRIVE, runs the search from its first guess
 * and reports each render. learnShortfall, learnSummaryJson and learnJson turn the result into the
 * message and JSON that are printed.
 */
#include "cli/WholeFileLearn.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/OfflineRender.h"
#include "cli/Settings.h"
#include "plugin/PluginProcessor.h"

namespace sheerstone::cli {

namespace {

// Files no longer than this many seconds render without a running percentage.
constexpr double kPercentAfterSeconds = 5.0;

const char* unitOf(LearnKind kind) { return kind == LearnKind::Plr ? "dB" : "LUFS"; }

const char* describe(LearnKind kind) {
    return kind == LearnKind::Integrated ? "integrated" : kind == LearnKind::ShortTermMax ? "short-term max" : "PLR";
}

// Formats into a 512-character buffer; snprintf cuts longer text short rather than writing past
// it.
std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

}  // namespace

kalmor::limiter::Metrics inputMetrics(const juce::AudioBuffer<float>& audio, double sampleRate,
                                      kalmor::limiter::Loudness::Blocks* blocks) {
    kalmor::limiter::Analyzer analyzer;
    if (!analyzer.prepare(sampleRate))
        throw UsageError("cannot measure at " + std::to_string(sampleRate) +
                         " Hz, outside the supported range (8000 to 768000 Hz)");
    constexpr int kChunk = 4096;
    const std::vector<float> silence(kChunk, 0.0f);
    // Measured in chunks of 4096 frames, the last one shorter: 10000 frames go as 4096, 4096 and
    // 1808.
    for (int done = 0; done < audio.getNumSamples(); done += kChunk)
        measureFrames(analyzer, audio, done, std::min(kChunk, audio.getNumSamples() - done), silence);
    const auto metrics = analyzer.finish();
    // The loudness blocks are copied out only when the caller passes somewhere to put them.
    if (blocks != nullptr) *blocks = analyzer.loudness().blocks();
    return metrics;
}

WholeFileLearn learnWith(const ProcessorAt& processorAt, const kalmor::limiter::Metrics& input,
                         const std::function<kalmor::limiter::Metrics(double drive)>& renderAt,
                         const LearnReport& report) {
    WholeFileLearn learned;
    {
        // This processor at 0 dB DRIVE goes out of scope at the end of the block, before the
        // search starts.
        const auto settings = processorAt(0.0);
        auto& state = settings->state();
        learned.kind = static_cast<LearnKind>(juce::roundToInt(parameterValue(state, param::Id::targetKind)));
        // The target as the plug-in's Learn takes it: to 0.1, free of float noise.
        learned.target = std::round(10.0 * parameterValue(state, param::Id::targetValue)) / 10.0;
        learned.ceilingDb = parameterValue(state, param::Id::ceiling);
    }
    if (learned.kind == LearnKind::Off)
        throw UsageError(
            "learn needs a target: target_kind is Off (set --param target_kind=Integrated, "
            "\"Short-term max\" or PLR)");

    const LearnSearch search(learned.kind, learned.target);
    const double firstDrive = search.firstGuess(input, learned.ceilingDb);
    const auto progress = [&](int number, const LearnTrial& trial) {
        if (!report.renders) return;
        const std::string value =
            std::isfinite(trial.value) ? format("%.2f %s", trial.value, unitOf(learned.kind)) : std::string("silence");
        std::fprintf(stderr, "sheerstone: learn render %d: DRIVE %.2f dB gives %s %s (target %.1f), %.1f s\n", number,
                     trial.drive, value.c_str(), describe(learned.kind), learned.target, trial.seconds);
        std::fflush(stderr);
    };
    learned.result = search.run(firstDrive, renderAt, progress);
    // A silent result ends the learn with an error; any other unmet verdict still returns its
    // drive, with the shortfall printed only when asked.
    if (learned.result.verdict == LearnSearchResult::Verdict::Silent)
        throw UsageError("nothing to learn from: " + report.subject + " is silent");
    if (report.shortfall && !learned.result.met())
        std::fprintf(stderr, "sheerstone: %s\n", learnShortfall(learned).c_str());
    return learned;
}

WholeFileLearn learnOnWholeFile(const juce::AudioBuffer<float>& audio, double sampleRate,
                                const ProcessorAt& processorAt, int blockSamples, bool report) {
    if (audio.getNumSamples() == 0) throw UsageError("nothing to learn from: the input is empty");
    // A running percentage only for long files, and only when someone watches the terminal.
    const bool showPercent =
        report && audio.getNumSamples() > kPercentAfterSeconds * sampleRate && isatty(STDERR_FILENO);
    int trialNumber = 0;
    // Each trial builds a fresh processor at the drive being tried and numbers itself from 1.
    const auto renderAt = [&](double drive) {
        auto processor = processorAt(drive);
        ++trialNumber;
        int shown = -1;
        const auto percent = [&](juce::int64 done, juce::int64 total) {
            const int now = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total));
            // The line is redrawn only when the whole percentage changes, say from 41 % to 42 %,
            // not on every block.
            if (now == shown) return;
            shown = now;
            std::fprintf(stderr, "\rsheerstone: learn render %d: DRIVE %.2f dB, %3d %%", trialNumber, drive, now);
            std::fflush(stderr);
        };
        auto metrics = renderOffline(*processor, OfflineSource::of(audio, sampleRate), blockSamples, {},
                                     showPercent ? RenderProgress(percent) : nullptr);
        // Returning to the start of the line lets the report line that follows write over the
        // percentage.
        if (showPercent) std::fputc('\r', stderr);
        return metrics;
    };
    LearnReport told;
    // Both the per-render lines and the shortfall message follow the one report flag.
    told.renders = told.shortfall = report;
    return learnWith(processorAt, inputMetrics(audio, sampleRate), renderAt, told);
}

std::string learnShortfall(const WholeFileLearn& learned) {
    using Verdict = LearnSearchResult::Verdict;
    const auto& r = learned.result;
    const std::string target =
        format("the %s target of %.1f %s", describe(learned.kind), learned.target, unitOf(learned.kind));
    const std::string got = format("%.2f %s", r.value, unitOf(learned.kind));
    switch (r.verdict) {
        // Met gives an empty message; Closest and Silent fall through to the within-tolerance
        // wording below.
        case Verdict::Met: return {};
        case Verdict::LoudAtNoDrive:
            return target + " cannot be met: the output gives " + got +
                   " already at 0 dB DRIVE; DRIVE stays at 0.00 dB";
        case Verdict::ShortAtFullDrive:
            return target + " cannot be met: 30 dB of DRIVE gives only " + got +
                   "; DRIVE stays at 30.00 dB, the closest";
        case Verdict::HeldByCeiling:
            return target + format(" cannot be met: the ceiling of %.1f dBTP holds the output at ", learned.ceilingDb) +
                   got + format("; DRIVE stays at %.2f dB, the closest", r.drive);
        case Verdict::Closest:
        case Verdict::Silent: break;
    }
    // An integrated target of -14.0 reached as -13.62 at DRIVE 7.35 dB reads "is met only to
    // within 0.38: DRIVE 7.35 dB gives -13.62 LUFS".
    return target +
           format(" is met only to within %.2f: DRIVE %.2f dB gives ", std::abs(r.value - learned.target), r.drive) +
           got;
}

std::string learnSummaryJson(const WholeFileLearn& learned) {
    const auto& r = learned.result;
    const int renders = static_cast<int>(r.trials.size());
    const double seconds = r.totalSeconds();
    // learn is "done" only for a met result; seconds_per_render is 0 when there were no renders
    // rather than a division by zero.
    return format(
        "{\"drive_db\":%.2f,\"learn\":\"%s\",\"verdict\":\"%s\",\"target_kind\":\"%s\",\"target\":%.1f,"
        "\"achieved\":%.4f,\"renders\":%d,\"seconds\":%.3f,\"seconds_per_render\":%.3f}",
        r.drive, r.met() ? "done" : "stopped", verdictName(r.verdict), learnKindName(learned.kind), learned.target,
        r.value, renders, seconds, renders > 0 ? seconds / renders : 0.0);
}

std::string learnJson(const WholeFileLearn& learned) {
    std::string json = learnSummaryJson(learned);
    // Drops the summary's closing brace so that the metrics object joins the same JSON object.
    json.pop_back();
    return json + ",\"metrics\":" + learned.result.metrics.toJson() + "}";
}

}  // namespace sheerstone::cli
