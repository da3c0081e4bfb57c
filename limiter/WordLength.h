#pragma once

#include <cstdint>

namespace kalmor::limiter {

enum class OutputFormat : int { Float = 0, Int24 = 1, Int16 = 2 };

// Tpdf: triangular white dither; HighPassTpdf: the first difference of a white
// sequence, triangular too but with its power moved towards high frequencies.
enum class DitherMode : int { None = 0, Tpdf = 1, HighPassTpdf = 2 };

enum class NoiseShaping : int { Off = 0, On = 1 };

// Turns the limiter's float output into the integer codes of a 24- or 16-bit
// output: TPDF dither, a 9-tap error-feedback noise shaper for 16 bits at 44.1
// and 48 kHz, and a hold to the integer code of the ceiling so that requantising
// never lifts a sample past it. The dither is a counter-based hash of channel,
// 64-bit sample position and seed, so the same position gets the same dither
// whatever the block sizes. Nothing allocates; at most eight channels.
class WordLength {
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kShaperTaps = 9;

    struct Result {
        double peak = 0.0;         // largest output magnitude, full scale
        int peakCode = 0;          // largest |code|
        int clipped = 0;           // values held to the ceiling codes
        double shapingPeak = 0.0;  // largest |shaper feedback|, in steps
    };

    void prepare(double fs, OutputFormat format, DitherMode dither, NoiseShaping shaping, std::uint64_t seed) noexcept;
    void reset() noexcept;
    void setCeiling(double linear) noexcept;

    // Codes for `numChannels` (at most eight) channels of `numSamples` values whose
    // first sample sits at `position` in the stream. For Float the codes hold the
    // 32-bit patterns of the values.
    Result processBlock(const float* const* in, int* const* out, int numChannels, int numSamples,
                        std::int64_t position) noexcept;

    static int sampleLimitCode(OutputFormat format, double linear) noexcept;
    static void codesToFloat(OutputFormat format, const int* codes, float* out, int count) noexcept;
    static int limitToCeiling(int* const* codes, int numChannels, int numSamples, int limit) noexcept;
    static double ditherLsb(DitherMode mode, std::uint64_t seed, int channel, std::int64_t position) noexcept;

    OutputFormat format() const noexcept { return static_cast<OutputFormat>(format_); }
    DitherMode dither() const noexcept { return static_cast<DitherMode>(dither_); }
    std::uint64_t seed() const noexcept { return seed_; }
    double scale() const noexcept { return scale_; }
    double step() const noexcept { return step_; }
    int maxCode() const noexcept { return maxCode_; }
    int minCode() const noexcept { return minCode_; }
    int ceilingMax() const noexcept { return ceilingMax_; }
    int ceilingMin() const noexcept { return ceilingMin_; }
    int order() const noexcept { return order_; }
    const double* coefficients() const noexcept { return coefficients_; }
    double coefficientSum() const noexcept { return coefficientSum_; }
    double errorBound() const noexcept { return errorBound_; }
    double peakSteps() const noexcept { return peakSteps_; }

private:
    int format_ = 0;
    int dither_ = 0;
    std::uint64_t seed_ = 0;
    double scale_ = 1.0;
    double step_ = 0.0;
    int maxCode_ = 0;
    int minCode_ = 0;
    int ceilingMax_ = 0;
    int ceilingMin_ = 0;
    int order_ = 0;
    double coefficients_[kShaperTaps] = {};
    double coefficientSum_ = 0.0;
    double errorBound_ = 0.5;
    double peakSteps_ = 0.0;
    std::uint64_t keys_[kMaxChannels] = {};
    double errors_[kMaxChannels][kShaperTaps] = {};
};

}  // namespace kalmor::limiter
