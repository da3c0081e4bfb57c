#include "BoxStack.h"

#include <algorithm>
#include <cmath>

namespace kalmor::limiter {

void BoxStack::allocate(int maxTotal) {
    for (auto& b : buffers_) b.assign(static_cast<std::size_t>(std::max(maxTotal, 1) + 4), 1.0);
}

void BoxStack::prepare(int total, int layers, const double* ratios) {
    allocate(total);
    configure(total, layers, ratios, 1.0);
}

void BoxStack::configure(int total, int layers, const double* ratios, double fill) {
    const int capacity = static_cast<int>(buffers_[0].size());
    const int t = std::clamp(total, 1, std::max(capacity - 4, 1));
    const int l = std::clamp(layers, 1, kMaxLayers);
    if (ratios == nullptr || l >= t) {
        layers_ = 1;
        lengths_[0] = t;
    } else {
        layers_ = l;
        const int spread = t + l - 1;
        int used = 0;
        for (int i = 0; i < l - 1; ++i) {
            lengths_[static_cast<std::size_t>(i)] = std::max(1, static_cast<int>(std::floor(ratios[i] * spread + 0.5)));
            used += lengths_[static_cast<std::size_t>(i)];
        }
        lengths_[static_cast<std::size_t>(l - 1)] = std::max(1, spread - used);
    }
    reset(fill);
}

void BoxStack::reset(double fill) noexcept {
    for (int i = 0; i < layers_; ++i) {
        std::vector<double>& buffer = buffers_[static_cast<std::size_t>(i)];
        // An unallocated stack has nothing to fill; process() is not called on one.
        const auto n = std::min(static_cast<std::size_t>(lengths_[static_cast<std::size_t>(i)]), buffer.size());
        std::fill(buffer.begin(), buffer.begin() + static_cast<long>(n), fill);
        sums_[static_cast<std::size_t>(i)] = fill * static_cast<double>(n);
        indices_[static_cast<std::size_t>(i)] = 0;
    }
}

int BoxStack::support() const noexcept {
    int sum = 0;
    for (int i = 0; i < layers_; ++i) sum += lengths_[static_cast<std::size_t>(i)];
    return sum - layers_ + 1;
}

void BoxStack::skip(std::int64_t pushes) noexcept {
    for (int i = 0; i < layers_; ++i) {
        const auto b = static_cast<std::size_t>(i);
        const std::int64_t length = lengths_[b];
        indices_[b] = static_cast<int>((indices_[b] + pushes % length) % length);
    }
}

int BoxStack::memory() const noexcept {
    int sum = 0;
    for (int i = 0; i < layers_; ++i) sum += 2 * lengths_[static_cast<std::size_t>(i)];
    return sum;
}

void BoxStack::rebuild(int i) noexcept {
    const auto b = static_cast<std::size_t>(i);
    const std::vector<double>& buffer = buffers_[b];
    indices_[b] = 0;
    double exact = 0.0;
    for (int k = 0; k < lengths_[b]; ++k) exact += buffer[static_cast<std::size_t>(k)];
    sums_[b] = exact;
}

}  // namespace kalmor::limiter
