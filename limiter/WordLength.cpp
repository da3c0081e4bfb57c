/*
 * Converts blocks of float samples to integer output codes for the Int24 and Int16 formats, or
 * passes them through as float bit patterns for any other format. Integer output can add TPDF or
 * high-pass TPDF dither, and Int16 at 44.1 or 48 kHz can add error-feedback noise shaping. Both
 * are clamped to a symmetric code ceiling. prepare fixes the format, dither, taps, bounds and
 * per-channel keys, then clears the error histories. setCeiling narrows the code range afterwards.
 * Dither is a pure hash of key and sample position, so how a stream is split into blocks does not
 * change it. The shaping errors carry over from block to block, so blocks must arrive in order
 * with consecutive positions.
 */
#include "WordLength.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kalmor::limiter {

namespace {

// Error-feedback taps, newest error first. The requantisation error reaches the
// output through 1 + sum c_k z^-(k+1): about 7 dB lower at low frequencies and
// 16 dB lower near 3 kHz, where hearing is most sensitive, and about 9 dB higher
// above 15 kHz, where it is least.
constexpr double kShaper44100[WordLength::kShaperTaps] = {
    -1.3844454752063762,  0.83881964505943074,  -0.013926323075882388, -0.22638179994286711, 0.15664484800472195,
    0.079107690149629956, -0.04358328200569607, 0.034031793127245892,  0.0076874321265354307};

constexpr double kShaper48000[WordLength::kShaperTaps] = {
    -1.3711875679369829, 0.68171779932817833,   0.15999885737516614,   -0.24613545684077409, 0.038300185528095554,
    0.13818326715420612, -0.007273667923602658, -0.018550674424272839, 0.034704338612541741};

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;         // SplitMix64's increment
constexpr std::uint64_t kChannelSpread = 0xd1b54a32d192ed03ULL;  // odd, decorrelates the channel keys
constexpr double kTwoPowMinus32 = 1.0 / 4294967296.0;
// The largest value unit returns. Subtracting it centres the sum of two draws, giving a triangular
// value strictly inside (-1, 1) steps.
constexpr double kUnitMax = 4294967295.0;

constexpr std::uint64_t splitMix64(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The hash's top 32 bits, as an integer-valued double in [0, 2^32 - 1].
inline double unit(std::uint64_t z) noexcept { return static_cast<double>(splitMix64(z) >> 32); }

inline std::uint64_t channelKey(std::uint64_t seed, int channel) noexcept {
    // channel + 1 keeps channel 0 from multiplying the spread by zero.
    return splitMix64(seed ^ (static_cast<std::uint64_t>(channel + 1) * kChannelSpread));
}

// The dither in steps for one key and position; each position owns the hashes
// at base + phi and base + 2 phi, so HighPassTpdf's "previous value" is the
// previous position's first hash.
inline double ditherFor(int mode, std::uint64_t key, std::int64_t position) noexcept {
    // The product wraps modulo 2^64, which the hashing tolerates.
    const std::uint64_t base = key + static_cast<std::uint64_t>(position) * (2 * kGolden);
    switch (mode) {
        case static_cast<int>(DitherMode::Tpdf):
            return (unit(base + kGolden) + unit(base + 2 * kGolden) - kUnitMax) * kTwoPowMinus32;
        case static_cast<int>(DitherMode::HighPassTpdf):
            // Each first hash enters once with a plus sign and once, at the next position, with a
            // minus sign. The result stays within (-1, 1) steps, with its energy moved toward high
            // frequencies.
            return (unit(base + kGolden) - unit(base - kGolden)) * kTwoPowMinus32;
        default: return 0.0;
    }
}

inline double scaleOf(int format) noexcept {
    switch (format) {
        case static_cast<int>(OutputFormat::Int24): return 8388608.0;
        case static_cast<int>(OutputFormat::Int16): return 32768.0;
        default: return 1.0;
    }
}

inline bool isInteger(int format) noexcept {
    return format == static_cast<int>(OutputFormat::Int24) || format == static_cast<int>(OutputFormat::Int16);
}

}  // namespace

void WordLength::prepare(double fs, OutputFormat format, DitherMode dither, NoiseShaping shaping,
                         std::uint64_t seed) noexcept {
    // Any format other than Int24 or Int16 is treated as Float.
    format_ = isInteger(static_cast<int>(format)) ? static_cast<int>(format) : static_cast<int>(OutputFormat::Float);
    const bool integer = isInteger(format_);
    const int mode = static_cast<int>(dither);
    // Float output never gets dither.
    dither_ =
        integer && (mode == static_cast<int>(DitherMode::Tpdf) || mode == static_cast<int>(DitherMode::HighPassTpdf))
            ? mode
            : static_cast<int>(DitherMode::None);
    seed_ = seed;
    scale_ = scaleOf(format_);
    step_ = integer ? 1.0 / scale_ : 0.0;
    // For Int16, scale 32768 gives codes -32768 .. 32767 and a step of 1/32768.
    maxCode_ = integer ? static_cast<int>(scale_) - 1 : 0;
    minCode_ = integer ? -static_cast<int>(scale_) : 0;
    ceilingMax_ = maxCode_;
    ceilingMin_ = minCode_;

    const double* taps = nullptr;
    // At any other rate or format no taps are set, so order_ stays 0 and nothing is shaped.
    if (format_ == static_cast<int>(OutputFormat::Int16) && shaping == NoiseShaping::On) {
        if (fs == 44100.0) taps = kShaper44100;
        if (fs == 48000.0) taps = kShaper48000;
    }
    order_ = taps != nullptr ? kShaperTaps : 0;
    coefficientSum_ = 0.0;
    for (int k = 0; k < kShaperTaps; ++k) {
        coefficients_[k] = taps != nullptr ? taps[k] : 0.0;
        coefficientSum_ += std::fabs(coefficients_[k]);
    }
    // Rounding alone errs by at most half a step. The dither can add up to one more step.
    errorBound_ = dither_ != static_cast<int>(DitherMode::None) ? 1.5 : 0.5;
    // The worst-case deviation in steps. With the 44.1 kHz taps, the sum of |c| is about 2.78, so
    // with dither this is 1.5 * 3.78, about 5.7 steps.
    peakSteps_ = !integer ? 0.0 : (order_ > 0 ? errorBound_ * (1.0 + coefficientSum_) : errorBound_);
    for (int i = 0; i < kMaxChannels; ++i) keys_[i] = channelKey(seed, i);
    reset();
}

// Only the shaping histories hold state; the dither is rebuilt from position.
void WordLength::reset() noexcept {
    for (auto& history : errors_)
        for (double& e : history) e = 0.0;
}

void WordLength::setCeiling(double linear) noexcept {
    if (!isInteger(format_)) return;
    const int b = sampleLimitCode(static_cast<OutputFormat>(format_), linear);
    ceilingMax_ = std::min(b, maxCode_);
    ceilingMin_ = std::max(-b, minCode_);
}

int WordLength::sampleLimitCode(OutputFormat format, double linear) noexcept {
    const int f = static_cast<int>(format);
    // Also returns 0 for a NaN ceiling, since the comparison fails.
    if (!isInteger(f) || !(linear > 0.0)) return 0;
    const double scale = scaleOf(f);
    const double x = linear * scale;
    // Full scale or above returns scale itself, for example 32768. setCeiling then trims this to
    // 32767 on the positive side and keeps -32768 on the negative side.
    if (x >= scale) return static_cast<int>(scale);
    return static_cast<int>(std::floor(x));
}

void WordLength::codesToFloat(OutputFormat format, const int* codes, float* out, int count) noexcept {
    const int f = static_cast<int>(format);
    if (!isInteger(f)) {
        // In float mode processBlock stores the raw float bits in the int buffers, so they are
        // copied back byte for byte.
        if (count > 0) std::memcpy(out, codes, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    const double step = 1.0 / scaleOf(f);
    for (int j = 0; j < count; ++j) out[j] = static_cast<float>(codes[j] * step);
}

int WordLength::limitToCeiling(int* const* codes, int numChannels, int numSamples, int limit) noexcept {
    // A negative limit acts as 0, zeroing every nonzero code.
    const int l = std::max(limit, 0);
    int changed = 0;
    for (int i = 0; i < numChannels; ++i)
        for (int j = 0; j < numSamples; ++j) {
            int& c = codes[i][j];
            const int held = std::clamp(c, -l, l);
            if (held != c) {
                c = held;
                ++changed;
            }
        }
    return changed;
}

double WordLength::ditherLsb(DitherMode mode, std::uint64_t seed, int channel, std::int64_t position) noexcept {
    return ditherFor(static_cast<int>(mode), channelKey(seed, channel), position);
}

WordLength::Result WordLength::processBlock(const float* const* in, int* const* out, int numChannels, int numSamples,
                                            std::int64_t position) noexcept {
    Result r;
    const int channels = std::min(numChannels, kMaxChannels);
    if (channels <= 0 || numSamples <= 0) return r;

    if (!isInteger(format_)) {
        double peak = 0.0;
        for (int i = 0; i < channels; ++i)
            for (int j = 0; j < numSamples; ++j) {
                float v = in[i][j];
                // Only NaN is replaced; infinities pass through and set the peak.
                if (v != v) v = 0.0f;
                std::memcpy(&out[i][j], &v, sizeof(float));
                peak = std::max(peak, static_cast<double>(std::fabs(v)));
            }
        r.peak = peak;
        return r;
    }

    // One step beyond each ceiling, so an over still rounds outside and is counted as clipped.
    // This also keeps the later cast to int in range.
    const double lowest = static_cast<double>(ceilingMin_) - 1.0;
    const double highest = static_cast<double>(ceilingMax_) + 1.0;
    for (int i = 0; i < channels; ++i) {
        double* e = errors_[i];
        const std::uint64_t key = keys_[i];
        for (int j = 0; j < numSamples; ++j) {
            double s = 0.0;
            // The noise-shaping term, made from past errors with the newest first.
            for (int k = 0; k < order_; ++k) s += coefficients_[k] * e[k];
            const double d = ditherFor(dither_, key, position + j);
            const double v = static_cast<double>(in[i][j]);
            const double w = (v != v ? 0.0 : v * scale_) + s;
            const double a = std::clamp(w + d, lowest, highest);
            const double fl = std::floor(a);
            // Rounds half up: 2.5 gives 3 and -2.5 gives -2.
            const int q = static_cast<int>(fl) + (a - fl >= 0.5 ? 1 : 0);
            int code = q;
            if (q > ceilingMax_) {
                code = ceilingMax_;
                ++r.clipped;
            } else if (q < ceilingMin_) {
                code = ceilingMin_;
                ++r.clipped;
            }
            if (order_ > 0) {
                // The error is measured against w, so it includes the dither. The clamp stops a
                // clipped sample from feeding back a large error.
                const double err = std::clamp(static_cast<double>(code) - w, -errorBound_, errorBound_);
                for (int k = order_ - 1; k > 0; --k) e[k] = e[k - 1];
                e[0] = err;
                r.shapingPeak = std::max(r.shapingPeak, std::fabs(s));
            }
            out[i][j] = code;
            r.peakCode = std::max(r.peakCode, code < 0 ? -code : code);
        }
    }
    // peakCode converted back to linear, for example 16384 * (1/32768) = 0.5.
    r.peak = r.peakCode * step_;
    return r;
}

}  // namespace kalmor::limiter
