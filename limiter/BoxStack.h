#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kalmor::limiter {

// Box-length ratios of the smoothing cascades, by layer count.
inline constexpr double kBoxRatios2[2] = {0.5819455378898503, 0.41805446211014974};
inline constexpr double kBoxRatios3[3] = {0.4032198675295709, 0.33548382996174514, 0.261296302508684};
inline constexpr double kBoxRatios4[4] = {0.3078667295311574, 0.2736834435755898, 0.22854475425930895,
                                          0.18990507263394374};

// The engine's table for a layer count: fewer than 3 layers use the 2-layer ratios.
inline const double* boxRatiosFor(int layers) noexcept {
    return layers >= 4 ? kBoxRatios4 : (layers == 3 ? kBoxRatios3 : kBoxRatios2);
}

// Up to four moving averages in series: a linear-phase low-pass whose impulse
// response has a support of sum(lengths) - layers + 1 samples.
class BoxStack {
public:
    static constexpr int kMaxLayers = 4;

    // Sizes the boxes for a total of `total` samples and fills them with 1.
    void prepare(int total, int layers, const double* ratios);

    // Storage for cascades of totals up to `maxTotal`, without configuring them.
    void allocate(int maxTotal);

    // Sets the box lengths for a new total (at most the allocated one) and fills
    // every box with `fill`, so the output continues at that value without a jump.
    void configure(int total, int layers, const double* ratios, double fill);

    void reset(double fill) noexcept;

    double process(double x) noexcept {
        // Written out per layer count, so each box's fields sit at fixed places.
        switch (layers_) {
            case 4: return step(3, step(2, step(1, step(0, x))));
            case 3: return step(2, step(1, step(0, x)));
            case 2: return step(1, step(0, x));
            default: return step(0, x);
        }
    }

    // Moves every box's phase on as if `pushes` values had gone in, and leaves the stored
    // values and sums stale: the caller then pushes at least memory() values, which
    // brings the stack to exactly the state those pushes alone give.
    void skip(std::int64_t pushes) noexcept;
    // Pushes after which the stack's state depends on nothing older: a box rebuilds its
    // sum from its stored values once a period, so it forgets all but its last two
    // periods, and each box's input is the output of the one before.
    int memory() const noexcept;

    int layers() const noexcept { return layers_; }
    int length(int i) const noexcept { return lengths_[static_cast<std::size_t>(i)]; }
    // Number of input samples that reach one output sample.
    int support() const noexcept;
    // Group delay of the symmetric impulse response, in samples.
    double groupDelay() const noexcept { return (support() - 1) * 0.5; }

private:
    // One box: the running sum takes the new value in and the oldest out.
    double step(int i, double x) noexcept {
        const auto b = static_cast<std::size_t>(i);
        double* const buffer = buffers_[b].data();
        int& index = indices_[b];
        double& sum = sums_[b];
        sum = sum - buffer[index] + x;
        buffer[index] = x;
        if (++index == lengths_[b]) rebuild(i);
        return sum / static_cast<double>(lengths_[b]);
    }
    // Once per period the running sum is rebuilt from the stored values, which bounds
    // the rounding drift of the add-subtract update.
    void rebuild(int i) noexcept;

    int layers_ = 1;
    std::array<int, kMaxLayers> lengths_{1, 1, 1, 1};
    std::array<int, kMaxLayers> indices_{};
    std::array<double, kMaxLayers> sums_{};
    std::array<std::vector<double>, kMaxLayers> buffers_;
};

}  // namespace kalmor::limiter
