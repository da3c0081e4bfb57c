#pragma once

#include "DetMath.h"

namespace kalmor::limiter {

// Partial stereo link of two gain requests: the larger gain moves toward the smaller
// one in dB by `amount` (0 leaves both untouched, 1 or more makes them equal). The
// smaller gain never changes and the larger never rises, so a linked pair still keeps
// each channel under its own ceiling.
inline void linkGains(double& left, double& right, double amount) noexcept {
    if (!(amount > 0.0)) return;
    if (left == right) return;
    double& larger = left > right ? left : right;
    const double smaller = left > right ? right : left;
    if (amount >= 1.0) {
        larger = smaller;
        return;
    }
    const double g = gainToDb(larger);
    const double m = gainToDb(smaller);
    const double moved = dbToGain(g + amount * (m - g));
    larger = moved < larger ? moved : larger;
}

}  // namespace kalmor::limiter
