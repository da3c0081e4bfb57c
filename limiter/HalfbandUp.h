#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "FirKernels.h"

namespace kalmor::limiter {

namespace halfband {

// The taps the folded dot product reads: the first half of the odd phase, doubled
// (an interpolator's odd phase has a gain of two).
template <int Taps>
std::array<double, Taps / 2> foldedOddPhase(const std::array<double, Taps>& oddPhase) noexcept {
    std::array<double, Taps / 2> h{};
    for (int k = 0; k < Taps / 2; ++k) h[static_cast<std::size_t>(k)] = 2.0 * oddPhase[static_cast<std::size_t>(k)];
    return h;
}

// `count` (at most MaxCount) interpolations from a plain array: in[0 .. Taps - 2] holds
// the inputs before them, in[Taps - 1 .. Taps - 2 + count] the new ones, and the array is
// readable up to the next multiple of four new inputs (what lies there is not used).
// out receives the odd and even value of each in time order, the same bits as pushes.
template <int Taps, int MaxCount>
KALMOR_INLINE void interpolateRun(const double* h, int centre, const double* in, int count, double* out) noexcept {
    double odd[(MaxCount + 3) / 4 * 4];
    fir::foldedDotRun<Taps>(h, in, (count + 3) / 4, odd);
    for (int n = 0; n < count; ++n) {
        out[2 * n] = odd[n];
        out[2 * n + 1] = in[Taps - 1 + n - centre];
    }
}

}  // namespace halfband

// One 2x polyphase half-band interpolator. The odd phase is an FIR over the last
// T inputs; the even phase is the input delayed by the centre. The odd phase of a
// half-band design is symmetric, so the dot product folds mirrored taps
// (fir::foldedDot) and reads only the first half of the coefficients.
template <int Taps>
class HalfbandUp {
public:
    static_assert(Taps % 2 == 0, "the odd phase of a half-band design has an even number of taps");
    static constexpr int kTaps = Taps;

    HalfbandUp() = default;
    HalfbandUp(const std::array<double, Taps>& oddPhase, int centre) noexcept
        : coefficients_(halfband::foldedOddPhase<Taps>(oddPhase)), centre_(centre) {}

    void reset() noexcept { history_.reset(); }

    // Returns the two output values in time order: odd phase, then even phase.
    KALMOR_INLINE void push(double y, double& odd, double& even) noexcept {
        history_.push(y);
        // A window of zeros sums to +0.0 anyway; silence costs nothing.
        odd = history_.silent() ? 0.0 : history_.foldedDot(coefficients_.data());
        even = history_.newest()[centre_];
    }

    // Writes the last Taps - 1 inputs, oldest first: how pushRun's input array begins.
    void history(double* timeForward) const noexcept {
        std::memcpy(timeForward, history_.oldest() + 1, sizeof(double) * (Taps - 1));
    }

    // `count` (at most MaxCount) pushes at once, with the same results: in[0 .. Taps - 2]
    // holds history(), then the new inputs, as halfband::interpolateRun takes them.
    template <int MaxCount>
    KALMOR_INLINE void pushRun(const double* in, int count, double* out) noexcept {
        halfband::interpolateRun<Taps, MaxCount>(coefficients_.data(), centre_, in, count, out);
        history_.load(in + count - 1);
    }

private:
    std::array<double, Taps / 2> coefficients_{};
    fir::FirHistory<Taps> history_;
    int centre_ = 0;
};

// HalfbandUp for a caller that always pushes Group (2 or 4) inputs at a time, as the
// later stages of an 8x interpolator do: two 2x values a sample, then four 4x ones.
// The inputs are kept in time order in one plain array, so the group's odd-phase
// outputs come from one pass of fir::foldedDotRun with a window per lane: the same
// bits as Group pushes, without a ring update and a horizontal sum for each.
template <int Taps, int Group>
class HalfbandUpInGroups {
public:
    static_assert(Taps % 2 == 0, "the odd phase of a half-band design has an even number of taps");
    static_assert(Group == 2 || Group == 4, "one pass of four lanes takes the group");
    static constexpr int kTaps = Taps;

    HalfbandUpInGroups() = default;
    HalfbandUpInGroups(const std::array<double, Taps>& oddPhase, int centre) noexcept
        : coefficients_(halfband::foldedOddPhase<Taps>(oddPhase)), centre_(centre) {}

    void reset() noexcept {
        for (double& v : values_) v = 0.0;
        end_ = kKept;
    }

    // Group pushes: out receives the odd and even value of each in time order.
    KALMOR_INLINE void push(const double in[Group], double out[2 * Group]) noexcept {
        // The pass reads four lanes whatever the group; what lies past it is not used.
        if (end_ + 4 > kCapacity) {
            std::memmove(values_, values_ + end_ - kKept, sizeof(double) * kKept);
            end_ = kKept;
        }
        for (int n = 0; n < Group; ++n) values_[end_ + n] = in[n];
        halfband::interpolateRun<Taps, Group>(coefficients_.data(), centre_, values_ + end_ - kKept, Group, out);
        end_ += Group;
    }

    // As HalfbandUp::history and HalfbandUp::pushRun.
    void history(double* timeForward) const noexcept {
        for (int k = 0; k < kKept; ++k) timeForward[k] = values_[end_ - kKept + k];
    }
    template <int MaxCount>
    KALMOR_INLINE void pushRun(const double* in, int count, double* out) noexcept {
        halfband::interpolateRun<Taps, MaxCount>(coefficients_.data(), centre_, in, count, out);
        for (int k = 0; k < kKept; ++k) values_[k] = in[count + k];
        end_ = kKept;
    }

private:
    static constexpr int kKept = Taps - 1;  // inputs a window reaches back beyond the newest
    static constexpr int kCapacity = 128;
    static_assert(kCapacity >= kKept + 4, "room for one more pass of four lanes");
    std::array<double, Taps / 2> coefficients_{};
    double values_[kCapacity] = {};
    int end_ = kKept;
    int centre_ = 0;
};

namespace halfband {

// `count` (at most MaxCount) inputs, x[0], x[stride], ..., through two interpolators
// in a row, each taking the whole run in one pass: out receives the 4 * count values,
// the same bits as count pushes through both.
template <int MaxCount, class First, class Second>
KALMOR_INLINE void interpolateTwiceRun(First& first, Second& second, const double* x, int stride, int count,
                                       double* out) noexcept {
    // Each stage's input array: its older inputs, then the run's, with room for the
    // last group of four lanes (what lies there is not used).
    constexpr int kOlder1 = First::kTaps - 1;
    constexpr int kOlder2 = Second::kTaps - 1;
    constexpr int kPad = 4;
    double in1[kOlder1 + MaxCount + kPad];
    double in2[kOlder2 + 2 * MaxCount + kPad];
    first.history(in1);
    second.history(in2);
    for (int i = 0; i < count; ++i) in1[kOlder1 + i] = x[i * stride];
    for (int i = kOlder1 + count; i < kOlder1 + (count + 3) / 4 * 4; ++i) in1[i] = 0.0;
    first.template pushRun<MaxCount>(in1, count, in2 + kOlder2);
    for (int i = kOlder2 + 2 * count; i < kOlder2 + (2 * count + 3) / 4 * 4; ++i) in2[i] = 0.0;
    second.template pushRun<2 * MaxCount>(in2, 2 * count, out);
}

}  // namespace halfband

}  // namespace kalmor::limiter
