#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace kalmor::limiter {

// K-weighting as two biquads with a0 = 1: the shelf (b0, b1, b2, a1, a2) and the
// high-pass (numerator fixed at 1, -2, 1; denominator hpA1, hpA2).
struct KWeightCoeffs {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double hpA1 = 0.0;
    double hpA2 = 0.0;
};

// Loudness after ITU-R BS.1770-4 (momentary, short-term, gated integrated) and
// loudness range after EBU Tech 3342, on a fixed grid: 10 ms ticks of
// round(fs/100) samples accumulate the weighted energy, every tick updates the
// 400 ms and 3 s windows, every tenth tick closes a 100 ms block that feeds the
// gates. Logarithms and the filter design's tangent go through the engine's own
// series, so readings are identical on every platform. Everything is sized in
// prepare(); process() and the queries never allocate.
class Loudness {
public:
    using BlockCallback = void (*)(void* context, long long blockIndex, double blockPower) noexcept;

    static constexpr int kMaxChannels = 8;
    static constexpr int kTicksPerBlock = 10;
    static constexpr int kMomentaryTicks = 40;
    static constexpr int kShortTermTicks = 300;
    static constexpr int kBlockRing = 1024;
    static constexpr int kBins = 10000;  // -70 .. +30 LUFS in 0.01 LU

    struct Bin {
        long long count = 0;
        double sum = 0.0;
        double min = 0.0;
        double max = 0.0;
    };

    // The block powers behind one gated measurement: an exact list while it fits
    // the capacity, and always a 0.01 LU histogram that takes over beyond it, so a
    // measurement of any length keeps a fixed memory footprint.
    class GateStore {
    public:
        void allocate(int capacity, bool withScratch);
        void reset() noexcept;
        void add(double power, double lufs) noexcept;
        // Takes in every power of `other`: one by one while this store's exact list has
        // room for them all, bin by bin (both go over to the histogram) otherwise.
        void merge(const GateStore& other) noexcept;
        // A copy that holds only what `merge` reads: the powers while the list is exact,
        // the histogram once it is not.
        GateStore compact() const;

        bool exact() const noexcept { return count <= static_cast<long long>(values.size()); }

        // Histogram rule for a bin against threshold x: the whole bin counts as above
        // when x lies under its smallest power, or under both its largest power and mean.
        static bool classify(const Bin& bin, double x) noexcept;

        // Count and sum of the stored powers strictly above the threshold.
        void above(double threshold, long long& n, double& s) const noexcept;
        // The same from the histogram alone, even while the exact list holds every
        // power: the cost depends on the bins in use, never on how many powers came.
        void aboveInBins(double threshold, long long& n, double& s) const noexcept;

        // Loudness (LUFS) of the 10th and 95th percentiles of the powers above the
        // gate; false when none lies above it.
        bool percentiles(double gate, double& p10, double& p95) const noexcept;
        bool percentilesInBins(double gate, double& p10, double& p95) const noexcept;

        // Histogram mode: the loudness at rank r among the n powers above the gate.
        double binValueAtRank(double gate, long long r) const noexcept;

        std::vector<Bin> bins;
        std::vector<double> values;
        mutable std::vector<double> scratch;  // working copy for the partial selection
        int lowest = kBins;
        int highest = -1;
        double sum = 0.0;
        long long count = 0;
    };

    // Accepted for 8000 <= fs <= 768000, 1..8 channels, capacity >= 0 and weights in
    // [0, 16]; a refusal leaves the meter inert (process does nothing).
    bool prepare(double fs, int channels, const double* weights, int gateCapacity);
    void reset() noexcept;
    void resetMaxima() noexcept;
    void setBlockCallback(BlockCallback callback, void* context) noexcept;

    void process(const float* const* channels, int numSamples) noexcept;

    double integratedLufs() const noexcept;
    double loudnessRangeLu() const noexcept;

    // The gating blocks of a finished measurement, to be pooled with others: the tracks
    // of an album measured one by one and gated together, as BS.1770 gates the blocks
    // of one programme. Allocates; not for the audio thread.
    struct Blocks {
        GateStore integrated;
        GateStore range;
        double maxShortTermPower = 0.0;
        double maxMomentaryPower = 0.0;
    };
    Blocks blocks() const;
    // The blocks of `count` measurements as one measurement's, in the order given.
    static Blocks pool(const Blocks* const* parts, int count);
    // Integrated loudness and loudness range of a store's blocks (-infinity when none).
    static double integratedLufsOf(const GateStore& blocks) noexcept;
    static double loudnessRangeLuOf(const GateStore& blocks) noexcept;

    // The loudness range from the 0.01 LU histogram alone, for a reading refreshed
    // while audio runs: the cost is bounded by the number of bins, however long the
    // measurement, and the percentiles stay within the histogram's resolution of the
    // exact ones (a final report uses loudnessRangeLu).
    double histogramLoudnessRangeLu() const noexcept;

    // Integrated loudness in bounded steps, for a reading refreshed while audio runs:
    // start() takes the relative gate of the blocks stored so far, every step() looks
    // at no more than `budget` of them, and the finished scan holds exactly what
    // integratedLufs() gave at the start. A reset of the meter abandons the scan
    // with no value (-infinity).
    class IntegratedScan {
    public:
        void start(const Loudness& meter) noexcept;
        // True once the scan has finished (at once when none is running).
        bool step(const Loudness& meter, long long budget) noexcept;
        bool running() const noexcept { return running_; }
        double lufs() const noexcept { return lufs_; }

    private:
        void finish(long long n, double sum) noexcept;

        bool running_ = false;
        unsigned long long resets_ = 0;
        long long next_ = 0;
        long long end_ = 0;
        long long n_ = 0;
        double gate_ = 0.0;
        double sum_ = 0.0;
        double lufs_ = -std::numeric_limits<double>::infinity();
    };
    bool blockPower(long long blockIndex, double& power) const noexcept;

    double momentaryPower() const noexcept { return momentary_; }
    double shortTermPower() const noexcept { return shortTerm_; }
    double maxMomentaryPower() const noexcept { return maxMomentary_; }
    double maxShortTermPower() const noexcept { return maxShortTerm_; }
    long long nonFiniteCount() const noexcept { return nonFinite_; }
    long long blockCount() const noexcept { return blocks_; }
    int tickLength() const noexcept { return tickLength_; }
    int channels() const noexcept { return channels_; }
    const KWeightCoeffs& coefficients() const noexcept { return k_; }
    const GateStore& integratedStore() const noexcept { return integratedStore_; }
    const GateStore& rangeStore() const noexcept { return rangeStore_; }

    static double lufsOfPower(double p) noexcept;
    static double absoluteGatePower() noexcept { return 1.1724653045822964e-7; }
    static bool kWeightingFromTable(double fs, KWeightCoeffs& out) noexcept;
    static KWeightCoeffs deriveKWeighting(double fs) noexcept;
    static KWeightCoeffs kWeightingFor(double fs) noexcept;

private:
    void completeTick() noexcept;
    void completeBlock() noexcept;

    struct FilterState {
        double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    };
    // One sample through the shelf and the high-pass; returns the weighted sample.
    static inline double kWeigh(const KWeightCoeffs& k, FilterState& s, double v) noexcept;
    // kWeigh for the two channels of a stereo meter at once, over `count` samples from
    // `from`, adding their weighted squares to energy as the general loop does.
    double weighStereo(const float* const* channels, int from, int count, double energy, long long& nonFinite) noexcept;

    KWeightCoeffs k_{};
    int channels_ = 0;
    double weights_[kMaxChannels] = {};
    FilterState state_[kMaxChannels] = {};
    int tickLength_ = 0;
    double blockNorm_ = 0.0;
    double momentaryNorm_ = 0.0;
    double shortTermNorm_ = 0.0;
    int tickPosition_ = 0;
    double tickEnergy_ = 0.0;
    double ticks_[kShortTermTicks] = {};
    int tickIndex_ = 0;
    int tickInBlock_ = 0;
    std::vector<double> blockRing_;
    long long blocks_ = 0;
    double momentary_ = 0.0;
    double shortTerm_ = 0.0;
    double maxMomentary_ = 0.0;
    double maxShortTerm_ = 0.0;
    long long nonFinite_ = 0;
    unsigned long long resets_ = 0;  // tells a scan in progress that its blocks are gone
    GateStore integratedStore_;
    GateStore rangeStore_;
    BlockCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
};

}  // namespace kalmor::limiter
