#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DetMath.h"
#include "TrigMath.h"

namespace kalmor::limiter {

namespace {

struct KWeightRow {
    double fs;
    KWeightCoeffs c;
};

// The BS.1770 shelf and high-pass designs at the six standard rates; the 48000 Hz
// row is the one printed in ITU-R BS.1770-4. Other rates are designed on the fly.
constexpr KWeightRow kKWeightCoeffs[] = {
    {44100.0,
     {1.530841230050348, -2.6509799951547302, 1.1690790799215871, -1.6636551132560204, 0.71259542807322562,
      -1.9891696736297957, 0.98919903578703916}},
    {48000.0,
     {1.5351248595869702, -2.6916961894063802, 1.1983928108528503, -1.6906592931824103, 0.73248077421585012,
      -1.9900474548339799, 0.99007225036621005}},
    {88200.0,
     {1.5575153755796538, -2.9056270799263455, 1.3613339774722122, -1.8309199879623321, 0.84414226108785284,
      -1.994577515450344, 0.99458487587805466}},
    {96000.0,
     {1.5597142289757968, -2.9267415782510828, 1.3782612023158189, -1.844609469890109, 0.85584332293064147,
      -1.9950175447247156, 0.99502375904092333}},
    {176400.0,
     {1.5711153177418462, -3.0365445024046527, 1.4688716119897622, -1.9153293168330516, 0.9187717441600074,
      -1.9972869224238141, 0.99728876502606811}},
    {192000.0,
     {1.5722272150912793, -3.0472830515615512, 1.4779713409796094, -1.9222022306074886, 0.92511773511682605,
      -1.9975072228407003, 0.99750877835550966}},
};

// Filter design constants of BS.1770: pi times the shelf and high-pass corner
// frequencies, the shelf's high and band gains, and the two quality factors.
constexpr double kShelfPiF = 5284.078578647624;
constexpr double kHighPassPiF = 119.8061151453059;
constexpr double kShelfVh = 1.5848647011308556;
constexpr double kShelfVb = 1.2587209302325617;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassQ = 0.5003270373238773;

constexpr double kSmallestInput = 1.1754944e-38;
constexpr double kTinyState = 1e-30;
constexpr double kIntegratedRelativeGate = 0.1;  // -10 LU
constexpr double kRangeRelativeGate = 0.01;      // -20 LU
constexpr double kBinLufsLow = -70.0;
constexpr double kBinsPerLu = 100.0;

// Stereo and mono weigh every channel 1; 5.0 and 5.1 follow the BS.1770 surround
// weights, with the fourth of six channels taken as low-frequency effects.
constexpr double kSurround5[5] = {1.0, 1.0, 1.0, 1.41, 1.41};
constexpr double kSurround6[6] = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};

inline void flushTiny(double& a, double& b) noexcept {
    if (std::fabs(a) < kTinyState && std::fabs(b) < kTinyState) {
        a = 0.0;
        b = 0.0;
    }
}

// An input sample as the filter takes it: anything not finite counts and becomes
// silence, and so does anything below the smallest normal single-precision value.
inline double filterInput(float sample, long long& nonFinite) noexcept {
    const double v = static_cast<double>(sample);
    if (!std::isfinite(v)) {
        ++nonFinite;
        return 0.0;
    }
    return std::fabs(v) < kSmallestInput ? 0.0 : v;
}

#if defined(__SSE2__)
// Two channels in the lanes of one SSE2 vector (every x86-64 processor has it); the
// arithmetic is the same IEEE operation in each lane as in scalar code.
using Pair = __m128d;

inline Pair splat(double v) noexcept { return _mm_set1_pd(v); }
inline Pair magnitude(Pair v) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }

// filterInput for both lanes.
inline Pair filterInputs(Pair v, long long& nonFinite) noexcept {
    const Pair m = magnitude(v);
    const Pair finite = _mm_cmple_pd(m, splat(std::numeric_limits<double>::max()));  // false for NaN too
    const int finiteLanes = _mm_movemask_pd(finite);
    if (finiteLanes != 3) nonFinite += ((finiteLanes & 1) == 0) + ((finiteLanes & 2) == 0);
    return _mm_and_pd(v, _mm_and_pd(finite, _mm_cmpge_pd(m, splat(kSmallestInput))));
}

// flushTiny for both lanes.
inline void flushTiny(Pair& a, Pair& b) noexcept {
    const Pair tiny =
        _mm_and_pd(_mm_cmplt_pd(magnitude(a), splat(kTinyState)), _mm_cmplt_pd(magnitude(b), splat(kTinyState)));
    a = _mm_andnot_pd(tiny, a);
    b = _mm_andnot_pd(tiny, b);
}
#endif

// A coefficient as an operand of T: itself for one channel, in every lane for a pair.
template <class T>
T spread(double v) noexcept;
template <>
inline double spread<double>(double v) noexcept {
    return v;
}
#if defined(__SSE2__)
template <>
inline Pair spread<Pair>(double v) noexcept {
    return splat(v);
}
#endif

// One sample through the shelf and the high-pass, the states s1 .. s4 in place; one
// definition for a single channel and for a pair in lanes, so both do the same
// operations in the same order.
template <class T>
inline T kWeighStep(const KWeightCoeffs& k, T& s1, T& s2, T& s3, T& s4, T v) noexcept {
    const T y = spread<T>(k.b0) * v + s1;
    s1 = spread<T>(k.b1) * v - spread<T>(k.a1) * y + s2;
    s2 = spread<T>(k.b2) * v - spread<T>(k.a2) * y;
    flushTiny(s1, s2);
    const T z = y + s3;
    s3 = spread<T>(-2.0) * y - spread<T>(k.hpA1) * z + s4;
    s4 = y - spread<T>(k.hpA2) * z;
    flushTiny(s3, s4);
    return z;
}

}  // namespace

// ---------------------------------------------------------------------------
// GateStore

void Loudness::GateStore::allocate(int capacity, bool withScratch) {
    bins.assign(kBins, Bin{});
    values.assign(static_cast<std::size_t>(capacity), 0.0);
    scratch.assign(withScratch ? static_cast<std::size_t>(capacity) : 0u, 0.0);
    reset();
}

void Loudness::GateStore::reset() noexcept {
    for (Bin& b : bins) b = Bin{};
    lowest = kBins;
    highest = -1;
    sum = 0.0;
    count = 0;
}

void Loudness::GateStore::add(double power, double lufs) noexcept {
    double position = std::floor((lufs - kBinLufsLow) * kBinsPerLu);
    if (!(position >= 0.0)) position = 0.0;
    if (position > kBins - 1) position = kBins - 1;
    const int index = static_cast<int>(position);
    if (!bins.empty()) {
        Bin& b = bins[static_cast<std::size_t>(index)];
        if (b.count == 0) {
            b.min = power;
            b.max = power;
        } else {
            b.min = std::min(b.min, power);
            b.max = std::max(b.max, power);
        }
        b.count += 1;
        b.sum += power;
        lowest = std::min(lowest, index);
        highest = std::max(highest, index);
    }
    if (count < static_cast<long long>(values.size())) values[static_cast<std::size_t>(count)] = power;
    sum += power;
    count += 1;
}

void Loudness::GateStore::merge(const GateStore& other) noexcept {
    if (other.count <= 0) return;
    if (other.exact()) {
        // add() bins every power and lists it while the list has room; past that the
        // store answers from its histogram, as a long measurement does.
        for (long long i = 0; i < other.count; ++i) {
            const double v = other.values[static_cast<std::size_t>(i)];
            add(v, lufsOfPower(v));
        }
        return;
    }
    // Only the other's histogram holds all its powers: from now on so does this one's.
    for (int i = other.lowest; i <= other.highest; ++i) {
        const Bin& from = other.bins[static_cast<std::size_t>(i)];
        if (from.count <= 0 || bins.empty()) continue;
        Bin& b = bins[static_cast<std::size_t>(i)];
        b.min = b.count == 0 ? from.min : std::min(b.min, from.min);
        b.max = b.count == 0 ? from.max : std::max(b.max, from.max);
        b.count += from.count;
        b.sum += from.sum;
        lowest = std::min(lowest, i);
        highest = std::max(highest, i);
    }
    sum += other.sum;
    count += other.count;
    values.clear();
    scratch.clear();
}

Loudness::GateStore Loudness::GateStore::compact() const {
    GateStore copy;
    copy.sum = sum;
    copy.count = count;
    if (exact()) {
        copy.values.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
    } else {
        copy.bins = bins;
        copy.lowest = lowest;
        copy.highest = highest;
    }
    return copy;
}

bool Loudness::GateStore::classify(const Bin& bin, double x) noexcept {
    // Only the bin the threshold falls into needs its mean; the others are decided
    // by their extremes, which keeps a walk over thousands of bins cheap.
    if (bin.count <= 0) return false;
    if (x < bin.min) return true;
    if (!(x < bin.max)) return false;
    return x < bin.sum / static_cast<double>(bin.count);
}

void Loudness::GateStore::above(double threshold, long long& n, double& s) const noexcept {
    if (!exact()) {
        aboveInBins(threshold, n, s);
        return;
    }
    n = 0;
    s = 0.0;
    for (long long i = 0; i < count; ++i) {
        const double v = values[static_cast<std::size_t>(i)];
        if (v > threshold) {
            n += 1;
            s += v;
        }
    }
}

void Loudness::GateStore::aboveInBins(double threshold, long long& n, double& s) const noexcept {
    n = 0;
    s = 0.0;
    for (int i = lowest; i <= highest; ++i) {
        const Bin& b = bins[static_cast<std::size_t>(i)];
        if (classify(b, threshold)) {
            n += b.count;
            s += b.sum;
        }
    }
}

double Loudness::GateStore::binValueAtRank(double gate, long long r) const noexcept {
    long long below = 0;
    for (int i = lowest; i <= highest; ++i) {
        const Bin& b = bins[static_cast<std::size_t>(i)];
        if (!classify(b, gate)) continue;
        if (r < below + b.count) {
            const double low = lufsOfPower(b.min);
            if (b.count == 1 || b.min == b.max) return low;
            const double high = lufsOfPower(b.max);
            return low + (high - low) * static_cast<double>(r - below) / static_cast<double>(b.count - 1);
        }
        below += b.count;
    }
    return -std::numeric_limits<double>::infinity();
}

bool Loudness::GateStore::percentiles(double gate, double& p10, double& p95) const noexcept {
    if (exact()) {
        if (scratch.size() < static_cast<std::size_t>(count)) return false;
        long long n = 0;
        for (long long i = 0; i < count; ++i) {
            const double v = values[static_cast<std::size_t>(i)];
            if (v > gate) scratch[static_cast<std::size_t>(n++)] = v;
        }
        if (n == 0) return false;
        const long long r10 = (10 * n + 40) / 100;
        const long long r95 = (95 * n - 45) / 100;
        // Two partial selections: after the first, everything past r10 is at least
        // its value, so the second only has to search the upper part.
        const auto first = scratch.begin();
        const auto last = first + n;
        std::nth_element(first, first + r10, last);
        const double v10 = scratch[static_cast<std::size_t>(r10)];
        double v95 = v10;
        if (r95 > r10) {
            std::nth_element(first + r10 + 1, first + r95, last);
            v95 = scratch[static_cast<std::size_t>(r95)];
        }
        p10 = lufsOfPower(v10);
        p95 = lufsOfPower(v95);
        return true;
    }
    return percentilesInBins(gate, p10, p95);
}

bool Loudness::GateStore::percentilesInBins(double gate, double& p10, double& p95) const noexcept {
    long long n = 0;
    for (int i = lowest; i <= highest; ++i) {
        const Bin& b = bins[static_cast<std::size_t>(i)];
        if (classify(b, gate)) n += b.count;
    }
    if (n == 0) return false;
    p10 = binValueAtRank(gate, (10 * n + 40) / 100);
    p95 = binValueAtRank(gate, (95 * n - 45) / 100);
    return true;
}

// ---------------------------------------------------------------------------
// K-weighting

bool Loudness::kWeightingFromTable(double fs, KWeightCoeffs& out) noexcept {
    for (const KWeightRow& row : kKWeightCoeffs) {
        if (row.fs == fs) {
            out = row.c;
            return true;
        }
    }
    return false;
}

KWeightCoeffs Loudness::deriveKWeighting(double fs) noexcept {
    KWeightCoeffs c;
    const double k1 = trigmath::tanDet(kShelfPiF / fs);
    const double k1q = k1 / kShelfQ;
    const double k1s = k1 * k1;
    const double a0 = 1.0 + k1q + k1s;
    c.b0 = (kShelfVh + kShelfVb * k1q + k1s) / a0;
    c.b1 = 2.0 * (k1s - kShelfVh) / a0;
    c.b2 = (kShelfVh - kShelfVb * k1q + k1s) / a0;
    c.a1 = 2.0 * (k1s - 1.0) / a0;
    c.a2 = (1.0 - k1q + k1s) / a0;

    const double k2 = trigmath::tanDet(kHighPassPiF / fs);
    const double k2q = k2 / kHighPassQ;
    const double k2s = k2 * k2;
    const double c0 = 1.0 + k2q + k2s;
    c.hpA1 = 2.0 * (k2s - 1.0) / c0;
    c.hpA2 = (1.0 - k2q + k2s) / c0;
    return c;
}

KWeightCoeffs Loudness::kWeightingFor(double fs) noexcept {
    KWeightCoeffs c;
    if (kWeightingFromTable(fs, c)) return c;
    return deriveKWeighting(fs);
}

double Loudness::lufsOfPower(double p) noexcept {
    if (p <= 0.0) return -std::numeric_limits<double>::infinity();
    return powerToLufs(p);
}

// ---------------------------------------------------------------------------
// Meter

bool Loudness::prepare(double fs, int channels, const double* weights, int gateCapacity) {
    bool ok = fs >= 8000.0 && fs <= 768000.0 && channels >= 1 && channels <= kMaxChannels && gateCapacity >= 0;
    if (ok && weights != nullptr)
        for (int j = 0; j < channels; ++j)
            if (!(weights[j] >= 0.0 && weights[j] <= 16.0)) ok = false;
    if (!ok) {
        tickLength_ = 0;
        channels_ = 0;
        reset();
        return false;
    }

    channels_ = channels;
    for (int j = 0; j < kMaxChannels; ++j) weights_[j] = 0.0;
    for (int j = 0; j < channels; ++j) {
        if (weights != nullptr)
            weights_[j] = weights[j];
        else if (channels == 5)
            weights_[j] = kSurround5[j];
        else if (channels == 6)
            weights_[j] = kSurround6[j];
        else
            weights_[j] = 1.0;
    }
    k_ = kWeightingFor(fs);
    tickLength_ = static_cast<int>(std::floor(fs / 100.0 + 0.5));
    blockNorm_ = 1.0 / (static_cast<double>(kTicksPerBlock) * tickLength_);
    momentaryNorm_ = 1.0 / (static_cast<double>(kMomentaryTicks) * tickLength_);
    shortTermNorm_ = 1.0 / (static_cast<double>(kShortTermTicks) * tickLength_);
    blockRing_.assign(kBlockRing, 0.0);
    integratedStore_.allocate(gateCapacity, false);
    rangeStore_.allocate(gateCapacity, true);
    reset();
    return true;
}

void Loudness::reset() noexcept {
    for (FilterState& s : state_) s = FilterState{};
    tickPosition_ = 0;
    tickEnergy_ = 0.0;
    for (double& t : ticks_) t = 0.0;
    tickIndex_ = 0;
    tickInBlock_ = 0;
    for (double& b : blockRing_) b = 0.0;
    blocks_ = 0;
    momentary_ = 0.0;
    shortTerm_ = 0.0;
    maxMomentary_ = 0.0;
    maxShortTerm_ = 0.0;
    nonFinite_ = 0;
    ++resets_;
    integratedStore_.reset();
    rangeStore_.reset();
}

void Loudness::resetMaxima() noexcept {
    maxMomentary_ = momentary_;
    maxShortTerm_ = shortTerm_;
}

void Loudness::setBlockCallback(BlockCallback callback, void* context) noexcept {
    callback_ = callback;
    callbackContext_ = callback != nullptr ? context : nullptr;
}

double Loudness::kWeigh(const KWeightCoeffs& k, FilterState& s, double v) noexcept {
    return kWeighStep<double>(k, s.s1, s.s2, s.s3, s.s4, v);
}

#if defined(__SSE2__)
double Loudness::weighStereo(const float* const* channels, int from, int count, double energy,
                             long long& nonFinite) noexcept {
    // The two channels side by side in the lanes of one vector, each lane doing exactly
    // kWeigh's operations in its order; the squares add up in the order of the channels.
    const KWeightCoeffs k = k_;
    FilterState& a = state_[0];
    FilterState& b = state_[1];
    Pair s1 = {a.s1, b.s1}, s2 = {a.s2, b.s2}, s3 = {a.s3, b.s3}, s4 = {a.s4, b.s4};
    const Pair weight = {weights_[0], weights_[1]};
    for (int i = from; i < from + count; ++i) {
        const Pair v =
            filterInputs(Pair{static_cast<double>(channels[0][i]), static_cast<double>(channels[1][i])}, nonFinite);
        const Pair z = kWeighStep<Pair>(k, s1, s2, s3, s4, v);
        const Pair q = weight * (z * z);
        energy += q[0];
        energy += q[1];
    }
    a = {s1[0], s2[0], s3[0], s4[0]};
    b = {s1[1], s2[1], s3[1], s4[1]};
    return energy;
}
#endif

void Loudness::process(const float* const* channels, int numSamples) noexcept {
    if (tickLength_ <= 0 || channels == nullptr || numSamples <= 0) return;
    const KWeightCoeffs k = k_;
    const int nch = channels_;
    int done = 0;
    while (done < numSamples) {
        const int n = std::min(numSamples - done, tickLength_ - tickPosition_);
        double energy = tickEnergy_;
        long long nonFinite = nonFinite_;
#if defined(__SSE2__)
        if (nch == 2)
            energy = weighStereo(channels, done, n, energy, nonFinite);
        else
#endif
            for (int i = done; i < done + n; ++i)
                for (int j = 0; j < nch; ++j) {
                    const double z = kWeigh(k, state_[j], filterInput(channels[j][i], nonFinite));
                    energy += weights_[j] * (z * z);
                }
        nonFinite_ = nonFinite;
        tickEnergy_ = energy;
        tickPosition_ += n;
        done += n;
        if (tickPosition_ >= tickLength_) completeTick();
    }
}

void Loudness::completeTick() noexcept {
    ticks_[tickIndex_] = tickEnergy_;
    tickIndex_ = tickIndex_ + 1 == kShortTermTicks ? 0 : tickIndex_ + 1;
    tickEnergy_ = 0.0;
    tickPosition_ = 0;

    // Oldest to newest over the ring; the newest tick sits just before tickIndex_.
    double sumShort = 0.0;
    double sumMomentary = 0.0;
    for (int a = 0; a < kShortTermTicks; ++a) {
        int i = tickIndex_ + a;
        if (i >= kShortTermTicks) i -= kShortTermTicks;
        sumShort += ticks_[i];
        if (a >= kShortTermTicks - kMomentaryTicks) sumMomentary += ticks_[i];
    }
    momentary_ = sumMomentary * momentaryNorm_;
    shortTerm_ = sumShort * shortTermNorm_;
    maxMomentary_ = std::max(maxMomentary_, momentary_);
    maxShortTerm_ = std::max(maxShortTerm_, shortTerm_);

    if (++tickInBlock_ == kTicksPerBlock) {
        tickInBlock_ = 0;
        completeBlock();
    }
}

void Loudness::completeBlock() noexcept {
    const long long n = blocks_;
    double sum = 0.0;
    for (int a = kTicksPerBlock; a >= 1; --a) {
        int i = tickIndex_ - a;
        if (i < 0) i += kShortTermTicks;
        sum += ticks_[i];
    }
    const double power = sum * blockNorm_;
    if (!blockRing_.empty()) blockRing_[static_cast<std::size_t>(n % kBlockRing)] = power;
    blocks_ = n + 1;

    const double gate = absoluteGatePower();
    if (n >= kMomentaryTicks / kTicksPerBlock - 1 && momentary_ > gate)
        integratedStore_.add(momentary_, lufsOfPower(momentary_));
    if (n >= kShortTermTicks / kTicksPerBlock - 1 && shortTerm_ > gate)
        rangeStore_.add(shortTerm_, lufsOfPower(shortTerm_));
    if (callback_ != nullptr) callback_(callbackContext_, n, power);
}

bool Loudness::blockPower(long long blockIndex, double& power) const noexcept {
    if (blockIndex < 0 || blockIndex >= blocks_ || blockIndex < blocks_ - kBlockRing || blockRing_.empty())
        return false;
    power = blockRing_[static_cast<std::size_t>(blockIndex % kBlockRing)];
    return true;
}

double Loudness::integratedLufsOf(const GateStore& g) noexcept {
    if (g.count <= 0) return -std::numeric_limits<double>::infinity();
    const double gate = g.sum / static_cast<double>(g.count) * kIntegratedRelativeGate;
    long long n = 0;
    double s = 0.0;
    g.above(gate, n, s);
    if (n <= 0) return -std::numeric_limits<double>::infinity();
    return lufsOfPower(s / static_cast<double>(n));
}

double Loudness::loudnessRangeLuOf(const GateStore& g) noexcept {
    if (g.count <= 0) return -std::numeric_limits<double>::infinity();
    const double gate = g.sum / static_cast<double>(g.count) * kRangeRelativeGate;
    double p10 = 0.0, p95 = 0.0;
    if (!g.percentiles(gate, p10, p95)) return -std::numeric_limits<double>::infinity();
    return p95 - p10;
}

double Loudness::integratedLufs() const noexcept { return integratedLufsOf(integratedStore_); }

double Loudness::loudnessRangeLu() const noexcept { return loudnessRangeLuOf(rangeStore_); }

Loudness::Blocks Loudness::blocks() const {
    Blocks b;
    b.integrated = integratedStore_.compact();
    b.range = rangeStore_.compact();
    b.maxShortTermPower = maxShortTerm_;
    b.maxMomentaryPower = maxMomentary_;
    return b;
}

Loudness::Blocks Loudness::pool(const Blocks* const* parts, int count) {
    long long integrated = 0, range = 0;
    for (int i = 0; i < count; ++i) {
        integrated += parts[i]->integrated.count;
        range += parts[i]->range.count;
    }
    Blocks pooled;
    pooled.integrated.allocate(static_cast<int>(std::min<long long>(integrated, std::numeric_limits<int>::max())),
                               false);
    pooled.range.allocate(static_cast<int>(std::min<long long>(range, std::numeric_limits<int>::max())), true);
    for (int i = 0; i < count; ++i) {
        pooled.integrated.merge(parts[i]->integrated);
        pooled.range.merge(parts[i]->range);
        pooled.maxShortTermPower = std::max(pooled.maxShortTermPower, parts[i]->maxShortTermPower);
        pooled.maxMomentaryPower = std::max(pooled.maxMomentaryPower, parts[i]->maxMomentaryPower);
    }
    return pooled;
}

double Loudness::histogramLoudnessRangeLu() const noexcept {
    const GateStore& g = rangeStore_;
    if (g.count <= 0) return -std::numeric_limits<double>::infinity();
    const double gate = g.sum / static_cast<double>(g.count) * kRangeRelativeGate;
    double p10 = 0.0, p95 = 0.0;
    if (!g.percentilesInBins(gate, p10, p95)) return -std::numeric_limits<double>::infinity();
    return p95 - p10;
}

// ---------------------------------------------------------------------------
// IntegratedScan

void Loudness::IntegratedScan::start(const Loudness& meter) noexcept {
    const GateStore& g = meter.integratedStore_;
    resets_ = meter.resets_;
    n_ = 0;
    sum_ = 0.0;
    next_ = 0;
    end_ = 0;
    if (g.count <= 0) {
        finish(0, 0.0);
        return;
    }
    gate_ = g.sum / static_cast<double>(g.count) * kIntegratedRelativeGate;
    if (!g.exact()) {
        // Past the exact list the histogram answers at once, as integratedLufs() does.
        long long n = 0;
        double sum = 0.0;
        g.aboveInBins(gate_, n, sum);
        finish(n, sum);
        return;
    }
    end_ = g.count;
    running_ = true;
}

bool Loudness::IntegratedScan::step(const Loudness& meter, long long budget) noexcept {
    if (!running_) return true;
    if (meter.resets_ != resets_) {
        finish(0, 0.0);
        return true;
    }
    // The exact list only grows until a reset, so the first end_ values stay put.
    const double* values = meter.integratedStore_.values.data();
    const long long stop = end_ - next_ > budget ? next_ + std::max(budget, 1LL) : end_;
    long long n = n_;
    double sum = sum_;
    for (long long i = next_; i < stop; ++i) {
        const double v = values[i];
        if (v > gate_) {
            n += 1;
            sum += v;
        }
    }
    n_ = n;
    sum_ = sum;
    next_ = stop;
    if (next_ < end_) return false;
    finish(n_, sum_);
    return true;
}

void Loudness::IntegratedScan::finish(long long n, double sum) noexcept {
    running_ = false;
    lufs_ = n > 0 ? lufsOfPower(sum / static_cast<double>(n)) : -std::numeric_limits<double>::infinity();
}

}  // namespace kalmor::limiter
