#pragma once

#include <memory>
#include <string>

namespace kalmor::limiter {

class Loudness;

// The final report of a measurement. Loudness and peaks are -1e300 when missing
// (consumers test <= -1e299); the loudness range and the peak-to-loudness ratio
// are 0 instead.
struct Metrics {
    double integratedLufs = -1e300;
    double maxShortTermLufs = -1e300;
    double maxMomentaryLufs = -1e300;
    double lraLu = 0.0;
    double samplePeakDb = -1e300;
    double truePeakDb = -1e300;          // the engine's detector
    double truePeakAnnex2Db = -1e300;    // BS.1770-4 Annex 2
    double foldDownTruePeakDb = -1e300;  // mono fold-down, half-sum
    double plrDb = 0.0;

    // One line of JSON, no spaces: values with four decimals, null when missing.
    std::string toJson() const;
};

// Everything the plug-in measures on a stereo signal: loudness and range, a
// running true peak with the engine's detector, the sample peak, and for the
// final report the Annex 2 and fold-down true peaks. All calls come from one
// thread; process() and the queries never allocate.
class Analyzer {
public:
    static constexpr int kGateCapacity = 131072;  // about 3.6 hours of 100 ms blocks
    static constexpr double kMissing = -1e300;

    // What is measured besides loudness, which always is. A meter that nobody reads
    // costs as much as the loudness itself several times over, so a live meter asks only
    // for what it shows; what is not measured reads as missing.
    enum class Scope {
        Everything,           // the final report: all of the below, the Annex 2 and fold-down peaks too
        LoudnessAndTruePeak,  // the running true peak with the engine's detector, and the sample peak
        Loudness,
    };

    explicit Analyzer(Scope scope = Scope::Everything);
    ~Analyzer();
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    bool prepare(double fs);
    void reset() noexcept;
    void process(const float* left, const float* right, int numSamples) noexcept;

    double momentaryLufs() const noexcept;
    double shortTermLufs() const noexcept;
    double integratedLufs() const noexcept;
    double loudnessRangeLu() const noexcept;
    // For readouts refreshed while audio runs, at a cost per call that does not grow
    // with the measurement. The loudness range comes from the loudness histogram,
    // within its 0.01 LU resolution of loudnessRangeLu(), and kMissing until there is one
    // (a readout tells "not yet" from 0 LU; the report keeps 0). The integrated loudness is
    // exact but taken in steps: startIntegratedScan() fixes the blocks measured so
    // far, each stepIntegratedScan() looks at no more than `budget` of them and
    // returns true once scannedIntegratedLufs() holds the figure (kMissing when
    // there is none, or when a reset came in between).
    double liveLoudnessRangeLu() const noexcept;
    void startIntegratedScan() noexcept;
    bool stepIntegratedScan(int budget) noexcept;
    double scannedIntegratedLufs() const noexcept;
    double truePeakDb() const noexcept;

    // The largest true peak (linear) since the last call; the processor takes it
    // after every piece it measures.
    double takeTruePeakSpan() noexcept;

    // Ends a measurement: flushes the peak meters' interpolation tails and fills
    // the report. The analyzer may keep running afterwards.
    Metrics finish() noexcept;

    const Loudness& loudness() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalmor::limiter
