#pragma once

#include "Core.h"

namespace kalmor::limiter {

// Two-band limiter between the clip stage and the true-peak detection. The reduction
// that keeps low band + high band under the ceiling is shared between the bands (by a
// share and a power law on their ratio, or by one of two alternative rules), and one
// look-ahead core per band applies it, so a loud sub-bass can be held without pumping
// the whole mix, or the other way round.
class SubLock {
public:
    struct Settings {
        double share = 0.5;  // low band's share of the excess when both bands are equal
        double power = 2.0;  // 1, 2, 4 or 8: how strongly the larger band takes the excess
        bool wideband = false;
        bool lowFirst = false;
        double lowExtraGain = 1.0;     // low-first floor, as a gain of the ceiling
        double transientAttack = 0.0;  // one-pole coefficients of the low transient envelope; 0 = off
        double transientRelease = 0.0;
        double link = 0.0;  // stereo link of the high band's requests
        CoreDynamics low;
        CoreDynamics high;
        int lowHold = 0;
        int highHold = 0;
    };

    void prepare(int lookAhead, int window);
    void configure(int total, int layers, const double* ratios);
    void reset() noexcept;

    // One stereo sample of each band; out = limited low + limited high per channel.
    void process(const double low[2], const double high[2], double ceiling, const Settings& settings, double out[2],
                 double& lowReductionDb, double& highReductionDb) noexcept {
        run(low, high, ceiling, settings, out, &lowReductionDb, &highReductionDb);
    }

    // The same without any output: for a sub lock that is faded out but has to stay
    // current for when it is faded in. Its cores leave their gain smoothing behind and
    // catch it up, to the bit, at the next process().
    void keepUp(const double low[2], const double high[2], double ceiling, const Settings& settings) noexcept {
        run(low, high, ceiling, settings, nullptr, nullptr, nullptr);
    }

    // keepUp for each sample of a run (at most Core::kMaxRun) in turn, lowHold[i] taking
    // the place of settings.lowHold, with the same results: the requests go sample by
    // sample, then each core takes the whole run.
    void keepUpRun(const double (*low)[2], const double (*high)[2], const double* ceiling, const int* lowHold,
                   int count, const Settings& settings) noexcept;

    int latency() const noexcept { return low_.latency(); }

    // Ways of splitting the reduction of one channel (low value, high value, linear ceiling).
    static void allocate(double low, double high, double ceiling, double share, double power, double& gainLow,
                         double& gainHigh) noexcept;
    static void allocateWideband(double low, double high, double ceiling, double& gainLow, double& gainHigh) noexcept;
    static void allocateLowFirst(double low, double high, double ceiling, double lowExtraGain, double& gainLow,
                                 double& gainHigh) noexcept;

private:
    // The two cores' requests for one sample: the low band's (linked) and the high band's.
    void requests(const double low[2], const double high[2], double ceiling, const Settings& settings,
                  double lowRequest[2], double gainHigh[2]) noexcept;
    void run(const double low[2], const double high[2], double ceiling, const Settings& settings, double out[2],
             double* lowReductionDb, double* highReductionDb) noexcept;

    Core low_;
    Core high_;
    double transientEnvelope_ = 0.0;
};

}  // namespace kalmor::limiter
