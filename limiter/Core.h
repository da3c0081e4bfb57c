#pragma once

#include <cstdint>
#include <vector>

#include "BoxStack.h"
#include "DelayLine.h"
#include "MinHold.h"

namespace kalmor::limiter {

// Per-sample dynamics handed to Core::process by its owner.
struct CoreDynamics {
    double release = 1.0;      // one-pole coefficient of the fast stage's release
    double slowAttack = 1.0;   // slow stage, target below it
    double slowRelease = 1.0;  // slow stage, target at or above it
    double floorDepth = 0.0;   // share of the slow stage's reduction that acts as a floor
    double link = 0.0;         // channel link of the dB target
    double floorCapDb = 0.0;   // slow reduction beyond which the floor is bent; <= 0 off
    double floorCapSlope = 0.0;
    bool releaseLinear = false;  // fast release interpolates linear gain instead of dB
    int floorHold = 0;           // extra window of the minimum feeding the slow stage
};

// Stereo look-ahead peak limiter. Each output sample is the input delayed by the
// look-ahead minus one, multiplied by a smooth gain that never exceeds the gain
// request of that very sample: the box cascade averages K sliding minima, each
// covering the request being output, and a final min() enforces it exactly.
class Core {
public:
    // quietSteps: the core may be stepped without an output (see Step::out).
    void prepare(int lookAhead, int window, bool quietSteps = false);
    void configure(int total, int layers, const double* ratios);
    void reset() noexcept;

    void process(const double request[2], const double audio[2], int hold, const CoreDynamics& dyn, double out[2],
                 double& reductionDb, const double* slowKey) noexcept;

    // The arguments of one process() call. A null reductionDb asks for no reduction
    // figure, which spares its conversion to dB. A null out (with a null reductionDb;
    // only on a core prepared for quiet steps) asks for no output at all: the core keeps
    // its envelopes and delays going but leaves its gain smoothing behind, and brings it
    // up to date at the next step that asks for an output, to the bit as if it had never
    // stopped.
    struct Step {
        const double* request;
        const double* audio;
        int hold;
        const CoreDynamics* dynamics;
        const double* slowKey;
        double* out;
        double* reductionDb;
    };

    // cores[i].process(steps[i]) for up to two distinct cores, with the same results to
    // the bit; the cores go through each step side by side, so their long chains of dB
    // conversions overlap and share vector registers.
    static constexpr int kMaxInStep = 2;
    static void processInStep(Core* const* cores, const Step* steps, int count) noexcept;

    // first.process(..., outFirst, reductionFirst, ...) and second.process(...) on the
    // same inputs, in step.
    static void processTogether(Core& first, Core& second, const double request[2], const double audio[2], int hold,
                                const CoreDynamics& dyn, double outFirst[2], double& reductionFirst,
                                double outSecond[2], double& reductionSecond, const double* slowKey) noexcept;

    // The inputs of one sample of a run.
    struct RunStep {
        double request[2];
        double audio[2];
        int hold;
        CoreDynamics dynamics;
    };
    // process() for each sample of a run (at most kMaxRun) in turn, without a slow-stage
    // key, with the same results: out[i], reductionDb[i] and floorReductionDb[i] are what
    // the i-th call leaves. The envelopes go sample by sample; the conversions to and
    // from dB take the whole run four at a time in vector lanes, and the delays take it
    // in block copies. Not for a core prepared for quiet steps. A non-null slowDb takes,
    // for each step, the lower of the two channels' slowDb() once the step is done.
    static constexpr int kMaxRun = 64;
    void processRun(const RunStep* steps, int count, double (*out)[2], double* reductionDb, double* floorReductionDb,
                    double* slowDb = nullptr) noexcept;

    // process() without an output (out and reductionDb null) for each sample of a run
    // (at most kMaxRun) in turn, on a core prepared for quiet steps, without a slow-stage
    // key and with the same dynamics throughout, with the same results. The envelopes
    // go sample by sample; the conversions to dB of the minima that moved take the run
    // four at a time.
    void quietRun(const double (*request)[2], const double (*audio)[2], const int* hold, const CoreDynamics& dyn,
                  int count) noexcept;

    int latency() const noexcept { return lookAhead_ - 1; }
    int lookAhead() const noexcept { return lookAhead_; }
    int support() const noexcept { return support_; }
    double slowDb(int channel) const noexcept { return slowDb_[channel]; }
    // A floor under the larger slow-stage reduction of the two channels, in dB, after
    // `steps` more steps with the slow release `slowRelease`, whatever their inputs. NaN
    // settings give NaN.
    double slowReductionFloor(int steps, double slowRelease) const noexcept;
    // A ceiling over the larger slow-stage reduction of the two channels, in dB, through
    // the next `steps` steps without a slow-stage key whose requests are none of them
    // below `lowestRequest`, whatever their holds. NaN when it cannot be told (a NaN
    // request, or coefficients outside [0, 1]).
    double slowReductionCeiling(int steps, double lowestRequest, double slowAttack, double slowRelease) const noexcept;
    double fastDb(int channel) const noexcept { return fastDb_[channel]; }
    double floorReductionDb() const noexcept { return floorReductionDb_; }

private:
    struct Dispatch;
    friend struct Dispatch;
    // The body of process and processInStep for N cores, built once per instruction set.
    template <int N>
    static void run(Core* const* cores, const Step* steps) noexcept;
    // One channel's fast and slow envelopes for a step from the fast stage's minimum and
    // the slow stage's input (dB): the gain target goes to `target`, and the reduction
    // the floor asks for is returned.
    double envelopeStep(int channel, double fastInput, double slowInput, const CoreDynamics& dyn,
                        double& target) noexcept;
    // The stereo link of one step's two targets.
    static void linkTargets(double target[2], double link) noexcept;
    // The fast stage's minima of a run in dB into r (2 i + c), the requests and holds
    // read through the two callables; shared by the run and the quiet run.
    template <class RequestOf, class HoldOf>
    void fastMinimaDb(int count, RequestOf requestOf, HoldOf holdOf, double* r) noexcept;
    // processRun's body, built once per instruction set.
    void runChunk(const RunStep* steps, int count, double (*out)[2], double* reductionDb, double* floorReductionDb,
                  double* slowDb) noexcept;
    // quietRun's body, built once per instruction set.
    void quietChunk(const double (*request)[2], const double (*audio)[2], const int* hold, const CoreDynamics& dyn,
                    int count) noexcept;
    // Gives the gain smoothing the targets of the quiet steps it missed.
    void catchUp() noexcept;

    MinHold fast_[2];
    MinHold slow_[2];
    BoxStack boxes_[2];
    DelayLine gainDelay_[2];
    DelayLine audioDelay_[2];
    DelayLine requestDelay_[2];
    double fastDb_[2] = {0.0, 0.0};
    double slowDb_[2] = {0.0, 0.0};
    double gain_[2] = {1.0, 1.0};
    // The fast stage's sliding minimum often stays put for many samples: its last value
    // and that value in dB, so an unchanged minimum skips the conversion.
    double lastMinimum_[2] = {1.0, 1.0};
    double lastMinimumDb_[2] = {0.0, 0.0};
    double floorReductionDb_ = 0.0;
    // What the latest quiet steps left for the output side (per channel: the gain
    // target, the request and the audio), and how many quiet steps there have been
    // since it last ran. Each box of the cascade rebuilds its sum from its stored values
    // once a period, so the smoothing forgets everything older than two periods of each
    // box plus the gain delay, and the request and audio delays everything older than
    // their delay: a longer pause is caught up from the steps within that reach, with
    // the boxes' phase moved on for the rest.
    struct QuietStep {
        double target[2];
        double request[2];
        double audio[2];
    };
    std::vector<QuietStep> quietSteps_;
    int quietEnd_ = 0;
    std::int64_t quietCount_ = 0;
    int support_ = 1;
    int lookAhead_ = 1;
};

}  // namespace kalmor::limiter
