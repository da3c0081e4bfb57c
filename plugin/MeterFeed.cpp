#include "plugin/MeterFeed.h"

namespace sheerstone {

namespace {

// About 187.5 frames a second at any rate: 256 samples at 48 kHz.
constexpr double kHopsPerSecondTimesEight = 1500.0;
constexpr double kReadoutSeconds = 0.1;
// A ceiling that moves less than this per block has settled.
constexpr double kSettledStepDb = 0.00001;
// A ceiling further than this from where the hold was taken invalidates the hold.
constexpr double kCeilingMoveDb = 0.05;

}  // namespace

MeterFeed::MeterFeed() = default;

void MeterFeed::prepare(double sampleRate) noexcept {
    const int hop = std::max(1, static_cast<int>(std::lround(8.0 * sampleRate / kHopsPerSecondTimesEight)));
    hopLength.store(hop);
    readoutHops = std::max(1, static_cast<int>(std::lround(kReadoutSeconds * sampleRate / hop)));
    hopCount = 0;
    integratedScanning = false;
    resetStream();
}

void MeterFeed::resetStream() noexcept {
    clearHop();
    runningTruePeak = 0.0;
}

void MeterFeed::clearHop() noexcept {
    hopFill = 0;
    peakBoth = peakL = peakR = 0.0;
    reduction = slowReduction = 0.0;
    sumSquaresL = sumSquaresR = 0.0;
}

void MeterFeed::accumulate(const float* left, const float* right, int n, const kalmor::limiter::BlockStats& stats,
                           double truePeakSpan) noexcept {
    double maxL = 0.0, maxR = 0.0, sumL = 0.0, sumR = 0.0;
    for (int i = 0; i < n; ++i) {
        const double l = left[i];
        const double r = right[i];
        maxL = std::max(maxL, std::abs(l));
        maxR = std::max(maxR, std::abs(r));
        sumL += l * l;
        sumR += r * r;
    }
    peakL = std::max(peakL, maxL);
    peakR = std::max(peakR, maxR);
    peakBoth = std::max(peakBoth, std::max(maxL, maxR));
    reduction = std::max(reduction, stats.reductionDb);
    slowReduction = std::max(slowReduction, stats.floorReductionDb);
    sumSquaresL += sumL;
    sumSquaresR += sumR;
    if (std::isfinite(truePeakSpan)) {
        runningTruePeak = std::max(runningTruePeak, truePeakSpan);
        truePeakHold = std::max(truePeakHold, truePeakSpan);
    }
    hopFill += n;
}

void MeterFeed::writeFrame(float shortTerm, float momentary) noexcept {
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    frameFifo.prepareToWrite(1, start1, size1, start2, size2);
    if (size1 + size2 < 1) return;  // the editor stalled: drop, never overwrite unread frames
    const double hop = static_cast<double>(hopSamples());
    MeterFrame& f = frames[static_cast<std::size_t>(size1 > 0 ? start1 : start2)];
    f.peak = static_cast<float>(peakBoth);
    f.peakLeft = static_cast<float>(peakL);
    f.peakRight = static_cast<float>(peakR);
    f.meanSquareLeft = static_cast<float>(sumSquaresL / hop);
    f.meanSquareRight = static_cast<float>(sumSquaresR / hop);
    f.reductionDb = static_cast<float>(reduction);
    f.truePeak = static_cast<float>(runningTruePeak);
    f.meanSquare = static_cast<float>((sumSquaresL + sumSquaresR) / (2.0 * hop));
    f.slowReductionDb = static_cast<float>(slowReduction);
    f.shortTermLufs = shortTerm;
    f.momentaryLufs = momentary;
    frameFifo.finishedWrite(1);
}

void MeterFeed::publishBlock(double effectiveCeiling, double codecMarginNow, bool hostBypassedNow, int listen,
                             bool codecMarginAuto) noexcept {
    effectiveCeilingDb.store(static_cast<float>(effectiveCeiling), std::memory_order_relaxed);
    codecMarginNowDb.store(static_cast<float>(codecMarginNow), std::memory_order_relaxed);
    hostBypassedShown.store(hostBypassedNow, std::memory_order_relaxed);
    listenNow.store(listen, std::memory_order_relaxed);

    const double step = effectiveCeiling - ceilingPrev;
    ceilingPrev = effectiveCeiling;
    if (codecMarginAuto != marginAutoPrev) {
        marginAutoPrev = codecMarginAuto;
        ceilingMoving = true;
    }
    if (holdResetRequested.exchange(false)) ceilingMoving = true;
    if (std::abs(effectiveCeiling - ceilingRef) > kCeilingMoveDb) ceilingMoving = true;
    if (ceilingMoving) {
        // A peak measured against the old ceiling would read as an over (or hide one).
        truePeakHold = 0.0;
        if (std::abs(step) <= kSettledStepDb) {
            ceilingMoving = false;
            ceilingRef = effectiveCeiling;
        }
    }
}

void MeterFeed::attachScopeReader() noexcept {
    // The first reader sees only frames measured after it arrived. It skips what is
    // waiting by moving the read position, which belongs to the reader alone; setting
    // both positions here could cross a frame the audio thread is finishing and bring
    // back up to a FIFO's worth of stale frames.
    if (editorsAttached.load() == 0) frameFifo.finishedRead(frameFifo.getNumReady());
    editorsAttached.fetch_add(1);
}

bool MeterFeed::detachScopeReader() noexcept {
    const int before = editorsAttached.fetch_sub(1);
    if (before <= 1) {
        editorsAttached.store(0);  // a stray extra detach must not leave the count negative
        return true;
    }
    return false;
}

int MeterFeed::readFrames(MeterFrame* dest, int maxFrames) noexcept {
    if (maxFrames <= 0) return 0;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    frameFifo.prepareToRead(maxFrames, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i) dest[i] = frames[static_cast<std::size_t>(start1 + i)];
    for (int i = 0; i < size2; ++i) dest[size1 + i] = frames[static_cast<std::size_t>(start2 + i)];
    frameFifo.finishedRead(size1 + size2);
    return size1 + size2;
}

float MeterFeed::published(double lufs) noexcept {
    return std::isfinite(lufs) && lufs > -1.0e299 ? static_cast<float>(lufs) : kNoValue;
}

}  // namespace sheerstone
