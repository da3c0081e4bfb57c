#include "Core.h"

#include <algorithm>
#include <limits>

#include "DetMath.h"
#include "DetMathLanes.h"

namespace kalmor::limiter {

void Core::prepare(int lookAhead, int window, bool quietSteps) {
    lookAhead_ = std::max(lookAhead, 1);
    // The smoothing's reach (catchUp) is at most two periods of boxes that together
    // span the look-ahead (and a few samples more, from rounding their lengths) and a
    // gain delay below the look-ahead.
    std::size_t ring = 0;
    if (quietSteps) {
        ring = 1;
        while (ring < static_cast<std::size_t>(3 * lookAhead_ + 4 * BoxStack::kMaxLayers)) ring <<= 1;
    }
    quietSteps_.assign(ring, QuietStep{});
    const int w = std::max(window, 0);
    const int n = lookAhead_;
    for (int c = 0; c < 2; ++c) {
        fast_[c].prepare(n + w + 2);
        slow_[c].prepare(n + w + 2);
        boxes_[c].allocate(n);
        gainDelay_[c].prepare(n + 1, n - 1, 1.0);
        audioDelay_[c].prepare(n, n - 1, 0.0);
        requestDelay_[c].prepare(n, n - 1, 1.0);
    }
    configure(n, 1, nullptr);
    reset();
}

void Core::configure(int total, int layers, const double* ratios) {
    // The new cascade starts from the last gain the smoothing would have had.
    if (quietCount_ > 0) catchUp();
    const int t = std::clamp(total, 1, lookAhead_);
    for (int c = 0; c < 2; ++c) {
        boxes_[c].configure(t, layers, ratios, gain_[c]);
        gainDelay_[c].setDelay(std::clamp(lookAhead_ - boxes_[c].support(), 0, lookAhead_));
    }
    support_ = boxes_[0].support();
}

void Core::reset() noexcept {
    for (int c = 0; c < 2; ++c) {
        fast_[c].reset();
        slow_[c].reset();
        boxes_[c].reset(1.0);
        gainDelay_[c].reset(1.0);
        audioDelay_[c].reset(0.0);
        requestDelay_[c].reset(1.0);
        fastDb_[c] = 0.0;
        slowDb_[c] = 0.0;
        gain_[c] = 1.0;
        lastMinimum_[c] = 1.0;
        lastMinimumDb_[c] = 0.0;
    }
    floorReductionDb_ = 0.0;
    quietEnd_ = 0;
    quietCount_ = 0;
}

void Core::catchUp() noexcept {
    const auto kept = static_cast<std::int64_t>(quietSteps_.size());
    const std::int64_t reach = std::min<std::int64_t>(boxes_[0].memory() + gainDelay_[0].delay(), kept);
    const int replay = static_cast<int>(std::min(quietCount_, reach));
    if (quietCount_ > replay)
        for (auto& box : boxes_) box.skip(quietCount_ - replay);
    const int mask = static_cast<int>(kept) - 1;
    const int delayed = std::max(requestDelay_[0].delay(), audioDelay_[0].delay());
    for (int k = replay; k > 0; --k) {
        const QuietStep& step = quietSteps_[static_cast<std::size_t>((quietEnd_ - k) & mask)];
        double gain[2];
        reductionGainLanes<2>(step.target, gain);
        for (int c = 0; c < 2; ++c) {
            gain_[c] = gain[c];
            gainDelay_[c].push(boxes_[c].process(gain[c]));
            if (k <= delayed) {
                requestDelay_[c].push(step.request[c]);
                audioDelay_[c].push(step.audio[c]);
            }
        }
    }
    quietCount_ = 0;
}

KALMOR_INLINE double Core::envelopeStep(int c, double r, double s, const CoreDynamics& dyn, double& target) noexcept {
    double& f = fastDb_[c];
    if (dyn.releaseLinear) {
        if (r < f) {
            f = r;
        } else {
            const double gf = dbToGain(f);
            const double gr = r >= 0.0 ? 1.0 : dbToGain(r);
            f = gainToDb(gf + (gr - gf) * dyn.release);
        }
    } else {
        // Attack or release is as good as random from sample to sample: both are
        // computed and one is selected, instead of a branch.
        const double released = f + (r - f) * dyn.release;
        f = r < f ? r : released;
    }

    double& e = slowDb_[c];
    e = e + (s - e) * (s < e ? dyn.slowAttack : dyn.slowRelease);

    double floorDb = e;
    if (dyn.floorCapDb > 0.0 && floorDb < -dyn.floorCapDb)
        floorDb = std::min((floorDb + dyn.floorCapDb) * dyn.floorCapSlope - dyn.floorCapDb, 0.0);

    target = std::min(floorDb * dyn.floorDepth, f);
    return -dyn.floorDepth * floorDb;
}

KALMOR_INLINE void Core::linkTargets(double target[2], double link) noexcept {
    if (!(link > 0.0)) return;
    const double u = std::min(target[0], target[1]);
    for (int c = 0; c < 2; ++c) target[c] = target[c] + link * (u - target[c]);
}

template <int N>
KALMOR_INLINE void Core::run(Core* const* cores, const Step* steps) noexcept {
    // Lane 2 i + c is channel c of cores[i]. Every step runs for all lanes before the
    // next, so each conversion to or from dB is one vector call for all of them
    // (DetMathLanes: the same bits as the scalar functions).
    constexpr int L = 2 * N;
    bool quiet[N];
    bool anyHeard = false;
    for (int i = 0; i < N; ++i) {
        quiet[i] = steps[i].out == nullptr && !cores[i]->quietSteps_.empty();
        anyHeard = anyHeard || !quiet[i];
        if (!quiet[i] && cores[i]->quietCount_ > 0) cores[i]->catchUp();
    }
    double m[L];
    for (int i = 0; i < N; ++i)
        for (int c = 0; c < 2; ++c)
            m[2 * i + c] = cores[i]->fast_[c].push(steps[i].request[c], steps[i].hold + cores[i]->support_);
    double r[L];
    bool known[L];
    bool allKnown = true;
    for (int i = 0; i < N; ++i)
        for (int c = 0; c < 2; ++c) {
            const int j = 2 * i + c;
            // == holds for -0.0 against +0.0 too; both give the same figure.
            known[j] = m[j] == cores[i]->lastMinimum_[c];
            r[j] = cores[i]->lastMinimumDb_[c];
            allKnown = allKnown && known[j];
        }
    if (!allKnown) {
        // A known lane goes in as unity, which needs no series.
        double pending[L], fresh[L];
        for (int j = 0; j < L; ++j) pending[j] = known[j] ? 1.0 : m[j];
        reductionDbLanes<L>(pending, fresh);
        for (int i = 0; i < N; ++i)
            for (int c = 0; c < 2; ++c) {
                const int j = 2 * i + c;
                if (known[j]) continue;
                r[j] = fresh[j];
                cores[i]->lastMinimum_[c] = m[j];
                cores[i]->lastMinimumDb_[c] = fresh[j];
            }
    }

    // The slow stage follows the fast one's input unless a key or a floor hold feeds it.
    bool ownSlow[N];
    bool anySlow = false;
    double held[L];
    for (int i = 0; i < N; ++i) {
        const Step& step = steps[i];
        const CoreDynamics& dyn = *step.dynamics;
        ownSlow[i] = step.slowKey != nullptr || dyn.floorHold >= 1;
        anySlow = anySlow || ownSlow[i];
        Core& core = *cores[i];
        const int k = core.support_;
        for (int c = 0; c < 2; ++c) {
            double& h = held[2 * i + c];
            if (!ownSlow[i])
                h = 1.0;  // no reduction: its lane skips the series
            else if (step.slowKey != nullptr)
                h = dyn.floorHold > 0 ? core.slow_[c].push(step.slowKey[c], k + dyn.floorHold) : step.slowKey[c];
            else
                h = core.slow_[c].push(step.request[c], k + dyn.floorHold);
        }
    }
    double slowInput[L];
    if (anySlow) reductionDbLanes<L>(held, slowInput);
    for (int i = 0; i < N; ++i)
        if (!ownSlow[i])
            for (int c = 0; c < 2; ++c) slowInput[2 * i + c] = r[2 * i + c];

    double target[L];
    for (int i = 0; i < N; ++i) {
        Core& core = *cores[i];
        const CoreDynamics& dyn = *steps[i].dynamics;
        double floorReduction[2];
        for (int c = 0; c < 2; ++c) {
            const int j = 2 * i + c;
            floorReduction[c] = core.envelopeStep(c, r[j], slowInput[j], dyn, target[j]);
        }
        core.floorReductionDb_ = std::max(floorReduction[0], floorReduction[1]);
        linkTargets(target + 2 * i, dyn.link);
    }

    for (int i = 0; i < N; ++i) {
        if (!quiet[i]) continue;
        Core& core = *cores[i];
        const Step& step = steps[i];
        core.quietSteps_[static_cast<std::size_t>(core.quietEnd_)] = {
            {target[2 * i], target[2 * i + 1]}, {step.request[0], step.request[1]}, {step.audio[0], step.audio[1]}};
        core.quietEnd_ = (core.quietEnd_ + 1) & static_cast<int>(core.quietSteps_.size() - 1);
        ++core.quietCount_;
    }
    if (!anyHeard) return;

    double gain[L];
    reductionGainLanes<L>(target, gain);
    double b[L];
    for (int i = 0; i < N; ++i) {
        if (quiet[i]) {
            b[2 * i] = b[2 * i + 1] = 1.0;
            continue;
        }
        Core& core = *cores[i];
        const Step& step = steps[i];
        for (int c = 0; c < 2; ++c) {
            const int j = 2 * i + c;
            core.gain_[c] = gain[j];
            const double v = std::max(core.gainDelay_[c].push(core.boxes_[c].process(gain[j])), 0.0);
            b[j] = std::min(core.requestDelay_[c].push(step.request[c]), v);
            const double audio = core.audioDelay_[c].push(step.audio[c]);
            if (step.out != nullptr) step.out[c] = audio * b[j];
        }
    }
    bool reported = false;
    for (int i = 0; i < N; ++i) reported = reported || steps[i].reductionDb != nullptr;
    if (!reported) return;
    double bDb[L];
    reductionDbLanes<L>(b, bDb);
    for (int i = 0; i < N; ++i) {
        if (quiet[i] || steps[i].reductionDb == nullptr) continue;
        double reduction = 0.0;
        for (int c = 0; c < 2; ++c) reduction = std::max(reduction, b[2 * i + c] >= 1.0 ? 0.0 : -bDb[2 * i + c]);
        *steps[i].reductionDb = reduction;
    }
}

namespace {

// f(values[i]) for each i in `pick`, written to results[i], four at a time through a
// lanes version of f; the last group is filled up with `spare`.
template <class Lanes4>
KALMOR_INLINE void convertPicked(const double* values, const int* pick, int picked, double spare, double* results,
                                 Lanes4 lanes) noexcept {
    for (int at = 0; at < picked; at += 4) {
        double in[4], converted[4];
        for (int k = 0; k < 4; ++k) in[k] = at + k < picked ? values[pick[at + k]] : spare;
        lanes(in, converted);
        for (int k = 0; k < 4 && at + k < picked; ++k) results[pick[at + k]] = converted[k];
    }
}

}  // namespace

template <class RequestOf, class HoldOf>
KALMOR_INLINE void Core::fastMinimaDb(int count, RequestOf requestOf, HoldOf holdOf, double* r) noexcept {
    // A minimum equal to the one before it keeps that one's figure; only the others go
    // through the series.
    constexpr int L = 2 * kMaxRun;
    const int n = 2 * count;
    const auto dbLanes = [](const double* g, double* db) { reductionDbLanes<4>(g, db); };
    double m[L];
    bool known[L];
    int pick[L];
    int picked = 0;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 2; ++c) {
            const int j = 2 * i + c;
            m[j] = fast_[c].push(requestOf(i, c), holdOf(i) + support_);
            // == holds for -0.0 against +0.0 too; both give the same figure.
            known[j] = m[j] == (j >= 2 ? m[j - 2] : lastMinimum_[c]);
            if (!known[j]) pick[picked++] = j;
        }
    convertPicked(m, pick, picked, 1.0, r, dbLanes);
    for (int j = 0; j < n; ++j)
        if (known[j]) r[j] = j >= 2 ? r[j - 2] : lastMinimumDb_[j & 1];
    lastMinimum_[0] = m[n - 2];
    lastMinimum_[1] = m[n - 1];
    lastMinimumDb_[0] = r[n - 2];
    lastMinimumDb_[1] = r[n - 1];
}

KALMOR_INLINE void Core::runChunk(const RunStep* steps, int count, double (*out)[2], double* reductionDb,
                                  double* floorReductionDb, double* slowDb) noexcept {
    if (quietCount_ > 0) catchUp();
    // Values go per sample and channel, at 2 i + c.
    constexpr int L = 2 * kMaxRun;
    const int n = 2 * count;
    const auto dbLanes = [](const double* g, double* db) { reductionDbLanes<4>(g, db); };
    const auto gainLanes = [](const double* db, double* g) { reductionGainLanes<4>(db, g); };

    double r[L];
    fastMinimaDb(
        count, [steps](int i, int c) { return steps[i].request[c]; }, [steps](int i) { return steps[i].hold; }, r);

    // The slow stage follows the fast one's input unless a floor hold feeds it.
    double held[L], slowInput[L];
    int pick[L];
    int picked = 0;
    for (int i = 0; i < count; ++i) {
        const CoreDynamics& dyn = steps[i].dynamics;
        for (int c = 0; c < 2; ++c) {
            const int j = 2 * i + c;
            if (dyn.floorHold >= 1) {
                held[j] = slow_[c].push(steps[i].request[c], support_ + dyn.floorHold);
                pick[picked++] = j;
            } else {
                slowInput[j] = r[j];
            }
        }
    }
    convertPicked(held, pick, picked, 1.0, slowInput, dbLanes);

    // The envelopes, sample by sample, and the gain targets.
    double target[L + 2];
    for (int i = 0; i < count; ++i) {
        const CoreDynamics& dyn = steps[i].dynamics;
        double floorReduction[2];
        for (int c = 0; c < 2; ++c) {
            const int j = 2 * i + c;
            floorReduction[c] = envelopeStep(c, r[j], slowInput[j], dyn, target[j]);
        }
        floorReductionDb_ = std::max(floorReduction[0], floorReduction[1]);
        floorReductionDb[i] = floorReductionDb_;
        if (slowDb != nullptr) slowDb[i] = std::min(slowDb_[0], slowDb_[1]);
        linkTargets(target + 2 * i, dyn.link);
    }

    double gain[L + 2];
    target[n] = target[n + 1] = 0.0;  // fills the last group of four; not used
    for (int j = 0; j < n; j += 4) gainLanes(target + j, gain + j);

    // The smoothing sample by sample, the delays in block copies.
    double b[L + 2];
    for (int c = 0; c < 2; ++c) {
        double smoothed[kMaxRun], in[kMaxRun], delayed[kMaxRun], requests[kMaxRun];
        for (int i = 0; i < count; ++i) smoothed[i] = boxes_[c].process(gain[2 * i + c]);
        gain_[c] = gain[2 * (count - 1) + c];
        gainDelay_[c].pushRun(smoothed, count, delayed);
        for (int i = 0; i < count; ++i) in[i] = steps[i].request[c];
        requestDelay_[c].pushRun(in, count, requests);
        for (int i = 0; i < count; ++i) {
            const double v = std::max(delayed[i], 0.0);
            b[2 * i + c] = std::min(requests[i], v);
        }
        for (int i = 0; i < count; ++i) in[i] = steps[i].audio[c];
        audioDelay_[c].pushRun(in, count, delayed);
        for (int i = 0; i < count; ++i) out[i][c] = delayed[i] * b[2 * i + c];
    }

    if (reductionDb == nullptr) return;
    double bDb[L + 2];
    b[n] = b[n + 1] = 1.0;  // fills the last group of four; not used
    for (int j = 0; j < n; j += 4) dbLanes(b + j, bDb + j);
    for (int i = 0; i < count; ++i) {
        double reduction = 0.0;
        for (int c = 0; c < 2; ++c) reduction = std::max(reduction, b[2 * i + c] >= 1.0 ? 0.0 : -bDb[2 * i + c]);
        reductionDb[i] = reduction;
    }
}

KALMOR_INLINE void Core::quietChunk(const double (*request)[2], const double (*audio)[2], const int* hold,
                                    const CoreDynamics& dyn, int count) noexcept {
    constexpr int L = 2 * kMaxRun;
    const int n = 2 * count;
    const auto dbLanes = [](const double* g, double* db) { reductionDbLanes<4>(g, db); };

    double r[L];
    fastMinimaDb(
        count, [request](int i, int c) { return request[i][c]; }, [hold](int i) { return hold[i]; }, r);

    double held[L], slowInput[L];
    int pick[L];
    if (dyn.floorHold >= 1) {
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 2; ++c) {
                held[2 * i + c] = slow_[c].push(request[i][c], support_ + dyn.floorHold);
                pick[2 * i + c] = 2 * i + c;
            }
        convertPicked(held, pick, n, 1.0, slowInput, dbLanes);
    } else {
        std::copy(r, r + n, slowInput);
    }

    const int mask = static_cast<int>(quietSteps_.size() - 1);
    for (int i = 0; i < count; ++i) {
        double target[2], floorReduction[2];
        for (int c = 0; c < 2; ++c)
            floorReduction[c] = envelopeStep(c, r[2 * i + c], slowInput[2 * i + c], dyn, target[c]);
        floorReductionDb_ = std::max(floorReduction[0], floorReduction[1]);
        linkTargets(target, dyn.link);
        quietSteps_[static_cast<std::size_t>(quietEnd_)] = {
            {target[0], target[1]}, {request[i][0], request[i][1]}, {audio[i][0], audio[i][1]}};
        quietEnd_ = (quietEnd_ + 1) & mask;
    }
    quietCount_ += count;
}

// As with the filters, an AVX2 build (four lanes in one register) and a baseline build
// of the same code; both give the same bits.
struct Core::Dispatch {
    KALMOR_TARGET_AVX2 static void avx2Run(Core& core, const RunStep* steps, int count, double (*out)[2],
                                           double* reductionDb, double* floorReductionDb, double* slowDb) noexcept {
        core.runChunk(steps, count, out, reductionDb, floorReductionDb, slowDb);
    }
    static void baselineRun(Core& core, const RunStep* steps, int count, double (*out)[2], double* reductionDb,
                            double* floorReductionDb, double* slowDb) noexcept {
        core.runChunk(steps, count, out, reductionDb, floorReductionDb, slowDb);
    }
    KALMOR_TARGET_AVX2 static void avx2Quiet(Core& core, const double (*request)[2], const double (*audio)[2],
                                             const int* hold, const CoreDynamics& dyn, int count) noexcept {
        core.quietChunk(request, audio, hold, dyn, count);
    }
    static void baselineQuiet(Core& core, const double (*request)[2], const double (*audio)[2], const int* hold,
                              const CoreDynamics& dyn, int count) noexcept {
        core.quietChunk(request, audio, hold, dyn, count);
    }
    template <int N>
    KALMOR_TARGET_AVX2 static void avx2(Core* const* cores, const Step* steps) noexcept {
        run<N>(cores, steps);
    }
    template <int N>
    static void baseline(Core* const* cores, const Step* steps) noexcept {
        run<N>(cores, steps);
    }
    template <int N>
    static void any(Core* const* cores, const Step* steps) noexcept {
        if (fir::avx2Enabled())
            avx2<N>(cores, steps);
        else
            baseline<N>(cores, steps);
    }
};

void Core::processInStep(Core* const* cores, const Step* steps, int count) noexcept {
    if (count >= 2)
        Dispatch::any<2>(cores, steps);
    else if (count == 1)
        Dispatch::any<1>(cores, steps);
}

double Core::slowReductionFloor(int steps, double slowRelease) const noexcept {
    // The slow stage's inputs are never above 0 dB, so a step takes at most the release
    // share of its reduction away. The slack per step stands far above the rounding of a
    // step (parts in 1e16 of the deepest input, -12041 dB).
    constexpr double kSlackDb = 1e-9;
    const double keep = 1.0 - slowRelease;
    if (!(keep >= 0.0 && keep <= 1.0)) return std::numeric_limits<double>::quiet_NaN();
    double reduction = -std::min(slowDb_[0], slowDb_[1]);
    for (int k = 0; k < steps; ++k) reduction = reduction * keep - kSlackDb;
    return reduction;
}

void Core::process(const double request[2], const double audio[2], int hold, const CoreDynamics& dyn, double out[2],
                   double& reductionDb, const double* slowKey) noexcept {
    Core* const cores[1] = {this};
    const Step step{request, audio, hold, &dyn, slowKey, out, &reductionDb};
    Dispatch::any<1>(cores, &step);
}

void Core::quietRun(const double (*request)[2], const double (*audio)[2], const int* hold, const CoreDynamics& dyn,
                    int count) noexcept {
    if (count < 1 || quietSteps_.empty()) return;
    if (count > kMaxRun) count = kMaxRun;
    if (fir::avx2Enabled())
        Dispatch::avx2Quiet(*this, request, audio, hold, dyn, count);
    else
        Dispatch::baselineQuiet(*this, request, audio, hold, dyn, count);
}

double Core::slowReductionCeiling(int steps, double lowestRequest, double slowAttack,
                                  double slowRelease) const noexcept {
    // The slow stage only moves toward its input, by a share in [0, 1] of the distance,
    // and its input is the reduction of a request one of its minima returns: never more
    // than that of the lowest request either minimum may still give back. The slack per
    // step stands far above the rounding of a step, as in slowReductionFloor.
    constexpr double kSlackDb = 1e-9;
    const bool shares = slowAttack >= 0.0 && slowAttack <= 1.0 && slowRelease >= 0.0 && slowRelease <= 1.0;
    if (!shares || !(lowestRequest >= 0.0)) return std::numeric_limits<double>::quiet_NaN();
    double lowest = lowestRequest;
    for (int c = 0; c < 2; ++c) lowest = std::min({lowest, fast_[c].lowest(), slow_[c].lowest()});
    const double input = lowest >= 1.0 ? 0.0 : -gainToDb(lowest);
    const double now = -std::min(slowDb_[0], slowDb_[1]);
    return (input > now ? input : now) + kSlackDb * steps;
}

void Core::processRun(const RunStep* steps, int count, double (*out)[2], double* reductionDb, double* floorReductionDb,
                      double* slowDb) noexcept {
    if (count < 1) return;
    if (count > kMaxRun) count = kMaxRun;
    if (fir::avx2Enabled())
        Dispatch::avx2Run(*this, steps, count, out, reductionDb, floorReductionDb, slowDb);
    else
        Dispatch::baselineRun(*this, steps, count, out, reductionDb, floorReductionDb, slowDb);
}

void Core::processTogether(Core& first, Core& second, const double request[2], const double audio[2], int hold,
                           const CoreDynamics& dyn, double outFirst[2], double& reductionFirst, double outSecond[2],
                           double& reductionSecond, const double* slowKey) noexcept {
    Core* const cores[2] = {&first, &second};
    const Step steps[2] = {{request, audio, hold, &dyn, slowKey, outFirst, &reductionFirst},
                           {request, audio, hold, &dyn, slowKey, outSecond, &reductionSecond}};
    Dispatch::any<2>(cores, steps);
}

}  // namespace kalmor::limiter
