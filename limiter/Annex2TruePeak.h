#pragma once

#include "Annex2Coefficients.h"

namespace kalmor::limiter {

// The true-peak meter exactly as BS.1770-4 Annex 2 describes it: 4x polyphase
// interpolation with the Annex's 48-tap filter below 96 kHz, 2x below 192 kHz and
// the plain sample peak above, for up to eight channels. Keeps only the running
// maximum since the last reset, for the analyzer's final report.
class Annex2TruePeak {
public:
    static constexpr int kMaxChannels = 8;

    void prepare(double fs);
    void reset() noexcept;

    // Channels beyond eight are ignored; a null channel pointer is skipped.
    void process(const float* const* channels, int numChannels, int numSamples) noexcept;

    // The interpolated points of a sample are only complete six samples later;
    // twelve zeros per channel let the last samples' inter-sample peaks count.
    void flush(int numChannels) noexcept;

    double maxLinear(int channel) const noexcept;  // 0 outside 0..7
    double maxLinear() const noexcept;             // over all eight slots
    double maxDbTP(int channel) const noexcept;    // kSilenceDb when the maximum is 0
    double maxDbTP() const noexcept;
    int oversampling() const noexcept { return factor_; }

private:
    struct Slot {
        double history[2 * kAnnex2Taps] = {};  // stored twice so a phase never wraps
        int position = 0;
        double maximum = 0.0;
    };

    void push(Slot& slot, double x) noexcept;
    // push for a value known not to raise the maximum: only the history moves.
    static void skip(Slot& slot, double x) noexcept;

    static constexpr int kRun = 32;
    // No interpolated point exceeds the largest magnitude of its window times the largest
    // absolute sum of a phase's taps; the margin covers the rounding of the sums.
    static const double kInterpolationBound;

    Slot slots_[kMaxChannels];
    int factor_ = 4;
};

}  // namespace kalmor::limiter
