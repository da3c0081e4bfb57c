#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "FirKernels.h"

namespace kalmor::limiter {

// One 2x polyphase half-band decimator, the transpose of HalfbandUp: each pair of
// input values (earlier, later) gives one output. The earlier values meet the odd-phase
// taps (not doubled: a decimator has unity gain as it stands), folded like
// HalfbandUp's; the later values only the centre tap of 0.5, delayed by centre + 1
// pairs. The even ring is stored twice so no read wraps.
template <int Taps>
class HalfbandDown {
public:
    static_assert(Taps % 2 == 0, "the odd phase of a half-band design has an even number of taps");

    HalfbandDown() = default;
    HalfbandDown(const std::array<double, Taps>& oddPhase, int centre) noexcept : centre_(centre) {
        for (int k = 0; k < Taps / 2; ++k) coefficients_[k] = oddPhase[static_cast<std::size_t>(k)];
    }

    void reset() noexcept {
        odd_.reset();
        even_.fill(0.0);
        position_ = 0;
        zeroPairs_ = Taps;
    }

    KALMOR_INLINE double push(double earlier, double later) noexcept {
        odd_.push(earlier);
        const int previous = position_ - 1;
        position_ = previous < 0 ? Taps - 1 : previous;
        const auto p = static_cast<std::size_t>(position_);
        even_[p] = even_[p + Taps] = later;
        // Most of the time a clip residual is exactly zero; once the whole window is,
        // the output is +0.0 (every sum here starts at +0.0) and the taps can be skipped.
        zeroPairs_ = (earlier == 0.0) & (later == 0.0) ? zeroPairs_ + 1 : 0;
        if (zeroPairs_ >= Taps) return 0.0;
        return odd_.foldedDot(coefficients_.data()) + 0.5 * even_[p + static_cast<std::size_t>(centre_ + 1)];
    }

private:
    static_assert(Taps >= 2, "the centre must fit in the ring");
    std::array<double, Taps / 2> coefficients_{};
    fir::FirHistory<Taps> odd_;
    std::array<double, 2 * Taps> even_{};
    int centre_ = 0;
    int position_ = 0;
    std::int64_t zeroPairs_ = Taps;  // 64 bits: no cap needed
};

}  // namespace kalmor::limiter
