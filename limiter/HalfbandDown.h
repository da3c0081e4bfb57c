#pragma once

#include <array>
#include <cstddef>

namespace kalmor::limiter {

// One 2x polyphase half-band decimator, the transpose of HalfbandUp: each pair of
// input values (earlier, later) gives one output. The earlier values meet the odd-phase
// taps (not doubled: a decimator has unity gain as it stands); the later values only
// the centre tap of 0.5, delayed by centre + 1 pairs. Both rings are stored twice so
// no read wraps.
template <int Taps>
class HalfbandDown {
public:
    HalfbandDown() = default;
    HalfbandDown(const std::array<double, Taps>& oddPhase, int centre) noexcept : centre_(centre) {
        for (int k = 0; k < Taps; ++k) coefficients_[k] = oddPhase[static_cast<std::size_t>(k)];
    }

    void reset() noexcept {
        odd_.fill(0.0);
        even_.fill(0.0);
        position_ = 0;
    }

    double push(double earlier, double later) noexcept {
        position_ = (position_ == 0 ? Taps : position_) - 1;
        const auto p = static_cast<std::size_t>(position_);
        odd_[p] = odd_[p + Taps] = earlier;
        even_[p] = even_[p + Taps] = later;
        const double* r = odd_.data() + position_;
        // Four interleaved partial sums shorten the chain of dependent additions; the
        // order is fixed here, so results stay the same on every build.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int k = 0;
        for (; k + 3 < Taps; k += 4) {
            s0 += coefficients_[k] * r[k];
            s1 += coefficients_[k + 1] * r[k + 1];
            s2 += coefficients_[k + 2] * r[k + 2];
            s3 += coefficients_[k + 3] * r[k + 3];
        }
        for (; k < Taps; ++k) s0 += coefficients_[k] * r[k];
        return ((s0 + s1) + (s2 + s3)) + 0.5 * even_[p + static_cast<std::size_t>(centre_ + 1)];
    }

private:
    static_assert(Taps >= 2, "the centre must fit in the ring");
    std::array<double, Taps> coefficients_{};
    std::array<double, 2 * Taps> odd_{};
    std::array<double, 2 * Taps> even_{};
    int centre_ = 0;
    int position_ = 0;
};

}  // namespace kalmor::limiter
