#pragma once
// What the editor sees of the audio: one MeterFrame per display hop through a
// lock-free FIFO, plus a handful of single-value readouts. The audio thread never
// waits for the editor, and while no editor is open it writes no frames at all.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

#include <juce_core/juce_core.h>

#include "limiter/DetMath.h"
#include "limiter/Engine.h"

namespace sheerstone {

// One display hop of output measurement; eleven floats, in this order.
struct MeterFrame {
    float peak = 0.0f;  // largest absolute output sample, both channels, linear
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    float meanSquareLeft = 0.0f;  // sum of squares over the hop / hop length
    float meanSquareRight = 0.0f;
    float reductionDb = 0.0f;      // largest engine gain reduction of the hop, dB >= 0
    float truePeak = 0.0f;         // largest output true peak since the last stream reset, linear
    float meanSquare = 0.0f;       // both channels' sum of squares / (2 x hop length)
    float slowReductionDb = 0.0f;  // largest floor (slow) reduction of the hop, dB
    float shortTermLufs = -200.0f;
    float momentaryLufs = -200.0f;
};

class MeterFeed {
public:
    static constexpr int kFrameCapacity = 2048;
    // A loudness that does not exist yet; readers treat anything <= -1e8 as none.
    static constexpr float kNoValue = -1.0e9f;
    static constexpr float kLoudnessFloor = -200.0f;
    // Stored loudness blocks the integrated scan looks at per hop: 76 hops cover
    // 155648 blocks, more than the analyzer's exact list of about 3.6 hours.
    static constexpr int kScanBlocksPerHop = 2048;

    MeterFeed();

    // Sets the hop for `sampleRate` and clears the accumulators.
    void prepare(double sampleRate) noexcept;
    // Forgets the hop in progress and the running true peak; the analyzer, the
    // readouts and the FIFO are left alone.
    void resetStream() noexcept;

    int hopSamples() const noexcept { return hopLength.load(std::memory_order_relaxed); }
    int hopsPerReadout() const noexcept { return readoutHops; }
    // The engine runs in chunks of at most this many samples, so hops end exactly.
    int samplesLeftInHop() const noexcept { return hopLength.load(std::memory_order_relaxed) - hopFill; }

    // One chunk of engine output (never crossing a hop boundary), after the output
    // analyzer has taken it. `truePeakSpan` is the analyzer's true peak of the
    // chunk. `Meter` is the output analyzer: momentaryLufs, shortTermLufs,
    // liveLoudnessRangeLu, the integrated scan and reset are used at hop ends.
    template <class Meter>
    void addChunk(const float* left, const float* right, int n, const kalmor::limiter::BlockStats& stats,
                  double truePeakSpan, Meter& output) noexcept {
        accumulate(left, right, n, stats, truePeakSpan);
        if (hopFill >= hopSamples()) endHop(output);
    }

    // End of a host block: the block's published values and the ceiling-move check,
    // which restarts the true-peak hold whenever the effective ceiling moves.
    void publishBlock(double effectiveCeiling, double codecMarginNow, bool hostBypassedNow, int listen,
                      bool codecMarginAuto) noexcept;

    // Message thread.
    void requestMeterReset() noexcept { meterResetRequested.store(true); }
    void requestHoldReset() noexcept { holdResetRequested.store(true); }
    void attachScopeReader() noexcept;
    // Returns true when the last reader left.
    bool detachScopeReader() noexcept;
    int readersAttached() const noexcept { return editorsAttached.load(); }
    // Copies up to `maxFrames` waiting frames, oldest first; returns how many.
    int readFrames(MeterFrame* dest, int maxFrames) noexcept;
    int framesWaiting() const noexcept { return frameFifo.getNumReady(); }

    // Readouts: single floats, safe to read at any time from any thread.
    std::atomic<float> momentaryLufs{kNoValue};
    std::atomic<float> shortTermLufs{kNoValue};
    std::atomic<float> trueMaxDb{kNoValue};
    std::atomic<float> integratedLufs{kNoValue};
    std::atomic<float> loudnessRangeLu{kNoValue};
    std::atomic<float> effectiveCeilingDb{-1.0f};
    std::atomic<float> codecMarginNowDb{0.0f};
    std::atomic<bool> hostBypassedShown{false};
    std::atomic<int> listenNow{0};

    // Audio thread: the largest true peak since the last clear, linear.
    double truePeakHoldNow() const noexcept { return truePeakHold; }

    // The analyzer's missing value (or anything not finite) as the feed's marker.
    static float published(double lufs) noexcept;

private:
    void accumulate(const float* left, const float* right, int n, const kalmor::limiter::BlockStats& stats,
                    double truePeakSpan) noexcept;
    void clearHop() noexcept;
    void writeFrame(float shortTerm, float momentary) noexcept;

    template <class Meter>
    void endHop(Meter& output) noexcept {
        const float shortTerm = std::max(kLoudnessFloor, floatOf(output.shortTermLufs()));
        const float momentary = std::max(kLoudnessFloor, floatOf(output.momentaryLufs()));
        if (editorsAttached.load(std::memory_order_acquire) > 0) writeFrame(shortTerm, momentary);
        clearHop();
        if (meterResetRequested.exchange(false)) {
            output.reset();
            truePeakHold = 0.0;
            integratedScanning = false;
        }
        ++hopCount;
        if (hopCount % readoutHops == 0) {
            momentaryLufs.store(published(output.momentaryLufs()), std::memory_order_relaxed);
            shortTermLufs.store(published(output.shortTermLufs()), std::memory_order_relaxed);
            trueMaxDb.store(truePeakHold > 0.0 ? static_cast<float>(kalmor::limiter::gainToDb(truePeakHold)) : kNoValue,
                            std::memory_order_relaxed);
        }
        // Integrated loudness and range would cost the audio thread more with every
        // hour of the session if taken whole: the integrated value is scanned a
        // slice per hop (hours of blocks take under one period), the range comes
        // from the histogram.
        const bool period = hopCount % (4 * readoutHops) == 0;
        if (period && !integratedScanning) {
            output.startIntegratedScan();
            integratedScanning = true;
        }
        if (integratedScanning && output.stepIntegratedScan(kScanBlocksPerHop)) {
            integratedLufs.store(published(output.scannedIntegratedLufs()), std::memory_order_relaxed);
            integratedScanning = false;
        }
        if (period) {
            loudnessRangeLu.store(published(output.liveLoudnessRangeLu()), std::memory_order_relaxed);
            hopCount = 0;
        }
    }

    // NaN and the analyzer's huge negative marker both end at the floor.
    static float floatOf(double lufs) noexcept {
        return std::isfinite(lufs) && lufs > static_cast<double>(kLoudnessFloor) ? static_cast<float>(lufs)
                                                                                 : kLoudnessFloor;
    }

    std::array<MeterFrame, kFrameCapacity> frames{};
    juce::AbstractFifo frameFifo{kFrameCapacity};

    std::atomic<int> hopLength{1};
    int readoutHops = 1;

    // Hop accumulators (audio thread).
    int hopFill = 0;
    int hopCount = 0;
    bool integratedScanning = false;
    double peakBoth = 0.0, peakL = 0.0, peakR = 0.0;
    double reduction = 0.0, slowReduction = 0.0;
    double sumSquaresL = 0.0, sumSquaresR = 0.0;
    double runningTruePeak = 0.0;
    double truePeakHold = 0.0;

    // Ceiling-move check (audio thread).
    double ceilingPrev = -1.0;
    double ceilingRef = -1.0;
    bool ceilingMoving = false;
    bool marginAutoPrev = false;

    std::atomic<bool> meterResetRequested{false};
    std::atomic<bool> holdResetRequested{false};
    std::atomic<int> editorsAttached{0};
};

}  // namespace sheerstone
