// CODEC monitoring inside the processor: the codec worker lives from prepare to
// release, the CODEC listen mode plays the output back from the AAC round trip, and
// nothing of it reaches an offline render or a bypassed output.
#include "plugin/PluginProcessor.h"
#include "tests/plugin/JuceRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kMasterLatency = 1237;

using Processor = SheerstoneAudioProcessor;
using sheerstone::CodecListen;

void setParam(Processor& p, const char* id, float value) {
    auto* param = p.state().getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Music-like and loud enough for the limiter to work: partials with a beat.
std::vector<float> programme(int length, double phase) {
    std::vector<float> out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        const double t = i / kRate;
        const double beat = (i % 12000) < 600 ? 1.0 : 0.35;
        out[static_cast<size_t>(i)] = static_cast<float>(beat * (0.7 * std::sin(6.2831853 * 97.0 * t + phase) +
                                                                 0.4 * std::sin(6.2831853 * 1210.0 * t) +
                                                                 0.2 * std::sin(6.2831853 * 5300.0 * t + 2.0 * phase)));
    }
    return out;
}

struct Stereo {
    std::vector<float> left, right;
};

bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Blocks in order; after each the codec worker may catch up, as it would between
// the callbacks of a host playing in real time.
Stereo play(Processor& p, const Stereo& in, bool letWorkerCatchUp = true, int block = kBlock) {
    Stereo out = in;
    juce::MidiBuffer midi;
    for (size_t at = 0; at < in.left.size(); at += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), in.left.size() - at));
        float* channels[2] = {out.left.data() + at, out.right.data() + at};
        juce::AudioBuffer<float> buffer(channels, 2, n);
        p.processBlock(buffer, midi);
        if (letWorkerCatchUp) EXPECT_TRUE(waitFor([&] { return p.codecListen().workerCaughtUp(); }));
    }
    return out;
}

Stereo input(double seconds) {
    const int length = static_cast<int>(kRate * seconds);
    return {programme(length, 0.0), programme(length, 1.1)};
}

std::unique_ptr<Processor> prepared(float driveDb = 6.0f, const CodecListen::EncoderFactory& factory = {}) {
    auto p = std::make_unique<Processor>();
    setParam(*p, "drive", driveDb);
    if (factory) p->codecListen().setEncoderFactory(factory);
    p->prepareToPlay(kRate, kBlock);
    return p;
}

double snrDb(const Stereo& reference, const Stereo& out, int lag, int from, int to) {
    double signal = 0.0, error = 0.0;
    for (int i = from; i < to; ++i) {
        const auto a = static_cast<size_t>(i - lag), b = static_cast<size_t>(i);
        signal += double(reference.left[a]) * reference.left[a] + double(reference.right[a]) * reference.right[a];
        error += std::pow(double(reference.left[a]) - out.left[b], 2) +
                 std::pow(double(reference.right[a]) - out.right[b], 2);
    }
    return 10.0 * std::log10(signal / std::max(error, 1e-300));
}

}  // namespace

TEST(CodecMonitoring, WorkerLivesFromPrepareToRelease) {
    Processor p;
    EXPECT_FALSE(p.codecListen().workerReady());
    p.prepareToPlay(96000.0, kBlock);
    ASSERT_TRUE(waitFor([&] { return p.codecListen().workerReady(); }));
    EXPECT_EQ(p.codecListen().sampleRate(), 96000.0);
    EXPECT_EQ(p.codecListen().encoderRate(), 48000.0);
    EXPECT_EQ(p.codecListen().bitRate.load(), 256000);
    p.releaseResources();
    EXPECT_FALSE(p.codecListen().workerReady());
    p.prepareToPlay(kRate, kBlock);
    ASSERT_TRUE(waitFor([&] { return p.codecListen().workerReady(); }));
    EXPECT_EQ(p.codecListen().encoderRate(), kRate);
}

// CODEC plays the limited output back from the round trip at the delay it shows;
// going back to NORMAL plays the limited output itself at once.
TEST(CodecMonitoring, CodecPlaysTheLimitedOutputAfterTheRoundTrip) {
    const Stereo in = input(1.5);
    auto normal = prepared();
    const Stereo reference = play(*normal, in, false);

    auto p = prepared();
    setParam(*p, "listen", 3.0f);
    const Stereo heard = play(*p, in);
    const auto& codec = p->codecListen();
    EXPECT_EQ(codec.status.load(), CodecListen::kRunning);
    EXPECT_EQ(p->listenInForce(), Processor::Listen::Codec);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(heard.left[static_cast<size_t>(i)], 0.0f) << i;
    const int lag = static_cast<int>(std::lround(codec.delayMs.load() * kRate / 1000.0));
    EXPECT_GT(lag, 4096 + 1024);
    const int to = static_cast<int>(in.left.size());
    const double snr = snrDb(reference, heard, lag, to - 24000, to);
    std::printf("[ measured ] CODEC in the processor: delay %.2f ms, SNR %.1f dB against NORMAL\n",
                codec.delayMs.load(), snr);
    EXPECT_GE(snr, 25.0);

    setParam(*p, "listen", 0.0f);
    const Stereo tail = input(0.1);
    Stereo tailCopy = tail;
    const Stereo back = play(*p, tailCopy, false);
    const Stereo expected = play(*normal, tail, false);
    EXPECT_EQ(back.left, expected.left);
    EXPECT_EQ(codec.status.load(), CodecListen::kOff);
}

// The delay shown is the delay heard at any host buffer, including buffers the
// processor cuts into several pieces: the lag with the best SNR against NORMAL,
// searched 4096 frames either side, is the one shown.
TEST(CodecMonitoring, DelayShownIsHeardAtEveryHostBuffer) {
    const Stereo in = input(2.0);
    auto normal = prepared();
    const Stereo reference = play(*normal, in, false);
    const int to = static_cast<int>(in.left.size());
    for (const int block : {64, 2048, 4096, 8192}) {
        auto p = std::make_unique<Processor>();
        setParam(*p, "drive", 6.0f);
        p->prepareToPlay(kRate, block);
        setParam(*p, "listen", 3.0f);
        const Stereo heard = play(*p, in, true, block);
        ASSERT_EQ(p->codecListen().status.load(), CodecListen::kRunning) << block;
        const double shownMs = p->codecListen().delayMs.load();
        const int shown = static_cast<int>(std::lround(shownMs * kRate / 1000.0));
        int best = -1;
        double bestSnr = -1e300;
        for (int lag = shown - 4096; lag <= shown + 4096; ++lag) {
            const double snr = snrDb(reference, heard, lag, to - 12000, to);
            if (snr > bestSnr) {
                bestSnr = snr;
                best = lag;
            }
        }
        std::printf("[ measured ] host buffer %5d: delay shown %5d frames (%.2f ms), heard %5d frames, SNR %.1f dB\n",
                    block, shown, shownMs, best, bestSnr);
        EXPECT_EQ(best, shown) << block;
        EXPECT_GE(bestSnr, 25.0) << block;
    }
}

// A render never passes through the codec: offline, CODEC renders exactly NORMAL.
TEST(CodecMonitoring, OfflineRenderNeverPassesThroughTheCodec) {
    const Stereo in = input(1.0);
    auto normal = prepared();
    const Stereo reference = play(*normal, in, false);
    auto p = prepared();
    setParam(*p, "listen", 3.0f);
    p->setNonRealtime(true);
    const Stereo rendered = play(*p, in, false);
    EXPECT_EQ(rendered.left, reference.left);
    EXPECT_EQ(rendered.right, reference.right);
    EXPECT_EQ(p->codecListen().status.load(), CodecListen::kOff);
}

// Without an AAC encoder CODEC is silent and says so; NORMAL is unaffected.
TEST(CodecMonitoring, MissingEncoderSilencesOnlyCodec) {
    const Stereo in = input(0.5);
    auto normal = prepared();
    const Stereo reference = play(*normal, in, false);
    auto p = prepared(6.0f, [](const sheerstone::AudioStreamFormat&, const sheerstone::AudioStreamFormat&,
                               sheerstone::ConverterStatus& status) {
        status = -1;
        return std::unique_ptr<sheerstone::AacEncoder>();
    });
    setParam(*p, "listen", 3.0f);
    const size_t half = in.left.size() / 2;
    Stereo first{std::vector<float>(in.left.begin(), in.left.begin() + static_cast<long>(half)),
                 std::vector<float>(in.right.begin(), in.right.begin() + static_cast<long>(half))};
    Stereo second{std::vector<float>(in.left.begin() + static_cast<long>(half), in.left.end()),
                  std::vector<float>(in.right.begin() + static_cast<long>(half), in.right.end())};
    const Stereo silent = play(*p, first);
    EXPECT_EQ(p->codecListen().status.load(), CodecListen::kUnavailable);
    for (size_t i = kBlock; i < half; ++i) ASSERT_EQ(silent.left[i], 0.0f) << i;
    setParam(*p, "listen", 0.0f);
    const Stereo normalAgain = play(*p, second, false);
    for (size_t i = 0; i < normalAgain.left.size(); ++i) ASSERT_EQ(normalAgain.left[i], reference.left[half + i]) << i;
    EXPECT_EQ(p->codecListen().status.load(), CodecListen::kOff);
}

// Bypass comes after the listen mode: a bypassed plug-in plays the delayed input in
// CODEC too.
TEST(CodecMonitoring, BypassReplacesCodecPlaybackWithTheDelayedInput) {
    auto p = prepared();
    setParam(*p, "listen", 3.0f);
    setParam(*p, "bypass", 1.0f);
    const Stereo in = input(0.5);
    const Stereo out = play(*p, in);
    for (size_t i = kMasterLatency + kBlock + 480; i < in.left.size(); ++i)
        ASSERT_EQ(out.left[i], in.left[i - kMasterLatency]) << i;
}
