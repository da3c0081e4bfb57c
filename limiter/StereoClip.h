#pragma once

#include <array>
#include <cstdint>

#include "BoxStack.h"
#include "ClipCurve.h"
#include "ClipPath.h"
#include "DelayLine.h"
#include "MinHold.h"

namespace kalmor::limiter {

// The clip stage at the head of the engine: lets a shaped share of the peaks be
// clipped before the look-ahead limiter so it has less to do on short transients.
// The signal is split at a crossover; the band above it goes through the main clip
// path at a threshold that can follow the programme (the gate: only what rises above
// what was recently seen is clipped); the band below can be clipped on its own (the
// low clip) and a steady copy can be clipped higher for the lowest frequencies (the
// dual residual). The residuals, filtered and ramped, are added to the delayed dry
// signal, so with the ramp at 0 the stage is a pure delay. Band filters are three-box
// BoxStack low-passes and every high band is the delayed input minus its low-pass,
// so bands add back exactly.
class StereoClip {
public:
    StereoClip();

    // A frequency <= 0 leaves that filter out. Sizes everything and ends with reset().
    void prepare(double fs, double splitHz, double topHz, double residualLowPassHz);
    void reset() noexcept;

    void setGate(bool on, double attackSamples, double releaseSamples, double ratio) noexcept;
    void setLowClip(double threshold, bool lowGate, double amount) noexcept;
    // A count <= 0 makes the low gate use the gate's coefficient.
    void setLowGateTiming(double attackSamples, double releaseSamples) noexcept;
    void setGateMemory(int holdSamples, int tipSamples) noexcept;
    void setThreshold(double staticThreshold) noexcept { staticThreshold_ = staticThreshold; }
    void setLink(double link) noexcept { link_ = link; }
    void setSplitAmount(double sigma) noexcept { splitAmount_ = sigma; }
    void setRamp(double rho) noexcept { ramp_ = rho; }
    void setResidualDual(bool on) noexcept { residualDual_ = on; }
    void setSteadyFactor(double f) noexcept { steadyFactor_ = f; }
    void setBassSkip(double beta) noexcept { bassSkip_ = beta; }
    void setLoudGateBass(double gamma) noexcept { loudGateBass_ = gamma; }
    void setLoudGateAmount(double a) noexcept { loudGateAmount_ = a; }

    ClipCurve& curve() noexcept { return curve_; }

    // One stereo sample in place: prepareRun of that sample, then processNext.
    void process(double& left, double& right) noexcept;

    // The inputs of the next `count` (at most kMaxRun) samples, with the split amount of
    // each, taken ahead: what depends on the input alone, the band split, the delays of
    // the dry signal and the low band, the main path's oversampling and the gate's
    // envelope, runs over all of them at once. processNext() then writes the outputs one
    // sample at a time, in order, exactly as process() would for each input; the
    // thresholds, amounts and ramp it uses are those set before each call. The dual form
    // and the main gate's switch, timing and memory are taken for the whole run, here.
    static constexpr int kMaxRun = ClipPath::kMaxRun;
    void prepareRun(const double (*in)[2], const double* splitAmounts, int count) noexcept;
    void processNext(double& left, double& right) noexcept;

    int latency() const noexcept { return latency_; }
    bool hasSplit() const noexcept { return hasSplit_; }
    // The low band of the output, aligned with it (0 without the split).
    double lowOutput(int channel) const noexcept { return lowOutput_[channel == 0 ? 0 : 1]; }
    // Energy of the clip residuals of the last sample, the low clip's weighted by its amount squared.
    double residualEnergy() const noexcept { return residualEnergy_; }

    // Length of the three-box low-pass the stage uses for a crossover at f (>0).
    static int bandFilterLength(double fs, double f) noexcept;

private:
    // Envelope of one gate: a one-pole follower, or with memory the largest level that
    // has lasted the tip within the hold.
    struct Gate {
        double attack = 1.0;
        double release = 1.0;
        double envelope = 0.0;
        MinHold hold;
        DelayLine tip;
        void restart() noexcept;
        double follow(double level, double attackCoefficient, double releaseCoefficient, int holdSamples) noexcept;
    };

    // What one sample gives the low path.
    struct LowPathInput {
        double in[2];
        double threshold;
        double link;
        double knee;
    };
    // Brings the low path up to date with the samples it missed while its amount was 0.
    void catchUpLowPath() noexcept;

    static void prepareBand(BoxStack& filter, double fs, double f);
    double gatedThreshold(double envelope, double floor) const noexcept;

    // What prepareRun leaves for each sample of the run.
    struct Prepared {
        double low[2];      // the low band, as the low path takes it
        double lowBand[2];  // and aligned with the output
        double dry[2];      // the input, aligned with the output
        double splitAmount;
    };
    std::array<Prepared, kMaxRun> run_{};
    double runHigh_[kMaxRun][2] = {};            // the main path's input, per sample of the run
    double runOversampled_[kMaxRun][2][4] = {};  // and its oversampling
    double runGateEnvelope_[kMaxRun] = {};       // and the gate's envelope
    int runCount_ = 0;
    int runAt_ = 0;
    bool runDual_ = false;

    ClipPath main_;
    ClipPath low_;
    ClipPath steady_;
    // The steady path clips the same input as the main path, so while it runs on every
    // sample its interpolators would give exactly the main path's outputs and it takes
    // those instead; paused, it keeps the interpolators it would have had, and after a
    // restart it rejoins once its own have forgotten the pause.
    bool steadyShares_ = true;
    int steadyRun_ = 0;
    // The low path is heard only through the low clip's amount. While that is 0 the path
    // does not run and its inputs are kept here instead; when the amount rises it first
    // takes the samples it missed (the path forgets anything older than its memory, so a
    // longer pause is caught up from a reset with the last kMemory of them).
    static constexpr int kLowBacklog = 512;
    static_assert(kLowBacklog >= ClipPath::kMemory && (kLowBacklog & (kLowBacklog - 1)) == 0);
    std::array<LowPathInput, kLowBacklog> lowBacklog_{};
    int lowBacklogEnd_ = 0;
    int lowMissed_ = 0;  // samples the low path has not taken, counted up to kLowBacklog
    ClipCurve curve_;

    std::array<BoxStack, 2> split_;
    std::array<BoxStack, 2> top_;
    std::array<BoxStack, 2> residualA_;
    std::array<BoxStack, 2> residualB_;

    bool hasResidualLowPass_ = false;
    bool residualDual_ = false;
    bool hasSplit_ = false;
    bool hasTop_ = false;
    bool gateOn_ = false;
    bool lowGateOn_ = false;

    std::array<DelayLine, 2> splitAligned_;  // input, aligned with the split low-pass
    std::array<DelayLine, 2> topAligned_;    // low band, aligned with the top low-pass
    std::array<DelayLine, 2> dry_;           // input, aligned with the whole stage
    std::array<DelayLine, 2> lowBand_;       // low band, aligned with the output
    std::array<DelayLine, 2> lowResidual_;   // low residual, aligned with the residual low-pass
    std::array<DelayLine, 2> mainResidual_;  // main residual, for the dual form

    double bassSkipIndicator_ = 1.0;
    DelayLine bassSkipDelay_;
    double loudGateBassIndicator_ = 1.0;
    double indicatorCoefficient_ = 1.0;

    double staticThreshold_ = 1.0;
    double lowThreshold_ = 1.0;
    double lowAmount_ = 0.0;
    double steadyFactor_ = 1.0;
    double bassSkip_ = 0.0;
    double loudGateAmount_ = 0.0;
    double loudGateBass_ = 0.0;
    double link_ = 0.0;
    double splitAmount_ = 0.0;
    double ramp_ = 0.0;

    Gate gate_;
    double ratio_ = 1.0;
    Gate lowGate_;  // attack and release of -1 take the gate's
    int holdSamples_ = 0;
    int tipSamples_ = 1;
    int requestedHold_ = 0;
    int requestedTip_ = 1;
    int memoryLimit_ = 0;  // R: a quarter second

    // Samples in a row whose residuals (main, steady and low, as they enter the residual
    // filters) were all +0, counted up to residualMemory_ + 1; past residualMemory_ those
    // filters hold only zeros and give +0, so they are left standing and their boxes'
    // phase is moved on by the pushes they missed when the residuals return.
    int residualRest_ = 0;
    int residualMemory_ = 0;
    std::int64_t missedResidualPushes_ = 0;

    std::array<double, 2> lowOutput_{};
    double residualEnergy_ = 0.0;
    int latency_ = 0;
    int splitDelay_ = 0;
    int topDelay_ = 0;
    int residualDelay_ = 0;
};

}  // namespace kalmor::limiter
