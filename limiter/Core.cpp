#include "Core.h"

#include <algorithm>

#include "DetMath.h"
#include "DetMathPair.h"

namespace kalmor::limiter {

void Core::prepare(int lookAhead, int window) {
    lookAhead_ = std::max(lookAhead, 1);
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
    }
    floorReductionDb_ = 0.0;
}

void Core::process(const double request[2], const double audio[2], int hold, const CoreDynamics& dyn,
                   double out[2], double& reductionDb, const double* slowKey) noexcept {
    // The two channels run step by step side by side, so that each conversion to or
    // from dB is one call for both (DetMathPair: the same bits as the scalar ones).
    const int k = support_;
    double m[2];
    for (int c = 0; c < 2; ++c) m[c] = fast_[c].push(request[c], hold + k);
    double r[2];
    reductionDbPair(m, r);

    double slowInput[2] = {r[0], r[1]};
    const bool slowOwn = slowKey != nullptr || dyn.floorHold >= 1;
    if (slowOwn) {
        double held[2];
        for (int c = 0; c < 2; ++c) {
            if (slowKey != nullptr)
                held[c] = dyn.floorHold > 0 ? slow_[c].push(slowKey[c], k + dyn.floorHold) : slowKey[c];
            else
                held[c] = slow_[c].push(request[c], k + dyn.floorHold);
        }
        reductionDbPair(held, slowInput);
    }

    double target[2];
    double floorReduction[2];
    for (int c = 0; c < 2; ++c) {
        double& f = fastDb_[c];
        if (r[c] < f) {
            f = r[c];
        } else if (dyn.releaseLinear) {
            const double gf = dbToGain(f);
            const double gr = r[c] >= 0.0 ? 1.0 : dbToGain(r[c]);
            f = gainToDb(gf + (gr - gf) * dyn.release);
        } else {
            f = f + (r[c] - f) * dyn.release;
        }

        const double s = slowInput[c];
        double& e = slowDb_[c];
        e = e + (s - e) * (s < e ? dyn.slowAttack : dyn.slowRelease);

        double floorDb = e;
        if (dyn.floorCapDb > 0.0 && floorDb < -dyn.floorCapDb)
            floorDb = std::min((floorDb + dyn.floorCapDb) * dyn.floorCapSlope - dyn.floorCapDb, 0.0);

        target[c] = std::min(floorDb * dyn.floorDepth, f);
        floorReduction[c] = -dyn.floorDepth * floorDb;
    }
    floorReductionDb_ = std::max(floorReduction[0], floorReduction[1]);

    if (dyn.link > 0.0) {
        const double u = std::min(target[0], target[1]);
        for (double& t : target) t = t + dyn.link * (u - t);
    }

    if (target[0] < 0.0 && target[1] < 0.0) {
        dbToGainPair(target, gain_);
    } else {
        for (int c = 0; c < 2; ++c) gain_[c] = target[c] < 0.0 ? dbToGain(target[c]) : 1.0;
    }
    double b[2];
    for (int c = 0; c < 2; ++c) {
        const double v = std::max(gainDelay_[c].push(boxes_[c].process(gain_[c])), 0.0);
        b[c] = std::min(requestDelay_[c].push(request[c]), v);
        out[c] = audioDelay_[c].push(audio[c]) * b[c];
    }
    double bDb[2];
    reductionDbPair(b, bDb);
    reductionDb = 0.0;
    for (int c = 0; c < 2; ++c) reductionDb = std::max(reductionDb, b[c] >= 1.0 ? 0.0 : -bDb[c]);
}

}  // namespace kalmor::limiter
