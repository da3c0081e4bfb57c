#include "Annex2TruePeak.h"

#include <algorithm>
#include <cmath>

#include "DetMath.h"

namespace kalmor::limiter {

namespace {
constexpr double largestTapSum() {
    double largest = 0.0;
    for (const auto& phase : kAnnex2Phase) {
        double sum = 0.0;
        for (double h : phase) sum += h < 0.0 ? -h : h;
        largest = sum > largest ? sum : largest;
    }
    return largest;
}
}  // namespace

const double Annex2TruePeak::kInterpolationBound = largestTapSum() * (1.0 + 1e-9);

void Annex2TruePeak::prepare(double fs) {
    factor_ = fs < 96000.0 ? 4 : (fs < 192000.0 ? 2 : 1);
    reset();
}

void Annex2TruePeak::reset() noexcept {
    for (Slot& s : slots_) s = Slot{};
}

void Annex2TruePeak::push(Slot& slot, double x) noexcept {
    const double v = sanitise(x);
    const double magnitude = std::fabs(v);
    if (magnitude > slot.maximum) slot.maximum = magnitude;
    if (factor_ == 1) return;

    slot.position = (slot.position == 0 ? kAnnex2Taps : slot.position) - 1;
    slot.history[slot.position] = v;
    slot.history[slot.position + kAnnex2Taps] = v;
    const double* newestFirst = slot.history + slot.position;
    // All four phases in one pass of vector lanes; at 2x only the phases half a sample
    // apart are needed.
    double y[4];
    annex2InterpolateAll(newestFirst, y);
    const int step = factor_ == 4 ? 1 : 2;
    for (int phase = 0; phase < 4; phase += step) {
        const double a = std::fabs(y[phase]);
        if (a > slot.maximum) slot.maximum = a;
    }
}

void Annex2TruePeak::skip(Slot& slot, double x) noexcept {
    slot.position = (slot.position == 0 ? kAnnex2Taps : slot.position) - 1;
    slot.history[slot.position] = x;
    slot.history[slot.position + kAnnex2Taps] = x;
}

void Annex2TruePeak::process(const float* const* channels, int numChannels, int numSamples) noexcept {
    if (channels == nullptr || numChannels < 1 || numSamples < 1) return;
    const int used = numChannels < kMaxChannels ? numChannels : kMaxChannels;
    for (int c = 0; c < used; ++c) {
        const float* samples = channels[c];
        if (samples == nullptr) continue;
        Slot& slot = slots_[c];
        for (int at = 0; at < numSamples; at += kRun) {
            const int n = numSamples - at < kRun ? numSamples - at : kRun;
            // Only the maximum is kept: a run whose every interpolated point is bounded by
            // the largest magnitude in its windows times the filter's absolute sum, and
            // that bound is no more than the maximum so far, cannot change it.
            double largest = 0.0;
            for (int k = 0; k < kAnnex2Taps - 1; ++k)
                largest = std::max(largest, std::fabs(slot.history[slot.position + k]));
            double values[kRun];
            for (int i = 0; i < n; ++i) {
                values[i] = sanitise(static_cast<double>(samples[at + i]));
                largest = std::max(largest, std::fabs(values[i]));
            }
            if (largest * kInterpolationBound <= slot.maximum) {
                for (int i = 0; i < n; ++i) skip(slot, values[i]);
            } else {
                for (int i = 0; i < n; ++i) push(slot, values[i]);
            }
        }
    }
}

void Annex2TruePeak::flush(int numChannels) noexcept {
    const int used = numChannels < kMaxChannels ? numChannels : kMaxChannels;
    for (int c = 0; c < used; ++c)
        for (int i = 0; i < kAnnex2Taps; ++i) push(slots_[c], 0.0);
}

double Annex2TruePeak::maxLinear(int channel) const noexcept {
    return channel >= 0 && channel < kMaxChannels ? slots_[channel].maximum : 0.0;
}

double Annex2TruePeak::maxLinear() const noexcept {
    double m = 0.0;
    for (const Slot& s : slots_)
        if (s.maximum > m) m = s.maximum;
    return m;
}

double Annex2TruePeak::maxDbTP(int channel) const noexcept { return gainToDb(maxLinear(channel)); }

double Annex2TruePeak::maxDbTP() const noexcept { return gainToDb(maxLinear()); }

}  // namespace kalmor::limiter
