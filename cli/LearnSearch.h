#pragma once
// The renderer's Learn: finds the DRIVE at which the whole rendered file meets a
// loudness target. Each trial is a complete render, so the search spends as few as
// it can: loudness rises with DRIVE (PLR falls), which lets it bracket the target
// and close in with regula falsi (Illinois), falling back to bisection whenever
// regula falsi stalls. It knows nothing of files or processors: it calls `RenderAt`,
// which renders the whole source at a DRIVE and returns the output's metrics.

#include <functional>
#include <string>
#include <vector>

#include "limiter/Analyzer.h"
#include "plugin/LearnDrive.h"

namespace sheerstone::cli {

// One trial: the DRIVE rendered, the value the target is judged on, how long it took.
struct LearnTrial {
    double drive = 0.0;
    double value = 0.0;  // NaN when the output has no loudness (silence)
    double seconds = 0.0;
};

struct LearnSearchResult {
    enum class Verdict {
        Met,               // within kTolerance of the target
        Closest,           // the target lies between two neighbouring DRIVE steps
        LoudAtNoDrive,     // already beyond the target at 0 dB DRIVE
        ShortAtFullDrive,  // 30 dB of DRIVE is not enough
        HeldByCeiling,     // as above, and more DRIVE hardly changes the result any more
        Silent,            // no loudness to measure even at full DRIVE
    };
    Verdict verdict = Verdict::Silent;
    double drive = 0.0;                // the DRIVE that met the target, or the closest one
    double value = 0.0;                // the value measured at `drive`
    kalmor::limiter::Metrics metrics;  // the output's metrics at `drive`
    std::vector<LearnTrial> trials;    // in the order rendered

    bool met() const noexcept { return verdict == Verdict::Met; }
    double totalSeconds() const noexcept;
};

class LearnSearch {
public:
    static constexpr double kTolerance = 0.1;  // LU, or dB for PLR
    // The search stops this close, a hair inside kTolerance, so that another meter
    // reading the written file (word length, another implementation) agrees.
    static constexpr double kAimWithin = 0.09;
    static constexpr double kMaxDrive = 30.0;
    static constexpr double kDriveStep = 0.01;  // the DRIVE parameter's resolution
    static constexpr int kMaxRenders = 16;
    // Below this many dB of result per dB of DRIVE near full DRIVE, the ceiling is
    // what keeps the output from the target, not the DRIVE range.
    static constexpr double kCeilingSlope = 0.2;

    using RenderAt = std::function<kalmor::limiter::Metrics(double drive)>;
    using Progress = std::function<void(int number, const LearnTrial&)>;

    // `kind` must not be Off.
    LearnSearch(LearnKind kind, double target);

    // The value of `metrics` the target is judged on; NaN when it does not exist.
    static double valueOf(LearnKind kind, const kalmor::limiter::Metrics& metrics) noexcept;

    // A first DRIVE from the unprocessed input's metrics: the plain gain to the
    // target, plus a quarter of whatever of it the limiter must hold under the
    // ceiling, since limiting takes some of every dB of DRIVE away.
    double firstGuess(const kalmor::limiter::Metrics& input, double ceilingDb) const noexcept;

    LearnSearchResult run(double firstDrive, const RenderAt& renderAt, const Progress& progress = {}) const;

    LearnKind kind() const noexcept { return searchKind; }
    double target() const noexcept { return searchTarget; }

private:
    LearnKind searchKind;
    double searchTarget;
};

// Lower-case names for JSON and messages: "integrated", "short_term_max", "plr",
// and the verdicts "met", "closest", "loud_at_no_drive", ...
const char* learnKindName(LearnKind kind) noexcept;
const char* verdictName(LearnSearchResult::Verdict verdict) noexcept;

}  // namespace sheerstone::cli
