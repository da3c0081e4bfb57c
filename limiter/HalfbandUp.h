#pragma once

#include <array>
#include <cstddef>

namespace kalmor::limiter {

// One 2x polyphase half-band interpolator. The odd phase is an FIR over the last
// T inputs; the even phase is the input delayed by the centre. The ring is stored
// twice so the dot product reads T consecutive values without wrapping.
template <int Taps>
class HalfbandUp {
public:
    HalfbandUp() = default;
    HalfbandUp(const std::array<double, Taps>& oddPhase, int centre) noexcept : centre_(centre) {
        for (int k = 0; k < Taps; ++k) coefficients_[k] = 2.0 * oddPhase[static_cast<std::size_t>(k)];
    }

    void reset() noexcept {
        ring_.fill(0.0);
        position_ = 0;
    }

    // Returns the two output values in time order: odd phase, then even phase.
    void push(double y, double& odd, double& even) noexcept {
        position_ = (position_ == 0 ? Taps : position_) - 1;
        ring_[static_cast<std::size_t>(position_)] = y;
        ring_[static_cast<std::size_t>(position_ + Taps)] = y;
        const double* r = ring_.data() + position_;
        double sum = 0.0;
        for (int k = 0; k < Taps; ++k) sum += coefficients_[k] * r[k];
        odd = sum;
        even = r[centre_];
    }

private:
    std::array<double, Taps> coefficients_{};
    std::array<double, 2 * Taps> ring_{};
    int centre_ = 0;
    int position_ = 0;
};

}  // namespace kalmor::limiter
