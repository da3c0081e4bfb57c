#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace kalmor::limiter {

// Sliding-window minimum: a monotonic queue over a power-of-two ring, amortised O(1)
// per push. Equal values are replaced by the newest one, which stays longest.
class MinHold {
public:
    // Room for any window up to capacity - 2 samples.
    void prepare(int minimumCapacity) {
        int c = 1;
        while (c < minimumCapacity) c <<= 1;
        times_.assign(static_cast<std::size_t>(c), 0);
        values_.assign(static_cast<std::size_t>(c), 0.0);
        mask_ = c - 1;
        reset();
    }

    void reset() noexcept {
        head_ = tail_ = 0;
        count_ = 0;
    }

    // Pushes v and returns the minimum of the last `window` values pushed.
    double push(double v, int window) noexcept {
        if (window < 1) window = 1;
        while (tail_ != head_ && values_[slot(tail_ - 1)] >= v) tail_ = (tail_ - 1) & mask_;
        times_[slot(tail_)] = count_;
        values_[slot(tail_)] = v;
        tail_ = (tail_ + 1) & mask_;
        while (times_[slot(head_)] <= count_ - window) head_ = (head_ + 1) & mask_;
        ++count_;
        return values_[slot(head_)];
    }

    // A floor under every minimum a later push may return, apart from the values it
    // pushes: the queue rises from its head, and nothing older than the queue can come
    // back. +infinity before the first push.
    double lowest() const noexcept {
        return head_ == tail_ ? std::numeric_limits<double>::infinity() : values_[slot(head_)];
    }

    int capacity() const noexcept { return mask_ + 1; }

private:
    std::size_t slot(int i) const noexcept { return static_cast<std::size_t>(i & mask_); }

    std::vector<std::int64_t> times_;
    std::vector<double> values_;
    int mask_ = 0;
    int head_ = 0;
    int tail_ = 0;
    std::int64_t count_ = 0;
};

}  // namespace kalmor::limiter
