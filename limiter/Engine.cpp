#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "BassTracker.h"
#include "BoxStack.h"
#include "Containment.h"
#include "Core.h"
#include "DelayLine.h"
#include "DetMath.h"
#include "Loudness.h"
#include "StereoClip.h"
#include "SubLock.h"
#include "TransientLink.h"
#include "TruePeakDetector.h"
#include "VerifyStage.h"

namespace kalmor::limiter {

namespace {

constexpr int kMinimumCeilingRing = 8192;
// Samples the chain runs before the verify stage takes them in one pass.
constexpr int kRun = 64;
constexpr double kGateRatio = 1.0592537251772889;  // +0.5 dB: the gate's knee starts above the envelope
// How far a floor under the slow stage's reduction must clear a mark to be sure of it.
constexpr double kFloorMarginDb = 1e-6;
// Samples either side of a hard edge of the stream that the verify stage holds to a
// ceiling lowered by kEdgeMargin (-0.05 dB), covering its detector's short reading
// of such a step: every sample whose estimate the edge reaches, which is as far as the
// detector's interpolation looks either way (its latency). A step rings on each side
// as a band-limited reconstruction draws it, and the detector's interpolation, shorter
// than an ideal one, draws that ringing lower: up to 0.03 dB at the edges of real
// music cut at arbitrary points. Only the first and last millisecond can be lowered.
constexpr std::int64_t kEdgeSamples = TruePeakDetector::kLatency;
constexpr double kEdgeMargin = 0.99426007395295671;

double rampToward(double value, bool on, double step) noexcept {
    return on ? std::min(value + step, 1.0) : std::max(value - step, 0.0);
}

double clamp01(double x) noexcept { return std::clamp(x, 0.0, 1.0); }

// dbToGain of a value that mostly stays put (a finished glide, a fixed setting): the
// last answer is kept, so a steady value costs a comparison instead of a series.
// +0.0 and -0.0 compare equal and give the same gain; a NaN is never kept.
struct GainMemo {
    double db = std::numeric_limits<double>::quiet_NaN();
    double gain = 1.0;
    double operator()(double x) noexcept {
        if (!(x == db)) {
            db = x;
            gain = dbToGain(x);
        }
        return gain;
    }
};

void countReduction(double db, std::int64_t& count, double& sum, double& max) noexcept {
    if (db <= 0.01) return;
    ++count;
    sum += db;
    max = std::max(max, db);
}

}  // namespace

struct Engine::Impl {
    // Settings: the working copy, and what only prepare() may change.
    Params p;
    double fs = 48000.0;
    bool truePeak = true;
    bool live = false;
    double splitHz = 120.0, topHz = 0.0, residualLowPassHz = 0.0;

    int lookAhead = 1;     // N
    int window = 1;        // W: the upper bound of every hold
    int subLookAhead = 1;  // S
    int clipLatency = 0, subLatency = 0, detectorLatency = 0, coreLatency = 0, containLatency = 0, verifyLatency = 0;
    int preVerifyLatency = 0;
    int totalLatency = 0;

    StereoClip clip;
    SubLock sub;
    DelayLine subDry[2];
    SubLock::Settings subSettings;
    TruePeakDetector detector[2];
    DelayLine audioDelay[2];
    DelayLine lowDelay[2];
    Core cores[2];
    int active = 0;
    // From a reset until the first change of the smoothing cascade both cores have the
    // same configuration and take the same inputs, so the inactive one would repeat the
    // active one bit for bit: it is left standing and given the active one's state at
    // the moment they part.
    bool twins = true;
    Containment containment[2];
    DelayLine containmentDry[2];
    // The faded-out sub lock's inputs over a run the cores took first: nothing reads the
    // sub lock within such a run, so it takes them all at once after the clip stage.
    struct SubBacklog {
        double low[kRun][2];
        double high[kRun][2];
        double ceiling[kRun];
        int lowHold[kRun];
        int count = 0;
    };
    SubBacklog subBacklog;
    bool subDeferred = false;
    VerifyStage verify;
    BassTracker bass;
    Loudness codecMeter;

    // Smoothed values and switch-over ramps.
    double driveDb = 0.0, ceilingDb = -1.0, clipOffsetDb = 0.0, floorDepth = 0.0, clipKnee = 0.35;
    double clipLink = 0.0, clipSplit = 0.0, clipLowOffsetDb = 0.0;
    double clipRamp = 0.0, lowClipRamp = 0.0, containmentRamp = 0.0, subRamp = 0.0;
    double crossfade = 0.0;
    bool crossfading = false, pending = false;
    int pendingLookAhead = 1, pendingLayers = 1;
    double stability = 0.0;

    // Derived at prepare or by applyInstantParams.
    double glide = 1.0, rampStep = 1.0, stabilityCoefficient = 1.0;
    double releaseCoefficient = 1.0, slowAttackCoefficient = 1.0, slowReleaseCoefficient = 1.0;
    int floorHoldSamples = 0, holdSamples = 0, holdUpper = 0, subHoldMax = 0;
    double envelopeRelease = 1.0, bassRelease = 1.0, steadyGain = 1.0;
    double lowEnvelope = 0.0, peakEnvelope = 0.0;

    // Linear ceiling of every input sample, so each stage compares against the
    // ceiling that was in force when the sample it is working on entered.
    std::vector<double> ceilingRing;
    std::int64_t ringMask = kMinimumCeilingRing - 1;
    std::int64_t written = 0;  // w
    // The first input sample past the input's end (endInputAfter), in the count of w.
    std::int64_t inputEnd = std::numeric_limits<std::int64_t>::max();

    double codecWeight = 1.0, codecCoefficient = 1.0;
    std::int64_t codecCounter = 0;
    bool codecActive = false;

    EngineStats stats;
    double lastFloorReductionDb = 0.0;

    GainMemo ceilingGain, driveGain, clipOffsetGain, clipLowOffsetGain, loudSteadyGain, lowMarginGain;

    int ms(double milliseconds) const noexcept { return msToSamplesClamped(milliseconds, fs, 0, window); }
    double ringAt(std::int64_t index) const noexcept {
        return ceilingRing[static_cast<std::size_t>(std::max<std::int64_t>(index, 0) & ringMask)];
    }
    double ceilingTargetDb() const noexcept {
        return p.ceiling_db - (p.codec_margin_auto ? p.codec_margin_db * codecWeight : 0.0) - (live ? 0.05 : 0.0);
    }
    int attackSamples() const noexcept { return std::max(1, std::min(lookAhead, ms(p.attack_ms))); }

    static double ceilingAt(const void* context, std::int64_t index) noexcept {
        const Impl& self = *static_cast<const Impl*>(context);
        const std::int64_t source = index - self.preVerifyLatency;
        const double ceiling = self.ringAt(source);
        // Where the stream starts or a render cuts it, the verify stage sees a hard step
        // into or out of silence: the one signal no filter has band-limited, and the one
        // whose true peak its 8x detector reads short. The samples whose estimates reach
        // such an edge answer to a lower ceiling (kEdgeMargin).
        const bool nearStart = source >= -kEdgeSamples && source < kEdgeSamples;
        const bool nearEnd = source >= self.inputEnd - kEdgeSamples && source - kEdgeSamples < self.inputEnd;
        return nearStart || nearEnd ? ceiling * kEdgeMargin : ceiling;
    }

    void prepare(double sampleRate, const Params& params);
    void reset() noexcept;
    void setParams(const Params& params) noexcept;
    void applyInstantParams() noexcept;
    void snapToParams() noexcept;
    void updateCodecWeight(double left, double right) noexcept;
    void takeRunInput(const float* left, const float* right, int count, double (*driven)[2]) noexcept;

    // What the chain up to the true-peak detectors leaves for the rest, per sample.
    struct Ahead {
        double x[2];    // after the clip stage and the sub lock
        double low[2];  // the clip stage's low band, aligned with the detectors' answers
        double floorDepth;
        std::int64_t n;  // the sample's place in the ceiling ring
        int hold;
    };
    // The bass tracker's answer for one input sample: its period, and whether the bass
    // counts as stable.
    struct BassStep {
        int period;
        bool stable;
    };
    BassStep trackBass(double left, double right) noexcept {
        const int period = bass.push((left + right) * 0.5);
        // Only the low clip's wait for a stable bass reads whether it is stable.
        const bool stable = p.clip_low_unstable_only && p.bass_stable_cycles >= 1 &&
                            bass.stableCount() >= p.bass_stable_cycles && bass.lastPeriod() >= 1;
        return {period, stable};
    }
    int holdFor(int period) const noexcept {
        return p.hold_auto ? std::max(holdSamples, std::min(holdUpper, period)) : holdSamples;
    }
    // `bassStep` is the tracker's answer for this sample when it was taken ahead of the
    // clip stage, and `slowDb` the active core's lower slowDb() as it stood after the
    // sample before this one went through, when the cores went first (null: taken from
    // the tracker and the core here).
    void processToDetectors(double inLeft, double inRight, Ahead& ahead, const BassStep* bassStep = nullptr,
                            const double* slowDb = nullptr) noexcept;
    // The detectors' answers for the samples ahead of them and the audio aligned with
    // those answers, one sample or a whole run at a time, with the same results.
    void detectOne(const Ahead& ahead, double peak[2], double x[2]) noexcept;
    void detectRun(const Ahead* ahead, int count, double (*peak)[2], double (*x)[2]) noexcept;
    // 15.-19. What the cores take for one sample (into step); returns the slow-stage key
    // (in key) or null.
    const double* coreInputs(const Ahead& ahead, const double peak[2], const double aligned[2], Core::RunStep& step,
                             double key[2]) noexcept;
    void processFromDetectors(const Ahead& ahead, const double peak[2], const double aligned[2], double& outLeft,
                              double& outRight, double& reduction) noexcept;
    // 20.-21. The cores' outputs mixed, counted, and a finished crossfade handed over.
    void finishSample(const double outA[2], const double outB[2], double reductionA, double reductionB,
                      double floorReductionDb, double& outLeft, double& outRight, double& reduction) noexcept;
    // Both below take `slowFloor`, the active core's slowReductionFloor over the run
    // (the last sample of a run reads the slow stage count - 1 steps on).
    // Whether, with the loud amount held, the active core may take the run at once: it
    // runs alone, without a slow-stage key, and what it is given does not follow its
    // own state within the run.
    // `slowCeiling` (NaN if unknown): a ceiling over its slow-stage reduction through the run.
    bool coreTakesRuns(double slowFloor, double slowCeiling = std::numeric_limits<double>::quiet_NaN()) const noexcept;
    // Whether the clip stage is sure to take the same loud amount for the whole run
    // whatever the cores do, so its samples may go through the chain a stage at a time
    // instead of a sample at a time.
    bool loudAmountHolds(double slowFloor) const noexcept;
    // Whether the cores may take a run before the clip stage does. In master quality,
    // with the sub lock faded out for good, the detectors take the clip stage's output
    // from as far back as the sub lock's delay: when that is a run or more, nothing the
    // clip stage does within the run reaches the cores, and the clip stage, which follows
    // the cores, can be given what they left after each of its samples.
    bool coresRunFirst(int count) const noexcept {
        return !live && !crossfading && !p.sub_lock && !(subRamp > 0.0) && subLatency >= count;
    }
    // One sample's share of the block's statistics, once it has left the cores.
    void tally(BlockStats& result, double reduction) const noexcept {
        result.reductionDb = std::max(result.reductionDb, reduction);
        result.floorReductionDb = std::max(result.floorReductionDb, lastFloorReductionDb);
    }
    // A run's detector answers through the active core and the stages after it: in one
    // pass when the core may take the run at once, else a sample at a time, with the same
    // results. `slow`, when given, receives the core's lower slowDb() after each sample.
    void coresTake(const Ahead* ahead, const double (*peaks)[2], const double (*aligned)[2], int count, bool wholeRun,
                   double* outLeft, double* outRight, BlockStats& result, double* slow) noexcept;
    // The run through the cores and their bookkeeping, then through the clip stage.
    void coresFirst(const double (*driven)[2], int count, double* containmentRamps, double* outLeft, double* outRight,
                    BlockStats& result) noexcept;
    void processRun(float* left, float* right, int count, BlockStats& result) noexcept;
};

void Engine::Impl::prepare(double sampleRate, const Params& params) {
    p = params;
    fs = (std::isfinite(sampleRate) && sampleRate >= 1000.0) ? sampleRate : 48000.0;
    truePeak = p.true_peak;
    live = p.live;
    splitHz = p.clip_split_hz;
    topHz = p.clip_top_hz;
    residualLowPassHz = p.clip_res_lp_hz;

    window = std::max(1, msToSamplesClamped(100.0, fs, 1, 1 << 24));
    // A record filled directly is not range-checked; the look-ahead never exceeds the hold window.
    lookAhead = std::max(1, msToSamplesClamped(std::max(p.attack_ms, p.attack_max_ms), fs, 1, window));

    clip.prepare(fs, splitHz, topHz, residualLowPassHz);
    clipLatency = clip.latency();

    codecMeter.prepare(fs, 2, nullptr, 0);
    codecCoefficient = onePoleMs(1000.0, fs);

    subLookAhead = std::max(1, msToSamplesClamped(3.0, fs, 1, window));
    sub.prepare(subLookAhead, window);
    subLatency = live ? 0 : sub.latency();

    detectorLatency = truePeak ? TruePeakDetector::kLatency : 0;
    for (int c = 0; c < 2; ++c) {
        subDry[c].prepare(subLatency, subLatency, 0.0);
        audioDelay[c].prepare(detectorLatency, detectorLatency, 0.0);
        lowDelay[c].prepare(detectorLatency + subLatency, detectorLatency + subLatency, 0.0);
        containment[c].prepare(fs, true);
        containmentDry[c].prepare(containment[c].latency(), containment[c].latency(), 0.0);
        cores[c].prepare(lookAhead, window);
    }
    coreLatency = cores[0].latency();
    containLatency = live ? 0 : containment[0].latency();
    verifyLatency = 0;
    if (truePeak) {
        verify.prepare(fs);
        verifyLatency = verify.latency();
    }
    preVerifyLatency = clipLatency + subLatency + detectorLatency + coreLatency + containLatency;
    totalLatency = verifyLatency + preVerifyLatency;

    glide = onePoleMs(20.0, fs);
    rampStep = 1.0 / std::max(0.02 * fs, 1.0);
    stabilityCoefficient = onePoleMs(5.0, fs);

    // The ring must hold every sample still inside the chain and the run the verify
    // stage has yet to take; it only grows past its usual size for extreme settings at
    // high rates.
    std::int64_t size = kMinimumCeilingRing;
    while (size < totalLatency + kRun + 2) size <<= 1;
    ceilingRing.assign(static_cast<std::size_t>(size), 1.0);
    ringMask = size - 1;

    reset();
}

void Engine::Impl::reset() noexcept {
    for (int c = 0; c < 2; ++c) {
        detector[c].reset();
        subDry[c].reset();
        audioDelay[c].reset();
        lowDelay[c].reset();
        containment[c].reset();
        containmentDry[c].reset();
        cores[c].reset();
    }
    clip.reset();
    sub.reset();
    stability = 0.0;
    if (truePeak) verify.reset();
    codecMeter.reset();
    codecWeight = 1.0;
    codecCounter = 0;
    codecActive = false;
    lowEnvelope = peakEnvelope = 0.0;
    bass.prepare(fs, 0, window);
    bass.setSustain(p.bass_sustain_ms);
    active = 0;
    snapToParams();
    twins = true;
    std::fill(ceilingRing.begin(), ceilingRing.end(), dbToGain(ceilingDb));
    written = 0;
    inputEnd = std::numeric_limits<std::int64_t>::max();
    stats = EngineStats{};
    lastFloorReductionDb = 0.0;
}

void Engine::Impl::snapToParams() noexcept {
    driveDb = p.drive_db;
    ceilingDb = ceilingTargetDb();
    clipOffsetDb = p.clip_offset_db;
    floorDepth = p.floor_depth;
    clipKnee = p.clip_knee;
    clipLink = p.clip_link;
    clipSplit = p.clip_split;
    clipLowOffsetDb = p.clip_low_offset_db;
    clipRamp = p.clip ? 1.0 : 0.0;
    lowClipRamp = p.clip_low ? 1.0 : 0.0;
    containmentRamp = p.containment ? 1.0 : 0.0;
    applyInstantParams();
    const int attack = attackSamples();
    const double* ratios = boxRatiosFor(p.kernel_layers);
    cores[0].configure(attack, p.kernel_layers, ratios);
    cores[1].configure(attack, p.kernel_layers, ratios);
    sub.configure(std::min(attack, subLookAhead), p.kernel_layers, ratios);
    subRamp = p.sub_lock ? 1.0 : 0.0;
    pendingLookAhead = attack;
    pendingLayers = p.kernel_layers;
    crossfade = 0.0;
    crossfading = pending = false;
}

void Engine::Impl::setParams(const Params& params) noexcept {
    const bool cascadeChanged = !(params.attack_ms == p.attack_ms) || params.kernel_layers != p.kernel_layers;
    p = params;
    p.true_peak = truePeak;
    p.live = live;
    p.clip_split_hz = splitHz;
    p.clip_top_hz = topHz;
    p.clip_res_lp_hz = residualLowPassHz;
    applyInstantParams();
    if (!cascadeChanged) return;
    pendingLookAhead = attackSamples();
    pendingLayers = p.kernel_layers;
    if (crossfading) {
        pending = true;
        return;
    }
    if (twins) {
        // Same sizes on both sides: the copy reuses the inactive core's storage.
        cores[1 - active] = cores[active];
        twins = false;
    }
    cores[1 - active].configure(pendingLookAhead, pendingLayers, boxRatiosFor(pendingLayers));
    crossfade = 0.0;
    crossfading = true;
    pending = false;
}

void Engine::Impl::applyInstantParams() noexcept {
    releaseCoefficient = onePoleMs(p.release_ms, fs);
    slowAttackCoefficient = onePoleMs(p.slow_attack_ms, fs);
    slowReleaseCoefficient = onePoleMs(p.slow_release_ms, fs);
    floorHoldSamples = ms(p.floor_hold_ms);
    holdSamples = ms(p.hold_ms);
    holdUpper = p.hold_auto ? std::min(std::max(holdSamples, ms(p.hold_max_ms)), window) : holdSamples;
    subHoldMax = ms(p.sub_hold_max_ms);
    const int trackerUpper = std::max(subHoldMax, holdUpper);
    bass.setBounds(0, trackerUpper < 1 ? 0 : trackerUpper);
    bass.setSustain(p.bass_sustain_ms);
    bass.setStableCycles(std::max(p.bass_stable_cycles, 0));
    envelopeRelease = onePoleMs(40.0, fs);
    bassRelease = onePoleMs(std::max(p.release_bass_ms, 1.0), fs);

    SubLock::Settings& s = subSettings;
    s.share = p.sub_share;
    s.power = p.sub_power;
    s.wideband = p.sub_wideband;
    s.lowFirst = p.sub_low_first;
    s.lowExtraGain = dbToGain(-p.sub_low_extra_db);
    const bool transient = p.sub_transient_ms > 0.0;
    s.transientAttack = transient ? onePoleMs(p.sub_transient_ms, fs) : 0.0;
    s.transientRelease =
        transient
            ? onePoleMs(p.sub_transient_release_ms > 0.0 ? p.sub_transient_release_ms : 10.0 * p.sub_transient_ms, fs)
            : 0.0;
    s.link = p.link_transient;
    s.low = CoreDynamics{onePoleMs(p.sub_release_ms, fs),
                         slowAttackCoefficient,
                         slowReleaseCoefficient,
                         p.sub_floor_depth,
                         1.0,
                         0.0,
                         0.0,
                         false,
                         floorHoldSamples};
    s.high = CoreDynamics{onePoleMs(p.high_release_ms, fs),
                          slowAttackCoefficient,
                          slowReleaseCoefficient,
                          p.sub_floor_depth,
                          p.link_release,
                          0.0,
                          0.0,
                          false,
                          floorHoldSamples};
    s.highHold = ms(p.high_hold_ms);

    clip.setGate(p.clip_gate, p.clip_gate_attack_ms * 0.001 * fs, p.clip_gate_release_ms * 0.001 * fs, kGateRatio);
    clip.setLowGateTiming(p.clip_low_gate_attack_ms * 0.001 * fs, p.clip_low_gate_release_ms * 0.001 * fs);
    clip.setResidualDual(p.clip_res_dual);
    steadyGain = dbToGain(p.clip_steady_offset_db);
    clip.setSteadyFactor(std::max(1.0, steadyGain));
    clip.setBassSkip(p.clip_gate_bass_skip);
    clip.setLoudGateBass(p.loud_gate_bass);
    clip.setGateMemory(p.clip_gate_hold_ms > 0.0 ? msToSamplesClamped(p.clip_gate_hold_ms, fs, 0, 1 << 24) : 0,
                       msToSamplesClamped(p.clip_gate_tip_ms, fs, 0, 1 << 24));
}

void Engine::Impl::updateCodecWeight(double left, double right) noexcept {
    if (!p.codec_margin_auto) {
        codecActive = false;
        return;
    }
    if (!codecActive) {
        codecMeter.reset();
        codecCounter = 0;
        codecWeight = 1.0;
        codecActive = true;
    }
    const float l = static_cast<float>(left), r = static_cast<float>(right);
    const float* pair[2] = {&l, &r};
    codecMeter.process(pair, 1);
    ++codecCounter;
    double target = 1.0;
    if (codecCounter >= static_cast<std::int64_t>(3.0 * fs)) {
        const double lufs = Loudness::lufsOfPower(codecMeter.shortTermPower());
        target = lufs >= -14.0 ? 1.0 : (lufs <= -16.0 ? 0.0 : (lufs + 16.0) * 0.5);
    }
    codecWeight = codecWeight + (target - codecWeight) * codecCoefficient;
}

void Engine::Impl::takeRunInput(const float* left, const float* right, int count, double (*driven)[2]) noexcept {
    // The drive and the band split depend on the input and their glides alone, so the
    // clip stage takes them, with its oversampling, for the whole run at once.
    double splitAmounts[kRun];
    for (int i = 0; i < count; ++i) {
        driveDb += (p.drive_db - driveDb) * glide;
        clipSplit += (p.clip_split - clipSplit) * glide;
        // Silence for anything that is not a normal, finite single-precision value.
        const double drive = driveGain(driveDb);
        driven[i][0] = sanitise(left[i]) * drive;
        driven[i][1] = sanitise(right[i]) * drive;
        splitAmounts[i] = clamp01(clipSplit);
    }
    static_assert(kRun <= StereoClip::kMaxRun);
    clip.prepareRun(driven, splitAmounts, count);
}

void Engine::Impl::processToDetectors(double inLeft, double inRight, Ahead& ahead, const BassStep* bassStep,
                                      const double* slowDb) noexcept {
    // 1. Glides and ramps (the drive's and the split's were taken with the run's input).
    ceilingDb += (ceilingTargetDb() - ceilingDb) * glide;
    clipOffsetDb += (p.clip_offset_db - clipOffsetDb) * glide;
    floorDepth += (p.floor_depth - floorDepth) * glide;
    clipKnee += (p.clip_knee - clipKnee) * glide;
    clipLink += (p.clip_link - clipLink) * glide;
    clipLowOffsetDb += (p.clip_low_offset_db - clipLowOffsetDb) * glide;
    lowClipRamp = rampToward(lowClipRamp, p.clip_low, rampStep);
    clipRamp = rampToward(clipRamp, p.clip, rampStep);
    containmentRamp = rampToward(containmentRamp, p.containment, rampStep);
    if (crossfading) crossfade = std::min(crossfade + rampStep, 1.0);

    // 2. The ceiling of this sample.
    const double ceiling = ceilingGain(ceilingDb);
    const std::int64_t n = written++;
    ceilingRing[static_cast<std::size_t>(n & ringMask)] = ceiling;

    // 3. Input, driven (takeRunInput).
    double x[2] = {inLeft, inRight};

    // 4.-7. Codec margin, bass period, hold, statistics.
    updateCodecWeight(x[0], x[1]);
    const BassStep tracked = bassStep != nullptr ? *bassStep : trackBass(x[0], x[1]);
    const int period = tracked.period;
    const int hold = holdFor(period);
    stats.inputEnergy += x[0] * x[0] + x[1] * x[1];

    // 8.-9. Clip stage thresholds and the low clip, which may wait for a stable bass.
    clip.setThreshold(std::max(clipOffsetGain(clipOffsetDb) * ceiling, 1e-9));
    clip.curve().setKnee(clipKnee);
    clip.setLink(clamp01(clipLink));
    if (p.clip_low_unstable_only) {
        const double target = tracked.stable ? 1.0 : 0.0;
        stability += (target - stability) * stabilityCoefficient;
    } else {
        stability = 0.0;
    }
    clip.setLowClip(ceiling * clipLowOffsetGain(clipLowOffsetDb), p.clip_low_gate, (1.0 - stability) * lowClipRamp);

    // 10. Loud amount: how far the slow stage reduces beyond the floor cap.
    if ((p.loud_steady_db > 0.0 || p.loud_gate > 0.0) && p.floor_cap_db > 0.0) {
        const Core& core = cores[active];
        const double slowest = slowDb != nullptr ? *slowDb : std::min(core.slowDb(0), core.slowDb(1));
        const double over = -slowest - p.floor_cap_db;
        double loud = 0.0;
        if (over > 0.0) loud = std::min(over / p.loud_fade_db, 1.0);
        if (p.loud_steady_db > 0.0)
            clip.setSteadyFactor(loud > 0.0 ? std::max(1.0, steadyGain * loudSteadyGain(p.loud_steady_db * loud))
                                            : std::max(1.0, steadyGain));
        clip.setLoudGateAmount(clamp01(loud * p.loud_gate));
    }

    // 11. Clip stage.
    clip.setRamp(clipRamp);
    clip.processNext(x[0], x[1]);
    stats.clipEnergy += 0.25 * clipRamp * clipRamp * clip.residualEnergy();

    // 12. Sub lock (not in live quality, where it has no latency budget).
    subRamp = rampToward(subRamp, p.sub_lock, rampStep);
    if (!live) {
        const double low[2] = {clip.lowOutput(0), clip.lowOutput(1)};
        const double high[2] = {x[0] - low[0], x[1] - low[1]};
        subSettings.lowHold = std::min(period, subHoldMax);
        if (subRamp > 0.0) {
            double out[2];
            double lowReduction = 0.0, highReduction = 0.0;
            sub.process(low, high, ringAt(n - clipLatency), subSettings, out, lowReduction, highReduction);
            countReduction(lowReduction * subRamp, stats.subLowCount, stats.subLowSumDb, stats.subLowMaxDb);
            countReduction(highReduction * subRamp, stats.subHighCount, stats.subHighSumDb, stats.subHighMaxDb);
            for (int c = 0; c < 2; ++c) {
                const double dry = subDry[c].push(x[c]);
                x[c] = dry + (out[c] - dry) * subRamp;
            }
        } else {
            // Faded out, it is not heard and its reductions count as none; it only has to
            // stay current for when it fades in. (The dry sample passes as it is: mixing
            // in nothing could at most flip the sign of a zero, which no later stage can
            // tell apart.)
            if (subDeferred) {
                SubBacklog& b = subBacklog;
                const int k = b.count++;
                for (int c = 0; c < 2; ++c) {
                    b.low[k][c] = low[c];
                    b.high[k][c] = high[c];
                }
                b.ceiling[k] = ringAt(n - clipLatency);
                b.lowHold[k] = subSettings.lowHold;
            } else {
                sub.keepUp(low, high, ringAt(n - clipLatency), subSettings);
            }
            for (int c = 0; c < 2; ++c) x[c] = subDry[c].push(x[c]);
        }
    }

    // 13. The low band, aligned with the detector output, keys the bass-aware rules.
    ahead.low[0] = lowDelay[0].push(clip.lowOutput(0));
    ahead.low[1] = lowDelay[1].push(clip.lowOutput(1));
    ahead.x[0] = x[0];
    ahead.x[1] = x[1];
    ahead.floorDepth = floorDepth;
    ahead.n = n;
    ahead.hold = hold;
}

// 14. True peak of the input to the cores.
void Engine::Impl::detectOne(const Ahead& ahead, double peak[2], double x[2]) noexcept {
    if (truePeak) {
        bool ready[2];
        TruePeakDetector::pushInStep(detector[0], detector[1], ahead.x, peak, ready);
        if (!(ready[0] && ready[1])) peak[0] = peak[1] = 0.0;
        x[0] = audioDelay[0].push(ahead.x[0]);
        x[1] = audioDelay[1].push(ahead.x[1]);
    } else {
        peak[0] = std::fabs(ahead.x[0]);
        peak[1] = std::fabs(ahead.x[1]);
        x[0] = ahead.x[0];
        x[1] = ahead.x[1];
    }
}

void Engine::Impl::detectRun(const Ahead* ahead, int count, double (*peak)[2], double (*x)[2]) noexcept {
    if (!truePeak) {
        for (int i = 0; i < count; ++i) detectOne(ahead[i], peak[i], x[i]);
        return;
    }
    double in[2][kRun], found[2][kRun], delayed[2][kRun];
    bool ready[2][kRun];
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < count; ++i) in[c][i] = ahead[i].x[c];
        detector[c].pushRun(in[c], count, found[c], ready[c]);
        audioDelay[c].pushRun(in[c], count, delayed[c]);
    }
    for (int i = 0; i < count; ++i) {
        const bool both = ready[0][i] && ready[1][i];
        peak[i][0] = both ? found[0][i] : 0.0;
        peak[i][1] = both ? found[1][i] : 0.0;
        x[i][0] = delayed[0][i];
        x[i][1] = delayed[1][i];
    }
}

const double* Engine::Impl::coreInputs(const Ahead& ahead, const double peak[2], const double aligned[2],
                                       Core::RunStep& step, double key[2]) noexcept {
    const double* const lowD = ahead.low;
    double* const request = step.request;
    step.audio[0] = aligned[0];
    step.audio[1] = aligned[1];
    step.hold = ahead.hold;

    // 15.-16. Gain requests against the ceiling of the sample now leaving the detector.
    const double requestCeiling = ringAt(ahead.n - clipLatency - subLatency - detectorLatency);
    for (int c = 0; c < 2; ++c) request[c] = requestCeiling < peak[c] ? requestCeiling / peak[c] : 1.0;
    linkGains(request[0], request[1], p.link_transient);

    // 17. Dynamics of the cores for this sample.
    CoreDynamics& dynamics = step.dynamics;
    dynamics = CoreDynamics{releaseCoefficient, slowAttackCoefficient, slowReleaseCoefficient,
                            ahead.floorDepth,   p.link_release,        p.floor_cap_db,
                            p.floor_cap_slope,  p.release_linear,      floorHoldSamples};

    // 18. Slow-stage key.
    const double* slowKey = nullptr;
    if (p.floor_bass_avoid > 0.0) {
        for (int c = 0; c < 2; ++c)
            key[c] = (peak[c] > 0.0 && std::fabs(lowD[c]) >= p.floor_bass_avoid * peak[c]) ? 1.0 : request[c];
        slowKey = key;
    } else if (p.floor_bass_key > 0.0) {
        for (int c = 0; c < 2; ++c)
            key[c] = (peak[c] > 0.0 && std::fabs(lowD[c]) >= p.floor_bass_key * peak[c]) ? request[c] : 1.0;
        slowKey = key;
    } else if (p.floor_low_detect) {
        const double threshold = requestCeiling * lowMarginGain(-p.floor_low_margin_db);
        const double low = std::max(std::fabs(lowD[0]), std::fabs(lowD[1]));
        key[0] = key[1] = low > threshold ? threshold / low : 1.0;
        slowKey = key;
    }

    // 19. The bass-period hold only while the bass dominates the peaks.
    if (p.hold_bass_key > 0.0) {
        const double low = std::max(std::fabs(lowD[0]), std::fabs(lowD[1]));
        const double top = std::max(peak[0], peak[1]);
        lowEnvelope = low > lowEnvelope ? low : lowEnvelope + (low - lowEnvelope) * envelopeRelease;
        peakEnvelope = top > peakEnvelope ? top : peakEnvelope + (top - peakEnvelope) * envelopeRelease;
        // For a run the active core takes at once, this reads its slow stage as the run
        // began; coreTakesRuns makes sure the answer holds for every sample of the run.
        const Core& core = cores[active];
        const bool capped = p.hold_cap_db > 0.0 && std::min(core.slowDb(0), core.slowDb(1)) < -p.hold_cap_db;
        if (capped || lowEnvelope < p.hold_bass_key * peakEnvelope)
            step.hold = holdSamples;
        else if (p.release_bass_ms > 0.0)
            dynamics.release = bassRelease;
    }
    return slowKey;
}

void Engine::Impl::processFromDetectors(const Ahead& ahead, const double peak[2], const double aligned[2],
                                        double& outLeft, double& outRight, double& reduction) noexcept {
    Core::RunStep step;
    double key[2];
    const double* const slowKey = coreInputs(ahead, peak, aligned, step, key);

    // 20. Both cores on the same input; the output crossfades from the active one.
    double outA[2], outB[2], reductionA = 0.0, reductionB = 0.0;
    if (twins) {
        cores[active].process(step.request, step.audio, step.hold, step.dynamics, outA, reductionA, slowKey);
        outB[0] = outA[0];
        outB[1] = outA[1];
        reductionB = reductionA;
    } else {
        Core::processTogether(cores[active], cores[1 - active], step.request, step.audio, step.hold, step.dynamics,
                              outA, reductionA, outB, reductionB, slowKey);
    }
    finishSample(outA, outB, reductionA, reductionB, cores[active].floorReductionDb(), outLeft, outRight, reduction);
}

void Engine::Impl::finishSample(const double outA[2], const double outB[2], double reductionA, double reductionB,
                                double floorReductionDb, double& outLeft, double& outRight,
                                double& reduction) noexcept {
    double x[2];
    for (int c = 0; c < 2; ++c) x[c] = outA[c] + (outB[c] - outA[c]) * crossfade;
    reduction = reductionA + (reductionB - reductionA) * crossfade;
    lastFloorReductionDb = floorReductionDb;
    ++stats.samples;
    if (reduction > 0.01) {
        ++stats.reducedSamples;
        stats.reductionSumDb += reduction;
        stats.reductionMaxDb = std::max(stats.reductionMaxDb, reduction);
        ++stats.reductionHistogram[std::min(static_cast<int>(reduction * 10.0), 239)];
    }

    // 21. End of a crossfade: swap, and bring the old core to the newest configuration.
    if (crossfading && crossfade >= 1.0) {
        const int previous = active;
        active = 1 - active;
        crossfade = 0.0;
        crossfading = false;
        cores[previous].configure(pendingLookAhead, pendingLayers, boxRatiosFor(pendingLayers));
        if (pending) {
            crossfading = true;
            pending = false;
        }
    }

    // 22.-23. Containment and verify take a whole run of these outputs (processRun).
    outLeft = x[0];
    outRight = x[1];
}

Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() = default;

void Engine::prepare(double sampleRate, const Params& params) { impl_->prepare(sampleRate, params); }
void Engine::reset() noexcept { impl_->reset(); }
void Engine::setParams(const Params& params) noexcept { impl_->setParams(params); }

double Engine::process(float* left, float* right, int numSamples, BlockStats* blockStats) noexcept {
    Impl& e = *impl_;
    BlockStats result;
    for (int start = 0; start < numSamples; start += kRun) {
        const int count = std::min(kRun, numSamples - start);
        e.processRun(left + start, right + start, count, result);
    }
    e.stats.clamps += result.clamps;
    if (blockStats != nullptr) *blockStats = result;
    return result.reductionDb;
}

bool Engine::Impl::loudAmountHolds(double slowFloor) const noexcept {
    // A crossfade's end switches the core the clip stage reads.
    if (crossfading) return false;
    if (!((p.loud_steady_db > 0.0 || p.loud_gate > 0.0) && p.floor_cap_db > 0.0)) return true;
    // The amount is 1 for as long as the slow stage reduces by the floor cap plus the
    // fade or more.
    if (!(p.loud_fade_db > 0.0)) return false;
    return slowFloor >= p.floor_cap_db + p.loud_fade_db + kFloorMarginDb;
}

bool Engine::Impl::coreTakesRuns(double slowFloor, double slowCeiling) const noexcept {
    if (!twins || p.floor_bass_avoid > 0.0 || p.floor_bass_key > 0.0 || p.floor_low_detect) return false;
    // The bass-period hold reads whether the slow stage is past the hold cap: it has to
    // be sure to stay past it, or short of it, for the whole run.
    if (!(p.hold_bass_key > 0.0)) return true;
    return p.hold_cap_db > 0.0 &&
           (slowFloor >= p.hold_cap_db + kFloorMarginDb || slowCeiling <= p.hold_cap_db - kFloorMarginDb);
}

void Engine::Impl::coresTake(const Ahead* ahead, const double (*peaks)[2], const double (*aligned)[2], int count,
                             bool wholeRun, double* outLeft, double* outRight, BlockStats& result,
                             double* slow) noexcept {
    if (wholeRun) {
        Core::RunStep steps[kRun];
        for (int i = 0; i < count; ++i) {
            double key[2];
            coreInputs(ahead[i], peaks[i], aligned[i], steps[i], key);
        }
        double outs[kRun][2], reductions[kRun], floors[kRun];
        static_assert(kRun <= Core::kMaxRun);
        cores[active].processRun(steps, count, outs, reductions, floors, slow);
        for (int i = 0; i < count; ++i) {
            double reduction;
            finishSample(outs[i], outs[i], reductions[i], reductions[i], floors[i], outLeft[i], outRight[i], reduction);
            tally(result, reduction);
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        double reduction;
        processFromDetectors(ahead[i], peaks[i], aligned[i], outLeft[i], outRight[i], reduction);
        tally(result, reduction);
        if (slow != nullptr) slow[i] = std::min(cores[active].slowDb(0), cores[active].slowDb(1));
    }
}

void Engine::Impl::coresFirst(const double (*driven)[2], int count, double* containmentRamps, double* outLeft,
                              double* outRight, BlockStats& result) noexcept {
    // What the chain after the clip stage takes in this run, all made before the run:
    // the detectors' input and the low band from their delays, the bass tracker's
    // answers from the input alone, and the floor depth's glide, stepped as the clip
    // stage's own pass will step it.
    Ahead ahead[kRun];
    BassStep bassSteps[kRun];
    {
        double x[2][kRun], low[2][kRun];
        for (int c = 0; c < 2; ++c) {
            subDry[c].peek(count, x[c]);
            lowDelay[c].peek(count, low[c]);
        }
        double depth = floorDepth;
        for (int i = 0; i < count; ++i) {
            depth += (p.floor_depth - depth) * glide;
            bassSteps[i] = trackBass(driven[i][0], driven[i][1]);
            ahead[i] =
                Ahead{{x[0][i], x[1][i]}, {low[0][i], low[1][i]}, depth, written + i, holdFor(bassSteps[i].period)};
        }
    }
    double peaks[kRun][2], aligned[kRun][2];
    detectRun(ahead, count, peaks, aligned);

    // slow[i]: the active core's lower slowDb() before sample i goes through it.
    double slow[kRun + 1];
    slow[0] = std::min(cores[active].slowDb(0), cores[active].slowDb(1));
    const double slowFloor = cores[active].slowReductionFloor(count - 1, slowReleaseCoefficient);
    double slowCeiling = std::numeric_limits<double>::quiet_NaN();
    if (p.hold_bass_key > 0.0 && p.hold_cap_db > 0.0 && !(slowFloor >= p.hold_cap_db + kFloorMarginDb)) {
        // The requests of the run bound how deep the slow stage can go within it; a
        // linked pair never drops below the lower of the two.
        double lowest = 1.0;
        for (int i = 0; i < count; ++i) {
            const double ceiling = ringAt(ahead[i].n - clipLatency - subLatency - detectorLatency);
            for (int c = 0; c < 2; ++c) {
                const double request = ceiling < peaks[i][c] ? ceiling / peaks[i][c] : 1.0;
                lowest = request < lowest || request != request ? request : lowest;
            }
        }
        slowCeiling = cores[active].slowReductionCeiling(count, lowest, slowAttackCoefficient, slowReleaseCoefficient);
    }
    coresTake(ahead, peaks, aligned, count, coreTakesRuns(slowFloor, slowCeiling), outLeft, outRight, result, slow + 1);

    // The clip stage, each sample given the loud amount the cores left for it. Its
    // detector input and low band are already on their way (peeked above).
    subDeferred = true;
    subBacklog.count = 0;
    for (int i = 0; i < count; ++i) {
        Ahead made;
        processToDetectors(driven[i][0], driven[i][1], made, &bassSteps[i], &slow[i]);
        containmentRamps[i] = containmentRamp;
    }
    subDeferred = false;
    sub.keepUpRun(subBacklog.low, subBacklog.high, subBacklog.ceiling, subBacklog.lowHold, subBacklog.count,
                  subSettings);
}

void Engine::Impl::processRun(float* left, float* right, int count, BlockStats& result) noexcept {
    // Nothing after the cores feeds back into the chain, so containment and the verify
    // stage take the run's outputs in passes once the rest of the chain has made them.
    double outLeft[kRun], outRight[kRun];
    double containmentRamps[kRun];
    const std::int64_t first = written;
    double driven[kRun][2];
    takeRunInput(left, right, count, driven);
    const double slowFloor = cores[active].slowReductionFloor(count - 1, slowReleaseCoefficient);
    if (coresRunFirst(count)) {
        coresFirst(driven, count, containmentRamps, outLeft, outRight, result);
    } else if (!loudAmountHolds(slowFloor)) {
        // The clip stage follows the cores: one sample at a time through the chain.
        for (int i = 0; i < count; ++i) {
            Ahead ahead;
            processToDetectors(driven[i][0], driven[i][1], ahead);
            containmentRamps[i] = containmentRamp;
            double peak[2], aligned[2], reduction;
            detectOne(ahead, peak, aligned);
            processFromDetectors(ahead, peak, aligned, outLeft[i], outRight[i], reduction);
            tally(result, reduction);
        }
    } else {
        // Nothing the cores do within the run reaches the clip stage, so the chain up to
        // the detectors, the detectors and the chain after them take the run in turn.
        Ahead ahead[kRun];
        for (int i = 0; i < count; ++i) {
            processToDetectors(driven[i][0], driven[i][1], ahead[i]);
            containmentRamps[i] = containmentRamp;
        }
        double peaks[kRun][2], aligned[kRun][2];
        detectRun(ahead, count, peaks, aligned);
        coresTake(ahead, peaks, aligned, count, coreTakesRuns(slowFloor), outLeft, outRight, result, nullptr);
    }

    // 22. Containment (not in live quality, where it has no latency budget).
    if (!live) {
        static_assert(kRun <= Containment::kMaxRun);
        double* const outputs[2] = {outLeft, outRight};
        for (int c = 0; c < 2; ++c) {
            double filtered[kRun], dry[kRun];
            std::copy(outputs[c], outputs[c] + count, filtered);
            containment[c].processRun(filtered, count);
            containmentDry[c].pushRun(outputs[c], count, dry);
            for (int i = 0; i < count; ++i) {
                const double f = containment[c].enabled() ? filtered[i] : dry[i];
                outputs[c][i] = dry[i] + (f - dry[i]) * containmentRamps[i];
            }
        }
    }

    // 23. Verify: silence while the chain before it still fills, and from the input's
    // end on when a render cuts the output there. Both edges are then steps into
    // silence the stage sees and limits, exactly as the output will be heard.
    if (truePeak) {
        const std::int64_t from = first - preVerifyLatency;
        if (from < 0 || from + count > inputEnd) {
            for (int i = 0; i < count; ++i) {
                const std::int64_t source = from + i;
                if (source < 0 || source >= inputEnd) outLeft[i] = outRight[i] = 0.0;
            }
        }
        verify.processRun(outLeft, outRight, count, &Impl::ceilingAt, this);
    }

    for (int i = 0; i < count; ++i) {
        // The ceiling of the sample now leaving, never rounded up to single precision.
        const double ceiling = ringAt(first + i + 1 - totalLatency - 1);
        float limit = static_cast<float>(ceiling);
        if (static_cast<double>(limit) > ceiling) limit = std::nextafterf(limit, 0.0f);
        float* const channels[2] = {left + i, right + i};
        const double outputs[2] = {outLeft[i], outRight[i]};
        for (int c = 0; c < 2; ++c) {
            float v = static_cast<float>(outputs[c]);
            if (v > limit) {
                v = limit;
                ++result.clamps;
            } else if (v < -limit) {
                v = -limit;
                ++result.clamps;
            } else if (v != v) {
                v = 0.0f;
                ++result.clamps;
            }
            if (std::fabs(v) < 1.17549435e-38f) v = 0.0f;
            *channels[c] = v;
        }
    }
}

void Engine::endInputAfter(std::int64_t samples) noexcept {
    impl_->inputEnd = impl_->written + std::max<std::int64_t>(samples, 0);
}

int Engine::latencySamples() const noexcept { return impl_->totalLatency; }
double Engine::effectiveCeilingDb() const noexcept { return impl_->ceilingDb; }
double Engine::codecMarginNowDb() const noexcept {
    return impl_->p.codec_margin_auto ? impl_->p.codec_margin_db * impl_->codecWeight : 0.0;
}
const EngineStats& Engine::stats() const noexcept { return impl_->stats; }
void Engine::resetStats() noexcept { impl_->stats = EngineStats{}; }
bool Engine::crossfading() const noexcept { return impl_->crossfading; }

}  // namespace kalmor::limiter
