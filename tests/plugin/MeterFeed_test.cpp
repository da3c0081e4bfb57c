// The editor's feed: hops, frames only while a reader is attached, readouts, the true-peak hold.
#include "plugin/MeterFeed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "tests/plugin/JuceRuntime.h"
#include "tests/support/Programme.h"

using namespace sheerstone;

namespace {

// Stands in for the output analyzer: fixed readings, counts resets.
struct FakeMeter {
    double momentary = -1.0e300, shortTerm = -1.0e300, integrated = -1.0e300, range = -1.0e300;
    int resets = 0;
    double momentaryLufs() const { return momentary; }
    double shortTermLufs() const { return shortTerm; }
    double liveLoudnessRangeLu() const { return range; }
    void startIntegratedScan() {}
    bool stepIntegratedScan(int) { return true; }
    double scannedIntegratedLufs() const { return integrated; }
    void reset() {
        ++resets;
        momentary = shortTerm = integrated = range = -1.0e300;
    }
};

// Runs `total` samples of a constant level through the feed the way runEngine
// cuts them: host blocks of `block`, chunks never crossing a hop.
void run(MeterFeed& feed, FakeMeter& meter, int total, int block, float level = 0.5f, double truePeak = 0.0,
         double reductionDb = 0.0) {
    std::vector<float> left(static_cast<std::size_t>(block), level), right(static_cast<std::size_t>(block), -level);
    kalmor::limiter::BlockStats stats;
    stats.reductionDb = reductionDb;
    stats.floorReductionDb = reductionDb / 2;
    for (int done = 0; done < total;) {
        const int n = std::min(block, total - done);
        for (int offset = 0; offset < n;) {
            const int chunk = std::min(feed.samplesLeftInHop(), n - offset);
            feed.addChunk(left.data() + offset, right.data() + offset, chunk, stats, truePeak, meter);
            offset += chunk;
        }
        done += n;
    }
}

}  // namespace

TEST(MeterFeed, HopAndReadoutPeriodsFollowTheRate) {
    const struct {
        double rate;
        int hop, readout;
    } cases[] = {{48000, 256, 19}, {44100, 235, 19}, {96000, 512, 19}, {8000, 43, 19}, {1, 1, 1}};
    for (const auto& c : cases) {
        MeterFeed feed;
        feed.prepare(c.rate);
        EXPECT_EQ(feed.hopSamples(), c.hop) << c.rate;
        EXPECT_EQ(feed.hopsPerReadout(), c.readout) << c.rate;
    }
}

TEST(MeterFeed, FramesFlowOnlyWhileAReaderIsAttached) {
    MeterFeed feed;
    FakeMeter meter;
    feed.prepare(48000);
    run(feed, meter, 48000, 100);
    EXPECT_EQ(feed.framesWaiting(), 0);

    feed.attachScopeReader();
    // 100-sample blocks: a hop spans several blocks; 25600 samples are exactly 100 hops.
    run(feed, meter, 25600, 100, 0.5f, 0.7);
    EXPECT_EQ(feed.framesWaiting(), 100);
    std::vector<MeterFrame> frames(200);
    ASSERT_EQ(feed.readFrames(frames.data(), 200), 100);
    const MeterFrame& f = frames[0];
    EXPECT_FLOAT_EQ(f.peak, 0.5f);
    EXPECT_FLOAT_EQ(f.peakLeft, 0.5f);
    EXPECT_FLOAT_EQ(f.peakRight, 0.5f);
    EXPECT_FLOAT_EQ(f.meanSquareLeft, 0.25f);
    EXPECT_FLOAT_EQ(f.meanSquare, 0.25f);
    EXPECT_FLOAT_EQ(f.truePeak, 0.7f);
    EXPECT_FLOAT_EQ(f.shortTermLufs, -200.0f);  // the analyzer's missing value, floored

    // Blocks larger than a hop hold several hops.
    run(feed, meter, 4096, 4096);
    EXPECT_EQ(feed.framesWaiting(), 16);

    // A reader that stalls loses frames, never the audio thread's time: 2047 wait at most.
    run(feed, meter, 256 * 3000, 512);
    EXPECT_EQ(feed.framesWaiting(), MeterFeed::kFrameCapacity - 1);

    // Closing and reopening: the new reader sees only frames measured after it came.
    EXPECT_TRUE(feed.detachScopeReader());
    feed.attachScopeReader();
    EXPECT_EQ(feed.framesWaiting(), 0);
    run(feed, meter, 512, 64);
    EXPECT_EQ(feed.framesWaiting(), 2);
}

// An editor closed and reopened while the audio thread writes frames: the new
// reader must see only frames written after it attached. The audio thread here
// writes one frame per call whose peak is its serial number; the reader notes the
// last frame finished before each attach, so any frame it reads with that number
// or a lower one is stale, brought back by a reopening that disturbed the writer.
TEST(MeterFeed, ReopeningWhileTheAudioThreadWritesShowsNoStaleFrames) {
    MeterFeed feed;
    feed.prepare(48000);
    feed.attachScopeReader();
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    std::thread audio([&] {
        FakeMeter meter;
        kalmor::limiter::BlockStats stats;
        std::vector<float> left(256), right(256);
        for (int serial = 1; !stop.load(std::memory_order_relaxed) && serial < (1 << 24); ++serial) {
            std::fill(left.begin(), left.end(), static_cast<float>(serial));
            std::fill(right.begin(), right.end(), static_cast<float>(serial));
            feed.addChunk(left.data(), right.data(), 256, stats, 0.0, meter);
            finished.store(serial, std::memory_order_release);
        }
    });
    std::vector<MeterFrame> frames(MeterFeed::kFrameCapacity);
    int stale = 0, cycles = 0;
    // At least a second and at least 200 reopenings (a loaded machine gives this thread
    // few turns), but never more than ten seconds.
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::seconds(1);
    const auto limit = start + std::chrono::seconds(10);
    for (auto now = start; (now < until || cycles < 200) && now < limit && stale == 0;
         now = std::chrono::steady_clock::now()) {
        feed.detachScopeReader();
        const int before = finished.load(std::memory_order_acquire);
        feed.attachScopeReader();
        for (int reads = 0; reads < 3; ++reads) {
            const int n = feed.readFrames(frames.data(), MeterFeed::kFrameCapacity);
            for (int i = 0; i < n; ++i)
                if (frames[static_cast<std::size_t>(i)].peak <= static_cast<float>(before)) ++stale;
            std::this_thread::yield();
        }
        ++cycles;
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(stale, 0) << "after " << cycles << " reopenings";
    EXPECT_GT(cycles, 100);
}

TEST(MeterFeed, OnlyTheLastReaderLeavingCounts) {
    MeterFeed feed;
    feed.attachScopeReader();
    feed.attachScopeReader();
    EXPECT_FALSE(feed.detachScopeReader());
    EXPECT_TRUE(feed.detachScopeReader());
    EXPECT_TRUE(feed.detachScopeReader());
    EXPECT_EQ(feed.readersAttached(), 0);
}

TEST(MeterFeed, ReadoutsUseTheNoValueMarkerAndTheirPeriods) {
    MeterFeed feed;
    FakeMeter meter;
    feed.prepare(48000);
    EXPECT_FLOAT_EQ(feed.integratedLufs.load(), -1.0e9f);
    EXPECT_FLOAT_EQ(feed.trueMaxDb.load(), -1.0e9f);
    EXPECT_FLOAT_EQ(feed.loudnessRangeLu.load(), -1.0e9f);  // a range of 0 LU would be a measurement

    run(feed, meter, 256 * 19, 256);
    EXPECT_FLOAT_EQ(feed.momentaryLufs.load(), -1.0e9f);  // the analyzer had nothing yet
    EXPECT_FLOAT_EQ(feed.trueMaxDb.load(), -1.0e9f);      // no peak arrived

    meter.momentary = -12.0;
    meter.shortTerm = -13.0;
    meter.integrated = -14.0;
    meter.range = 5.0;
    run(feed, meter, 256 * 18, 256, 0.5f, 0.5);
    EXPECT_FLOAT_EQ(feed.momentaryLufs.load(), -1.0e9f);  // 37 hops: not yet a second period
    run(feed, meter, 256, 256, 0.5f, 0.5);
    EXPECT_FLOAT_EQ(feed.momentaryLufs.load(), -12.0f);
    EXPECT_FLOAT_EQ(feed.shortTermLufs.load(), -13.0f);
    EXPECT_NEAR(feed.trueMaxDb.load(), -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ(feed.integratedLufs.load(), -1.0e9f);  // every 76 hops only
    run(feed, meter, 256 * 38, 256, 0.5f, 0.5);
    EXPECT_FLOAT_EQ(feed.integratedLufs.load(), -14.0f);
    EXPECT_FLOAT_EQ(feed.loudnessRangeLu.load(), 5.0f);

    // A reset asked for while no audio flows happens at the next hop end.
    feed.requestMeterReset();
    EXPECT_EQ(meter.resets, 0);
    run(feed, meter, 255, 255);
    EXPECT_EQ(meter.resets, 0);
    run(feed, meter, 1, 1);
    EXPECT_EQ(meter.resets, 1);
    run(feed, meter, 256 * 76, 256);
    EXPECT_FLOAT_EQ(feed.integratedLufs.load(), -1.0e9f);
    EXPECT_FLOAT_EQ(feed.trueMaxDb.load(), -1.0e9f);
}

TEST(MeterFeed, TruePeakHoldRestartsOnlyOnceAMovingCeilingSettles) {
    MeterFeed feed;
    FakeMeter meter;
    feed.prepare(48000);
    auto block = [&](double ceiling, double truePeak, bool margin = false) {
        run(feed, meter, 256, 256, 0.5f, truePeak);
        feed.publishBlock(ceiling, 0.0, false, 0, margin);
    };
    block(-1.0, 0.8);
    EXPECT_DOUBLE_EQ(feed.truePeakHoldNow(), 0.8);

    block(-1.04, 0.7);  // 0.04 dB is no move
    block(-1.04, 0.7);
    EXPECT_DOUBLE_EQ(feed.truePeakHoldNow(), 0.8);

    // A knob turned over several blocks keeps the hold at 0 until it stops.
    for (int step = 1; step < 10; ++step) {
        const double c = -1.0 - 0.1 * step;
        block(c, 0.6);
        EXPECT_DOUBLE_EQ(feed.truePeakHoldNow(), 0.0) << c;
    }
    block(-2.0, 0.6);
    EXPECT_DOUBLE_EQ(feed.truePeakHoldNow(), 0.0);
    block(-2.0, 0.6);  // settled: this block's peak holds
    EXPECT_DOUBLE_EQ(feed.truePeakHoldNow(), 0.0);
    block(-2.0, 0.55);
    EXPECT_DOUBLE_EQ(feed.truePeakHoldNow(), 0.55);

    // Switching the codec margin and loading a state restart the hold as well.
    block(-2.0, 0.5, true);
    EXPECT_DOUBLE_EQ(feed.truePeakHoldNow(), 0.0);
    block(-2.0, 0.5, true);
    EXPECT_DOUBLE_EQ(feed.truePeakHoldNow(), 0.5);
    feed.requestHoldReset();
    block(-2.0, 0.4, true);
    EXPECT_DOUBLE_EQ(feed.truePeakHoldNow(), 0.0);
}

TEST(MeterFeed, FrameTruePeakRisesUntilAStreamReset) {
    MeterFeed feed;
    FakeMeter meter;
    feed.prepare(48000);
    feed.attachScopeReader();
    run(feed, meter, 256, 256, 0.5f, 0.9);
    run(feed, meter, 256, 256, 0.5f, 0.3);
    feed.resetStream();
    run(feed, meter, 256, 256, 0.5f, 0.2);
    MeterFrame frames[3];
    ASSERT_EQ(feed.readFrames(frames, 3), 3);
    EXPECT_FLOAT_EQ(frames[0].truePeak, 0.9f);
    EXPECT_FLOAT_EQ(frames[1].truePeak, 0.9f);
    EXPECT_FLOAT_EQ(frames[2].truePeak, 0.2f);
}

// ---------------------------------------------------------------------------------
// Through the processor

namespace {

void playMusic(SheerstoneAudioProcessor& p, const sheerstone::test::Stereo& music, int block) {
    auto left = music.left, right = music.right;
    juce::MidiBuffer midi;
    for (std::size_t at = 0; at < music.size(); at += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), music.size() - at));
        float* channels[2] = {left.data() + at, right.data() + at};
        juce::AudioBuffer<float> buffer(channels, 2, n);
        p.processBlock(buffer, midi);
    }
}

}  // namespace

TEST(ProcessorFeed, TheEditorSeesFramesAndReadoutsOfTheLimitedOutput) {
    SheerstoneAudioProcessor p;
    p.setRateAndBufferSizeDetails(48000.0, 100);
    p.prepareToPlay(48000.0, 100);
    EXPECT_EQ(p.hopLength(), 256);
    const auto music = sheerstone::test::makeProgramme(sheerstone::test::Material::Music, 48000.0, 1.0);
    playMusic(p, music, 100);
    EXPECT_EQ(p.meterFeed().framesWaiting(), 0);
    EXPECT_GT(p.meterFeed().integratedLufs.load(), -30.0f);
    EXPECT_LE(p.meterFeed().trueMaxDb.load(), -1.0f + 0.01f);
    EXPECT_GT(p.meterFeed().trueMaxDb.load(), -3.0f);
    EXPECT_FLOAT_EQ(p.meterFeed().effectiveCeilingDb.load(), -1.0f);

    p.attachScopeReader();
    playMusic(p, music, 100);
    // One second: 187.5 hops, of which the editor sees those ending after it attached.
    EXPECT_NEAR(p.meterFeed().framesWaiting(), 187, 1);
    std::vector<sheerstone::MeterFrame> frames(400);
    const int n = p.meterFeed().readFrames(frames.data(), 400);
    float most = 0.0f;
    for (int i = 0; i < n; ++i) {
        EXPECT_LE(frames[static_cast<std::size_t>(i)].peak, 0.8913f + 1e-4f);
        most = std::max(most, frames[static_cast<std::size_t>(i)].reductionDb);
    }
    EXPECT_GT(most, 0.5f) << "full-scale music is limited";
    p.detachScopeReader();
}
