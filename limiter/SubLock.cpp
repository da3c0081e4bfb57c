#include "SubLock.h"

#include <algorithm>
#include <cmath>

#include "TransientLink.h"

namespace kalmor::limiter {

namespace {
// Neither band is ever asked to give up more than this share of itself: the other band
// takes the rest, and a gain never drops below 1 - kMaxShare (-24 dB).
constexpr double kMaxShare = 0.9375;
constexpr double kMinGain = 0.0625;

// (a / b)^power for the powers 1, 2, 4 and 8, by repeated squaring.
double ratioPower(double ratio, double power) noexcept {
    double r = ratio;
    for (double p = 1.0; p < power && p < 8.0; p *= 2.0) r *= r;
    return r;
}
}  // namespace

void SubLock::prepare(int lookAhead, int window) {
    low_.prepare(lookAhead, window, true);
    high_.prepare(lookAhead, window, true);
    transientEnvelope_ = 0.0;
}

void SubLock::configure(int total, int layers, const double* ratios) {
    low_.configure(total, layers, ratios);
    high_.configure(total, layers, ratios);
}

void SubLock::reset() noexcept {
    low_.reset();
    high_.reset();
    transientEnvelope_ = 0.0;
}

void SubLock::allocate(double low, double high, double ceiling, double share, double power, double& gainLow,
                       double& gainHigh) noexcept {
    gainLow = 1.0;
    gainHigh = 1.0;
    const double sum = low + high;
    const double level = std::fabs(sum);
    if (!(ceiling < level)) return;
    const double s = sum < 0.0 ? -1.0 : 1.0;
    const double a = s * low;
    const double b = s * high;

    // A band that works against the sum cannot help; the other one takes all of it.
    if (a <= 0.0) {
        gainHigh = std::max((ceiling - a) / b, kMinGain);
        return;
    }
    if (b <= 0.0) {
        gainLow = std::max((ceiling - b) / a, kMinGain);
        return;
    }

    const double excess = level - ceiling;
    const double rho = ratioPower(a / b, power);
    double lowPart;
    if (std::isinf(rho)) {
        // The high band is negligible next to the low one: the low band takes it all.
        lowPart = share > 0.0 ? excess : 0.0;
    } else {
        const double denominator = 1.0 - share + share * rho;
        lowPart = denominator > 0.0 ? excess * share * rho / denominator : excess * 0.5;
    }
    const double lowLimit = kMaxShare * a;
    const double highLimit = kMaxShare * b;
    // Rounding may put the low part a hair outside [0, excess]; a negative remainder
    // would push the high gain above unity.
    lowPart = std::min(std::clamp(lowPart, 0.0, excess), lowLimit);
    const double highPart = std::clamp(excess - lowPart, 0.0, highLimit);
    lowPart = std::min(lowPart + (excess - lowPart - highPart), lowLimit);
    // A band giving its full share would round to just under the floor.
    gainLow = std::max(1.0 - lowPart / a, kMinGain);
    gainHigh = std::max(1.0 - highPart / b, kMinGain);
}

void SubLock::allocateWideband(double low, double high, double ceiling, double& gainLow, double& gainHigh) noexcept {
    gainLow = 1.0;
    gainHigh = 1.0;
    const double level = std::fabs(low + high);
    if (!(ceiling < level)) return;
    gainLow = ceiling / level;
    gainHigh = gainLow;
}

void SubLock::allocateLowFirst(double low, double high, double ceiling, double lowExtraGain, double& gainLow,
                               double& gainHigh) noexcept {
    gainLow = 1.0;
    gainHigh = 1.0;
    const double sum = low + high;
    const double level = std::fabs(sum);
    if (!(ceiling < level)) return;
    const double s = sum < 0.0 ? -1.0 : 1.0;
    const double a = s * low;
    const double b = s * high;
    // Only when the high band alone fits; otherwise the main limiter has to act anyway.
    if (a > 0.0 && ceiling > b) gainLow = std::max({ceiling * lowExtraGain / level, (ceiling - b) / a, kMinGain});
}

void SubLock::requests(const double low[2], const double high[2], double ceiling, const Settings& settings,
                       double lowRequests[2], double gainHigh[2]) noexcept {
    double gainLow[2];
    for (int c = 0; c < 2; ++c) {
        if (settings.lowFirst)
            allocateLowFirst(low[c], high[c], ceiling, settings.lowExtraGain, gainLow[c], gainHigh[c]);
        else if (settings.wideband)
            allocateWideband(low[c], high[c], ceiling, gainLow[c], gainHigh[c]);
        else
            allocate(low[c], high[c], ceiling, settings.share, settings.power, gainLow[c], gainHigh[c]);
    }

    // The low band is always linked: a sub-bass image that wanders between channels
    // sounds worse than a little more reduction.
    double lowRequest = std::min(gainLow[0], gainLow[1]);

    if (settings.transientAttack > 0.0) {
        // Only the onsets of the low band are taken here; steady bass is left to the
        // high core and the main limiter.
        const double peak = std::max(std::fabs(low[0]), std::fabs(low[1]));
        double& e = transientEnvelope_;
        e += (peak - e) * (peak > e ? settings.transientAttack : settings.transientRelease);
        lowRequest = peak > e ? std::max(e / peak, lowRequest) : 1.0;
    }

    linkGains(gainHigh[0], gainHigh[1], settings.link);
    lowRequests[0] = lowRequests[1] = lowRequest;
}

void SubLock::run(const double low[2], const double high[2], double ceiling, const Settings& settings, double out[2],
                  double* lowReductionDb, double* highReductionDb) noexcept {
    double lowRequests[2], gainHigh[2];
    requests(low, high, ceiling, settings, lowRequests, gainHigh);
    double lowOut[2];
    double highOut[2];
    const bool heard = out != nullptr;
    // The two cores run side by side, so their chains of dB conversions overlap.
    Core* const cores[2] = {&low_, &high_};
    const Core::Step steps[2] = {
        {lowRequests, low, settings.lowHold, &settings.low, nullptr, heard ? lowOut : nullptr, lowReductionDb},
        {gainHigh, high, settings.highHold, &settings.high, nullptr, heard ? highOut : nullptr, highReductionDb}};
    Core::processInStep(cores, steps, 2);
    if (!heard) return;
    out[0] = lowOut[0] + highOut[0];
    out[1] = lowOut[1] + highOut[1];
}

void SubLock::keepUpRun(const double (*low)[2], const double (*high)[2], const double* ceiling, const int* lowHold,
                        int count, const Settings& settings) noexcept {
    count = std::min(count, Core::kMaxRun);
    double lowRequests[Core::kMaxRun][2], highRequests[Core::kMaxRun][2];
    int highHold[Core::kMaxRun];
    for (int i = 0; i < count; ++i) {
        requests(low[i], high[i], ceiling[i], settings, lowRequests[i], highRequests[i]);
        highHold[i] = settings.highHold;
    }
    low_.quietRun(lowRequests, low, lowHold, settings.low, count);
    high_.quietRun(highRequests, high, highHold, settings.high, count);
}

}  // namespace kalmor::limiter
