#pragma once

#include <cstring>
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

    // push(in[i]) into out[i] for i = 0 .. count - 1, with the same results, in block
    // copies instead of a ring step per value. in and out must not overlap.
    void pushRun(const double* in, int count, double* out) noexcept {
        if (delay_ < 1) {
            std::memcpy(out, in, sizeof(double) * static_cast<std::size_t>(count));
            return;
        }
        double* const ring = ring_.data();
        // The first min(count, delay) outputs are stored values, from the write index on.
        const int stored = count < delay_ ? count : delay_;
        copyFromRing(ring, index_, stored, out);
        // The rest are this run's own inputs, delay pushes back.
        if (count > stored) std::memcpy(out + stored, in, sizeof(double) * static_cast<std::size_t>(count - stored));
        // The ring keeps the last min(count, delay) inputs, where their pushes leave them.
        const int kept = stored;
        const int at = static_cast<int>((index_ + static_cast<long long>(count - kept)) % delay_);
        copyToRing(ring, at, in + (count - kept), kept);
        index_ = static_cast<int>((index_ + static_cast<long long>(count)) % delay_);
    }

    // The next `count` values push() will return, without pushing: the stored values a
    // delay of at least `count` hands back whatever is pushed in the meantime.
    // count <= delay().
    void peek(int count, double* out) const noexcept { copyFromRing(ring_.data(), index_, count, out); }

    int delay() const noexcept { return delay_; }

private:
    // count values of the ring's first delay_ slots, from slot `from` on, wrapping.
    void copyFromRing(const double* ring, int from, int count, double* out) const noexcept {
        const int first = delay_ - from < count ? delay_ - from : count;
        std::memcpy(out, ring + from, sizeof(double) * static_cast<std::size_t>(first));
        std::memcpy(out + first, ring, sizeof(double) * static_cast<std::size_t>(count - first));
    }
    void copyToRing(double* ring, int to, const double* in, int count) noexcept {
        const int first = delay_ - to < count ? delay_ - to : count;
        std::memcpy(ring + to, in, sizeof(double) * static_cast<std::size_t>(first));
        std::memcpy(ring, in + first, sizeof(double) * static_cast<std::size_t>(count - first));
    }

    std::vector<double> ring_;
    double fill_ = 0.0;
    int delay_ = 0;
    int index_ = 0;
};

}  // namespace kalmor::limiter
