/*
 * Runs the learn that sets DRIVE to meet a loudness target. LearnFit keeps each DRIVE tried and
 * what its window measured, fits a line through them and proposes the next DRIVE. LearnMeter
 * counts the current window's samples on the audio thread and publishes its results through
 * atomics, with a generation counter showing when the audio thread has taken up a newly asked
 * window. LearnDrive ties them together on the message-thread timer: each decided DRIVE is applied
 * before the next window starts, and a result is shown for a fixed number of ticks; runOffline
 * drives the same fit from a measuring function.
 */
#include "plugin/LearnDrive.h"

#include <cmath>
#include <cstdio>

#include "limiter/DetMath.h"
#include "plugin/EngineSettings.h"

namespace sheerstone {

namespace {

// 10^(lufs / 10) and back, through the engine's deterministic series.
double powerOf(double lufs) noexcept { return kalmor::limiter::dbToGain(2.0 * lufs); }
double lufsOf(double power) noexcept { return 0.5 * kalmor::limiter::gainToDb(power); }

// Below this a target value is a PLR left over, not a loudness.
constexpr double kLoudestSensibleTarget = -3.0;
constexpr double kDefaultTarget = -8.0;
// A move smaller than this means DRIVE is at an end or the fit says stay.
constexpr double kStuckDb = 0.01;

}  // namespace

// ---------------------------------------------------------------------------------
// LearnFit

void LearnFit::start(LearnKind kind, double target, double drive) {
    learnKind = kind;
    learnTarget = target;
    learnInputPowerSum = 0.0;
    learnInputCount = 0;
    // The first window is measured at the starting DRIVE, so the drive list starts with it and
    // stays one ahead of the results while a window is pending.
    learnDrives.assign(1, drive);
    learnResults.clear();
    learnBestDrive = drive;
    // A huge starting error makes the first counted window the best so far.
    learnBestError = 1.0e9;
}

LearnDecision LearnFit::decide(const LearnWindow& w) {
    using Kind = LearnDecision::Kind;
    const double x = currentDrive();
    // Silence says nothing about DRIVE: measure this DRIVE again.
    if (!(w.inIntegrated >= kQuietLufs) || !(w.outIntegrated >= kQuietLufs)) return {Kind::Continue, x};

    // The input level is the power average of every counted window's input: -10 and -20 LUFS give
    // power 0.055, about -12.6 LUFS.
    learnInputPowerSum += powerOf(w.inIntegrated);
    learnInputCount += 1;
    const double inputDb = lufsOf(learnInputPowerSum / learnInputCount);

    double y = 0.0, needed = 0.0, prior = kPriorSlope;
    switch (learnKind) {
        case LearnKind::Integrated:
            // Loudness targets measure the gain added, output minus input; target -8 with an
            // averaged input of -14 needs +6 dB.
            y = w.outIntegrated - w.inIntegrated;
            needed = learnTarget - inputDb;
            break;
        case LearnKind::ShortTermMax:
            y = w.outShortTermMax - w.inIntegrated;
            needed = learnTarget - inputDb;
            break;
        case LearnKind::Plr:
            // More DRIVE gives less PLR.
            y = w.outTruePeakDb - w.outIntegrated;
            needed = learnTarget;
            prior = -kPriorSlope;
            break;
        case LearnKind::Off:
        default: return {Kind::Stop, x};
    }

    learnResults.push_back(y);
    const double error = needed - y;
    // The window closest to its target so far is kept, so a learn that stops without meeting the
    // target falls back to its DRIVE.
    if (std::abs(learnBestError) > std::abs(error)) {
        learnBestError = error;
        learnBestDrive = x;
    }
    if (std::abs(error) <= kDoneWithinDb) return {Kind::Done, x};

    const std::size_t k = learnResults.size();
    double xMean = 0.0, yMean = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        xMean += learnDrives[i];
        yMean += learnResults[i];
    }
    xMean /= static_cast<double>(k);
    yMean /= static_cast<double>(k);
    // Least-squares slope of result against DRIVE over every counted window: sxy over sxx.
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        sxy += (learnDrives[i] - xMean) * (learnResults[i] - yMean);
        sxx += (learnDrives[i] - xMean) * (learnDrives[i] - xMean);
    }
    // One odd window must not send DRIVE far away: the slope keeps a sane size and sign.
    const bool fitted = sxx >= kMinSpreadDb2;
    double slope = fitted ? sxy / sxx : prior;
    // The sign follows the prior: 0.15..1.2 for loudness targets, -1.2..-0.15 for PLR; a fitted
    // slope of the wrong sign clamps to the smallest size, giving the largest step.
    slope = prior > 0.0 ? std::clamp(slope, kMinSlope, kMaxSlope) : std::clamp(slope, -kMaxSlope, -kMinSlope);
    // With one window or no usable spread the step is error over slope: +4 dB needed at the prior
    // 0.8 gives +5 dB; otherwise DRIVE moves along the fitted line from the mean point.
    const double guess = (k < 2 || !fitted) ? x + error / slope : xMean + (needed - yMean) / slope;

    // After the ninth counted window the learn stops at the best DRIVE seen, not the last one.
    if (k >= static_cast<std::size_t>(kMaxWindows)) return {Kind::Stop, learnBestDrive};
    if (k == static_cast<std::size_t>(kMaxWindows) - 1) {
        // The last window may jump: it is the final chance to land on the fit.
        const double next = std::clamp(guess, 0.0, kMaxDrive);
        learnDrives.push_back(next);
        return {Kind::Continue, next};
    }
    // A wanted move of 18 dB from DRIVE 5 becomes 12 dB, DRIVE 17; DRIVE 25 wanting +8 is held at
    // 30.
    const double next = std::clamp(std::clamp(guess, x - kMaxStepDb, x + kMaxStepDb), 0.0, kMaxDrive);
    // A move smaller than this ends the learn at the best DRIVE seen, for example DRIVE already at
    // 30 and still needing more.
    if (std::abs(next - x) < kStuckDb) return {Kind::Stop, learnBestDrive};
    learnDrives.push_back(next);
    return {Kind::Continue, next};
}

// ---------------------------------------------------------------------------------
// LearnMeter

void LearnMeter::prepare(double sampleRate) noexcept {
    // The short-term maximum only counts after the window's first 3 s: 144000 samples at 48 kHz; a
    // rate of 0 or less gives 0.
    settleSamples = static_cast<std::int64_t>(std::ceil(kShortTermSettleSeconds * std::max(sampleRate, 0.0)));
    samplesMeasured = 0;
    maxShortTerm = -1.0e9;
    learnSamples.store(0, std::memory_order_relaxed);
    // A window begun before this prepare starts over with the new analyzers.
    learnGenerationSeen.store(-1, std::memory_order_release);
}

bool LearnMeter::beginPiece() noexcept {
    const int generation = learnGeneration.load(std::memory_order_acquire);
    // Same generation as already taken up: the current window goes on.
    if (learnGenerationSeen.load(std::memory_order_relaxed) == generation) return false;
    samplesMeasured = 0;
    maxShortTerm = -1.0e9;
    learnSamples.store(0, std::memory_order_relaxed);
    // Released after the sample count is reset, so a message thread that sees the new generation
    // never reads the previous window's count.
    learnGenerationSeen.store(generation, std::memory_order_release);
    return true;
}

bool LearnMeter::windowComplete(std::int64_t windowSamples) const noexcept {
    // Both checks are needed: the last window's count may already be long enough before the audio
    // thread has taken up the new one.
    return onCurrentWindow() && learnSamples.load(std::memory_order_acquire) >= windowSamples;
}

// Called after windowComplete, whose acquire load of the count pairs with endPiece's release
// store, so these relaxed loads see the values stored before that count.
LearnWindow LearnMeter::results() const noexcept {
    LearnWindow w;
    w.inIntegrated = inIntegrated.load(std::memory_order_relaxed);
    w.outIntegrated = outIntegrated.load(std::memory_order_relaxed);
    w.outShortTermMax = outShortTermMax.load(std::memory_order_relaxed);
    w.outTruePeakDb = outTruePeakDb.load(std::memory_order_relaxed);
    return w;
}

// ---------------------------------------------------------------------------------
// LearnDrive

LearnDrive::Target LearnDrive::targetOnStart(LearnKind kind, double value) noexcept {
    if (kind != LearnKind::Off) return {kind, value};
    // Only the test rounds: -2.96 rounds to -3.0 and is kept, -2.94 rounds to -2.9 and becomes -8.
    return {LearnKind::Integrated, roundTo1(value) > kLoudestSensibleTarget ? kDefaultTarget : value};
}

void LearnDrive::begin(LearnKind kind, double target, double drive) {
    // Rounded to 0.1 as in runOffline, so live and offline learns aim at the same target.
    fit.start(kind, roundTo1(target), drive);
    meter.startWindow();
    meter.learnActive.store(true, std::memory_order_release);
    state.store(Learning);
}

void LearnDrive::cancel() noexcept {
    meter.learnActive.store(false, std::memory_order_release);
    state.store(Idle);
    learnCountdown = 0;
}

LearnDrive::Tick LearnDrive::tick(double sampleRate, LearnKind windowKind,
                                  const std::function<void(double drive)>& applyDrive) {
    Tick t;
    const int now = state.load();
    if (now == Done || now == Stopped) {
        // After a result each tick counts down; from 40 the 40th tick reaches 1, and at 100 ms per
        // tick the result shows for 4 s before Idle stops the timer.
        if (learnCountdown-- <= 1) {
            state.store(Idle);
            t.stopTimer = true;
        }
        return t;
    }
    if (now == Idle) {
        t.stopTimer = true;
        return t;
    }
    // Rounded up: 4 s at 44.1 kHz is 176400 samples, twice that for a short-term target.
    const auto window = static_cast<std::int64_t>(std::ceil(sampleRate * windowSeconds(windowKind)));
    // Without a rate nothing is decided; an unfinished window just waits for a later tick.
    if (sampleRate <= 0.0 || !meter.windowComplete(window)) return t;

    const LearnDecision d = fit.decide(meter.results());
    t.setDrive = true;
    t.drive = d.drive;
    if (applyDrive) applyDrive(d.drive);
    if (d.kind == LearnDecision::Kind::Continue) {
        meter.startWindow();
    } else {
        // Done or Stop leaves DRIVE at the decided value, the best DRIVE for Stop, and starts the
        // result countdown.
        meter.learnActive.store(false, std::memory_order_release);
        state.store(d.kind == LearnDecision::Kind::Done ? Done : Stopped);
        learnCountdown = kResultTicks;
    }
    return t;
}

double LearnDrive::progress(double sampleRate, LearnKind windowKind) const noexcept {
    const double window = sampleRate * windowSeconds(windowKind);
    // Until the audio thread starts the new window, the count is the last one's.
    if (window <= 0.0 || !meter.onCurrentWindow()) return 0.0;
    // Two seconds into a 4 s window at 48 kHz gives 96000 / 192000 = 0.5.
    return std::clamp(static_cast<double>(meter.samples()) / window, 0.0, 1.0);
}

std::string LearnDrive::caption(double drive, double sampleRate, LearnKind windowKind) const {
    return learnCaption(learnState(), windowNumber(), progress(sampleRate, windowKind), drive);
}

LearnDrive::OfflineResult LearnDrive::runOffline(LearnKind kind, double target, double startDrive,
                                                 const std::function<LearnWindow(double drive)>& measure) {
    OfflineResult r;
    r.fit.start(kind, roundTo1(target), startDrive);
    int quiet = 0;
    for (;;) {
        // Counted windows before this one, to notice a window the fit skipped as silent.
        const std::size_t counted = r.fit.results().size();
        const LearnDecision d = r.fit.decide(measure(r.fit.currentDrive()));
        ++r.windows;
        if (d.kind == LearnDecision::Kind::Done || d.kind == LearnDecision::Kind::Stop) {
            r.state = d.kind == LearnDecision::Kind::Done ? Done : Stopped;
            r.drive = d.drive;
            return r;
        }
        // A programme that stays silent would retry forever; offline there is no user to stop it.
        if (r.fit.results().size() == counted && ++quiet > kMaxQuietRetries) {
            r.state = Stopped;
            r.drive = r.fit.bestDrive();
            return r;
        }
    }
}

std::string learnCaption(int state, int windowNumber, double progress, double drive) {
    char text[96];
    switch (state) {
        case LearnDrive::Learning:
            // The percentage rounds down, so progress 0.996 shows 99 %.
            std::snprintf(text, sizeof text, "learning %d \xC2\xB7 %d %%", windowNumber,
                          static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * 100.0)));
            return text;
        case LearnDrive::Done: std::snprintf(text, sizeof text, "Drive set to %.1f dB", drive); return text;
        // Within 0.005 dB of 0 or 30, DRIVE's range ends, the stop is reported as DRIVE reaching
        // an end.
        case LearnDrive::Stopped: return drive <= 0.005 || drive >= 29.995 ? "Drive at its end" : "closest Drive kept";
        // Idle and any unknown state show the key's plain caption.
        default: return "sets Drive once";
    }
}

}  // namespace sheerstone
