#pragma once

#include <vector>

namespace kalmor::limiter {

// Fixed-length sample delay: a push returns the value pushed `delay` pushes earlier.
// Storage is sized once; the delay may later be set to anything up to that size.
class DelayLine {
public:
    void prepare(int capacity, int delay, double fill) {
        ring_.assign(static_cast<std::size_t>(capacity < 1 ? 1 : capacity), fill);
        fill_ = fill;
        setDelay(delay);
        reset();
    }

    // Delays longer than the storage are cut to it. The write index is kept in range;
    // the stored values stay, so a change of delay does not pass through silence.
    void setDelay(int delay) noexcept {
        const int capacity = static_cast<int>(ring_.size());
        delay_ = delay < 0 ? 0 : (delay > capacity ? capacity : delay);
        if (index_ >= delay_) index_ = 0;
    }

    void reset() noexcept { reset(fill_); }
    void reset(double fill) noexcept {
        for (double& v : ring_) v = fill;
        index_ = 0;
    }

    double push(double x) noexcept {
        if (delay_ < 1) return x;
        const double out = ring_[static_cast<std::size_t>(index_)];
        ring_[static_cast<std::size_t>(index_)] = x;
        if (++index_ == delay_) index_ = 0;
        return out;
    }

    int delay() const noexcept { return delay_; }

private:
    std::vector<double> ring_;
    double fill_ = 0.0;
    int delay_ = 0;
    int index_ = 0;
};

}  // namespace kalmor::limiter
