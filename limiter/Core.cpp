#include "Core.h"

#include <algorithm>

#include "DetMath.h"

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
    const int k = support_;
    double target[2];
    double floorReduction[2];
    for (int c = 0; c < 2; ++c) {
        const double m = fast_[c].push(request[c], hold + k);
        const double r = limiter::reductionDb(m);

        double& f = fastDb_[c];
        if (r < f) {
            f = r;
        } else if (dyn.releaseLinear) {
            const double gf = dbToGain(f);
            const double gr = r >= 0.0 ? 1.0 : dbToGain(r);
            f = gainToDb(gf + (gr - gf) * dyn.release);
        } else {
            f = f + (r - f) * dyn.release;
        }

        double s = r;
        if (slowKey != nullptr)
            s = limiter::reductionDb(dyn.floorHold > 0 ? slow_[c].push(slowKey[c], k + dyn.floorHold) : slowKey[c]);
        else if (dyn.floorHold >= 1)
            s = limiter::reductionDb(slow_[c].push(request[c], k + dyn.floorHold));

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

    reductionDb = 0.0;
    for (int c = 0; c < 2; ++c) {
        gain_[c] = target[c] < 0.0 ? dbToGain(target[c]) : 1.0;
        const double v = std::max(gainDelay_[c].push(boxes_[c].process(gain_[c])), 0.0);
        const double b = std::min(requestDelay_[c].push(request[c]), v);
        out[c] = audioDelay_[c].push(audio[c]) * b;
        const double reduction = b >= 1.0 ? 0.0 : -gainToDb(b);
        reductionDb = std::max(reductionDb, reduction);
    }
}

}  // namespace kalmor::limiter
