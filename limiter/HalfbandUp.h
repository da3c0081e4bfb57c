#pragma once

#include <array>
#include <cstddef>

#include "FirKernels.h"

namespace kalmor::limiter {

// One 2x polyphase half-band interpolator. The odd phase is an FIR over the last
// T inputs; the even phase is the input delayed by the centre. The odd phase of a
// half-band design is symmetric, so the dot product folds mirrored taps
// (fir::foldedDot) and reads only the first half of the coefficients.
template <int Taps>
class HalfbandUp {
public:
    static_assert(Taps % 2 == 0, "the odd phase of a half-band design has an even number of taps");

    HalfbandUp() = default;
    HalfbandUp(const std::array<double, Taps>& oddPhase, int centre) noexcept : centre_(centre) {
        for (int k = 0; k < Taps / 2; ++k) coefficients_[k] = 2.0 * oddPhase[static_cast<std::size_t>(k)];
    }

    void reset() noexcept { history_.reset(); }

    // Returns the two output values in time order: odd phase, then even phase.
    KALMOR_INLINE void push(double y, double& odd, double& even) noexcept {
        history_.push(y);
        // A window of zeros sums to +0.0 anyway; silence costs nothing.
        odd = history_.silent() ? 0.0 : history_.foldedDot(coefficients_.data());
        even = history_.newest()[centre_];
    }

private:
    std::array<double, Taps / 2> coefficients_{};
    fir::FirHistory<Taps> history_;
    int centre_ = 0;
};

}  // namespace kalmor::limiter
