#include "StereoClip.h"

#include <cmath>

#include "DetMath.h"

namespace kalmor::limiter {

namespace {
constexpr double kBandFilterScale = 1.074;  // box-stack length per period of the crossover
constexpr int kMaxBandFilterLength = (1 << 20) + 1;
constexpr double kIndicatorSeconds = 0.002;  // glide of the bass-skip and loud-gate indicators
constexpr double kMemorySeconds = 0.25;      // upper bound of the gate's hold and tip
constexpr double kMinLowThreshold = 1e-9;
constexpr double kDefaultRate = 48000.0;

double clamp01(double v) noexcept { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// std::fmax(|a|, |b|), written out: the library call costs more than the comparison.
// A NaN loses to a number, as with fmax.
double largerMagnitude(double a, double b) noexcept {
    const double x = std::fabs(a), y = std::fabs(b);
    return x > y || y != y ? x : y;
}
}  // namespace

void StereoClip::Gate::restart() noexcept {
    envelope = 0.0;
    hold.reset();
    tip.reset(0.0);
}

double StereoClip::Gate::follow(double level, double attackCoefficient, double releaseCoefficient,
                                int holdSamples) noexcept {
    if (holdSamples > 0) {
        // A level counts as seen once it has lasted the tip; it is then remembered for the hold.
        const double seen = tip.push(level);
        envelope = -hold.push(-seen, holdSamples);
    } else {
        envelope += (level - envelope) * (level > envelope ? attackCoefficient : releaseCoefficient);
    }
    return envelope;
}

StereoClip::StereoClip() {
    main_.init();
    low_.init();
    steady_.init();
    lowGate_.attack = -1.0;
    lowGate_.release = -1.0;
}

int StereoClip::bandFilterLength(double fs, double f) noexcept {
    const double length = std::trunc(kBandFilterScale * fs / f + 0.5);
    if (!(length < kMaxBandFilterLength)) return kMaxBandFilterLength;
    const int h = static_cast<int>(length);
    // An odd length keeps the group delay a whole number of samples.
    return h < 4 ? 3 : (h | 1);
}

void StereoClip::prepareBand(BoxStack& filter, double fs, double f) {
    filter.prepare(bandFilterLength(fs, f), 3, kBoxRatios3);
}

void StereoClip::prepare(double fs, double splitHz, double topHz, double residualLowPassHz) {
    if (!(fs > 0.0)) fs = kDefaultRate;

    memoryLimit_ = static_cast<int>(std::trunc(kMemorySeconds * fs));
    for (Gate* g : {&gate_, &lowGate_}) {
        g->hold.prepare(memoryLimit_ + 2);
        g->tip.prepare(memoryLimit_ + 1, 1, 0.0);
    }
    setGateMemory(requestedHold_, requestedTip_);

    hasSplit_ = splitHz > 0.0;
    hasTop_ = topHz > 0.0;
    hasResidualLowPass_ = residualLowPassHz > 0.0;
    for (int c = 0; c < 2; ++c) {
        const auto i = static_cast<std::size_t>(c);
        if (hasSplit_) prepareBand(split_[i], fs, splitHz);
        if (hasTop_) prepareBand(top_[i], fs, topHz);
        if (hasResidualLowPass_) {
            prepareBand(residualA_[i], fs, residualLowPassHz);
            prepareBand(residualB_[i], fs, residualLowPassHz);
        }
    }
    // Box stacks of odd length have a whole-sample group delay, (length - 1) / 2.
    splitDelay_ = hasSplit_ ? (split_[0].support() - 1) / 2 : 0;
    topDelay_ = hasTop_ ? (top_[0].support() - 1) / 2 : 0;
    residualDelay_ = hasResidualLowPass_ ? (residualA_[0].support() - 1) / 2 : 0;
    const int pathLatency = main_.latency();
    latency_ = pathLatency + residualDelay_ + topDelay_ + splitDelay_;
    // The residual delays are shorter than the boxes they stand beside.
    residualMemory_ = hasResidualLowPass_ ? residualA_[0].memory() : 0;

    for (int c = 0; c < 2; ++c) {
        const auto i = static_cast<std::size_t>(c);
        splitAligned_[i].prepare(splitDelay_, splitDelay_, 0.0);
        topAligned_[i].prepare(topDelay_, topDelay_, 0.0);
        dry_[i].prepare(latency_, latency_, 0.0);
        lowBand_[i].prepare(pathLatency + residualDelay_, pathLatency + residualDelay_, 0.0);
        lowResidual_[i].prepare(residualDelay_, residualDelay_, 0.0);
        mainResidual_[i].prepare(residualDelay_, residualDelay_, 0.0);
    }
    // Until the path has produced its first residual, nothing is skipped.
    bassSkipDelay_.prepare(pathLatency, pathLatency, 1.0);
    indicatorCoefficient_ = onePole(kIndicatorSeconds * fs);

    reset();
}

void StereoClip::reset() noexcept {
    main_.reset(staticThreshold_);
    steady_.reset(staticThreshold_);
    low_.reset(lowThreshold_);
    for (int c = 0; c < 2; ++c) {
        const auto i = static_cast<std::size_t>(c);
        if (hasSplit_) split_[i].reset(0.0);
        if (hasTop_) top_[i].reset(0.0);
        if (hasResidualLowPass_) {
            residualA_[i].reset(0.0);
            residualB_[i].reset(0.0);
        }
        splitAligned_[i].reset(0.0);
        topAligned_[i].reset(0.0);
        dry_[i].reset(0.0);
        lowBand_[i].reset(0.0);
        lowResidual_[i].reset(0.0);
        mainResidual_[i].reset(0.0);
    }
    steadyShares_ = true;
    steadyRun_ = 0;
    runCount_ = 0;
    runAt_ = 0;
    lowBacklogEnd_ = 0;
    lowMissed_ = 0;
    bassSkipDelay_.reset(1.0);
    bassSkipIndicator_ = 1.0;
    loudGateBassIndicator_ = 1.0;
    gate_.restart();
    lowGate_.restart();
    lowOutput_ = {0.0, 0.0};
    residualEnergy_ = 0.0;
    residualRest_ = residualMemory_ + 1;
    missedResidualPushes_ = 0;
}

void StereoClip::setGate(bool on, double attackSamples, double releaseSamples, double ratio) noexcept {
    if (on && !gateOn_) gate_.restart();
    gateOn_ = on;
    gate_.attack = onePole(attackSamples);
    gate_.release = onePole(releaseSamples);
    ratio_ = ratio > 1.0 ? ratio : 1.0;
}

void StereoClip::setLowClip(double threshold, bool lowGate, double amount) noexcept {
    lowThreshold_ = threshold > kMinLowThreshold ? threshold : kMinLowThreshold;
    if (lowGate && !lowGateOn_) lowGate_.restart();
    lowGateOn_ = lowGate;
    lowAmount_ = clamp01(amount);
}

void StereoClip::setLowGateTiming(double attackSamples, double releaseSamples) noexcept {
    lowGate_.attack = attackSamples > 0.0 ? onePole(attackSamples) : -1.0;
    lowGate_.release = releaseSamples > 0.0 ? onePole(releaseSamples) : -1.0;
}

void StereoClip::setGateMemory(int holdSamples, int tipSamples) noexcept {
    requestedHold_ = holdSamples;
    requestedTip_ = tipSamples;
    const int r = memoryLimit_;
    const int hold = holdSamples < 1 ? 0 : (holdSamples < r ? holdSamples : r);
    // Entering the memory mode starts from an empty memory: the queues were not fed while
    // the one-pole envelope ran, and their time stamps would be stale.
    if (holdSamples_ == 0 && hold > 0) {
        gate_.restart();
        lowGate_.restart();
    }
    holdSamples_ = hold;
    tipSamples_ = tipSamples < r ? tipSamples : r;
    if (tipSamples_ < 1) tipSamples_ = 1;
    gate_.tip.setDelay(tipSamples_);
    lowGate_.tip.setDelay(tipSamples_);
}

double StereoClip::gatedThreshold(double envelope, double floor) const noexcept {
    // The knee starts `ratio` above what the envelope has seen.
    const double t = envelope * ratio_ / curve_.kneeStart();
    return t > floor ? t : floor;
}

void StereoClip::catchUpLowPath() noexcept {
    int missed = lowMissed_;
    if (missed > ClipPath::kMemory) {
        low_.reset(lowThreshold_);
        missed = ClipPath::kMemory;
    }
    ClipCurve curve;
    for (int k = missed; k > 0; --k) {
        const LowPathInput& in = lowBacklog_[static_cast<std::size_t>((lowBacklogEnd_ - k) & (kLowBacklog - 1))];
        curve.setKnee(in.knee);
        double out[2];
        double energy = 0.0;
        low_.process(in.in, in.threshold, in.link, curve, out, energy);
    }
    lowMissed_ = 0;
}

void StereoClip::process(double& left, double& right) noexcept {
    const double in[1][2] = {{left, right}};
    prepareRun(in, &splitAmount_, 1);
    processNext(left, right);
}

void StereoClip::prepareRun(const double (*in)[2], const double* splitAmounts, int count) noexcept {
    count = count < kMaxRun ? (count > 0 ? count : 0) : kMaxRun;
    runDual_ = hasResidualLowPass_ && residualDual_;
    if (!runDual_) {
        // The steady path takes over the main path's interpolators as of the last
        // sample they ran for, before they run ahead over this run.
        if (steadyShares_) steady_.adoptInterpolators(main_);
        steadyShares_ = false;
        steadyRun_ = 0;
    }
    // The channels share nothing here, so each takes the whole run in turn, its delays
    // in block copies.
    for (int c = 0; c < 2; ++c) {
        const auto i = static_cast<std::size_t>(c);
        double x[kMaxRun], l[kMaxRun], h[kMaxRun], delayed[kMaxRun];
        for (int k = 0; k < count; ++k) x[k] = in[k][c];
        if (hasSplit_) {
            for (int k = 0; k < count; ++k) l[k] = split_[i].process(x[k]);
            splitAligned_[i].pushRun(x, count, delayed);
            for (int k = 0; k < count; ++k) h[k] = delayed[k] - splitAmounts[k] * l[k];
        } else {
            for (int k = 0; k < count; ++k) {
                l[k] = 0.0;
                h[k] = x[k];
            }
        }
        if (hasTop_)
            for (int k = 0; k < count; ++k) h[k] = top_[i].process(h[k]);
        for (int k = 0; k < count; ++k) runHigh_[k][c] = h[k];
        topAligned_[i].pushRun(l, count, delayed);
        for (int k = 0; k < count; ++k) run_[static_cast<std::size_t>(k)].low[c] = delayed[k];
        if (hasSplit_) {
            double lowBand[kMaxRun];
            lowBand_[i].pushRun(delayed, count, lowBand);
            for (int k = 0; k < count; ++k) run_[static_cast<std::size_t>(k)].lowBand[c] = lowBand[k];
        }
        dry_[i].pushRun(x, count, delayed);
        for (int k = 0; k < count; ++k) run_[static_cast<std::size_t>(k)].dry[c] = delayed[k];
    }
    for (int k = 0; k < count; ++k) run_[static_cast<std::size_t>(k)].splitAmount = splitAmounts[k];
    // The gate follows the main path's input alone, with settings that only change
    // between runs.
    if (gateOn_)
        for (int k = 0; k < count; ++k)
            runGateEnvelope_[k] = gate_.follow(largerMagnitude(runHigh_[k][0], runHigh_[k][1]), gate_.attack,
                                               gate_.release, holdSamples_);
    main_.upsampleRun(runHigh_, count, runOversampled_);
    runCount_ = count;
    runAt_ = 0;
}

void StereoClip::processNext(double& left, double& right) noexcept {
    if (runAt_ >= runCount_) {
        // Nothing was prepared: a caller's mistake, answered with silence.
        left = right = 0.0;
        return;
    }
    const int at = runAt_++;
    const Prepared& prepared = run_[static_cast<std::size_t>(at)];
    const double* const high = runHigh_[at];
    const double* const low = prepared.low;
    const double splitAmount = prepared.splitAmount;

    const double t0 = staticThreshold_;
    double t = t0;
    if (gateOn_) t = gatedThreshold(runGateEnvelope_[at], t0);

    // How much of the programme lies above the crossover decides whether bass-heavy
    // passages skip the main clip or keep the loud gate.
    const bool shares = hasSplit_ && (bassSkip_ > 0.0 || loudGateBass_ > 0.0);
    double full = 0.0;
    double upper = 0.0;
    if (shares) {
        for (int c = 0; c < 2; ++c) {
            const double f = high[c] + splitAmount * low[c];
            full = largerMagnitude(full, f);
            upper = largerMagnitude(upper, f - low[c]);
        }
    }

    double loudAmount = loudGateAmount_;
    if (shares && loudGateBass_ > 0.0) {
        const double target = upper < loudGateBass_ * full ? 0.0 : 1.0;
        loudGateBassIndicator_ += (target - loudGateBassIndicator_) * indicatorCoefficient_;
        loudAmount *= loudGateBassIndicator_;
    }
    if (loudAmount > 0.0) t = t0 + (t - t0) * (1.0 - loudAmount);

    if (hasSplit_ && bassSkip_ > 0.0) {
        const double target = upper < bassSkip_ * full ? 0.0 : 1.0;
        bassSkipIndicator_ += (target - bassSkipIndicator_) * indicatorCoefficient_;
    } else {
        bassSkipIndicator_ = 1.0;
    }

    const bool dual = runDual_;
    double tLow = lowThreshold_;
    if (hasSplit_ && lowGateOn_) {
        const double level = largerMagnitude(low[0], low[1]);
        const double attack = lowGate_.attack < 0.0 ? gate_.attack : lowGate_.attack;
        const double release = lowGate_.release < 0.0 ? gate_.release : lowGate_.release;
        tLow = gatedThreshold(lowGate_.follow(level, attack, release, holdSamples_), tLow);
    }

    // The main path, and the steady and low paths where they run, go through their
    // steps side by side (each gives exactly what its own process() call would).
    ClipPath* paths[ClipPath::kMaxInStep] = {&main_};
    double inputs[ClipPath::kMaxInStep][2] = {{high[0], high[1]}};
    double thresholds[ClipPath::kMaxInStep] = {t};
    bool sharesFirst[ClipPath::kMaxInStep] = {false, false, false};
    int count = 1;
    int steadyAt = -1;
    int lowAt = -1;
    if (dual) {
        steadyAt = count++;
        paths[steadyAt] = &steady_;
        inputs[steadyAt][0] = high[0];
        inputs[steadyAt][1] = high[1];
        thresholds[steadyAt] = t0 * steadyFactor_;
        sharesFirst[steadyAt] = steadyShares_;
    }
    if (hasSplit_ && !(lowAmount_ > 0.0)) {
        // Its residual would be multiplied by 0 and leave as a zero of one sign or the
        // other; the filters after it give the same bits for either sign.
        lowBacklog_[static_cast<std::size_t>(lowBacklogEnd_)] = {{low[0], low[1]}, tLow, link_, curve_.knee()};
        lowBacklogEnd_ = (lowBacklogEnd_ + 1) & (kLowBacklog - 1);
        if (lowMissed_ < kLowBacklog) ++lowMissed_;
    } else if (hasSplit_) {
        if (lowMissed_ > 0) catchUpLowPath();
        lowAt = count++;
        paths[lowAt] = &low_;
        inputs[lowAt][0] = low[0];
        inputs[lowAt][1] = low[1];
        thresholds[lowAt] = tLow;
    }
    double residuals[ClipPath::kMaxInStep][2];
    double energies[ClipPath::kMaxInStep] = {0.0, 0.0, 0.0};
    ClipPath::processInStep(paths, count, inputs, thresholds, link_, curve_, residuals, energies, sharesFirst,
                            runOversampled_[at]);
    if (dual && !steadyShares_ && ++steadyRun_ >= ClipPath::kInterpolatorMemory) steadyShares_ = true;

    double mainResidual[2] = {residuals[0][0], residuals[0][1]};
    const double mainEnergy = energies[0];
    const double skip = bassSkipDelay_.push(bassSkipIndicator_);
    mainResidual[0] *= skip;
    mainResidual[1] *= skip;

    double steadyResidual[2] = {0.0, 0.0};
    if (steadyAt >= 0) {
        steadyResidual[0] = residuals[steadyAt][0];
        steadyResidual[1] = residuals[steadyAt][1];
    }

    double lowResidual[2] = {0.0, 0.0};
    if (lowAt >= 0) {
        lowResidual[0] = residuals[lowAt][0];
        lowResidual[1] = residuals[lowAt][1];
        residualEnergy_ = lowAmount_ * lowAmount_ * energies[lowAt] + mainEnergy;
    } else {
        residualEnergy_ = mainEnergy;
    }

    double out[2];
    const double lowPart[2] = {hasSplit_ ? lowAmount_ * lowResidual[0] : 0.0,
                               hasSplit_ ? lowAmount_ * lowResidual[1] : 0.0};
    const bool still = mainResidual[0] == 0.0 && mainResidual[1] == 0.0 && steadyResidual[0] == 0.0 &&
                       steadyResidual[1] == 0.0 && lowPart[0] == 0.0 && lowPart[1] == 0.0;
    residualRest_ = still ? (residualRest_ <= residualMemory_ ? residualRest_ + 1 : residualRest_) : 0;
    if (residualRest_ > residualMemory_) {
        // Every residual filter holds only zeros and would add a zero to the dry signal.
        ++missedResidualPushes_;
        for (int c = 0; c < 2; ++c) {
            const auto i = static_cast<std::size_t>(c);
            lowOutput_[i] = hasSplit_ ? prepared.lowBand[c] + ramp_ * 0.0 : 0.0;
            out[c] = prepared.dry[c] + ramp_ * 0.0;
        }
        left = out[0];
        right = out[1];
        return;
    }
    if (missedResidualPushes_ > 0) {
        for (int c = 0; c < 2; ++c) {
            const auto i = static_cast<std::size_t>(c);
            residualA_[i].skip(missedResidualPushes_);
            residualB_[i].skip(missedResidualPushes_);
        }
        missedResidualPushes_ = 0;
    }
    for (int c = 0; c < 2; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const double b = lowPart[c];
        lowOutput_[i] = hasSplit_ ? prepared.lowBand[c] + ramp_ * lowResidual_[i].push(b) : 0.0;
        const double dry = prepared.dry[c];
        const double m = mainResidual[c];
        double r;
        if (hasResidualLowPass_) {
            // The high part of the main residual is kept running in both forms so that
            // switching the dual form on does not start from a stale filter.
            const double mainHigh = mainResidual_[i].push(m) - residualB_[i].process(m);
            r = dual ? residualA_[i].process(b + steadyResidual[c]) + mainHigh : residualA_[i].process(b + m);
        } else {
            r = b + m;
        }
        out[c] = dry + ramp_ * r;
    }
    left = out[0];
    right = out[1];
}

}  // namespace kalmor::limiter
