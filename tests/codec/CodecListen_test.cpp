// The codec listen worker with its real thread and codec. The audio side is stepped
// piece by piece; where the result must not depend on timing, each piece waits for
// the worker to catch up, as a host's callbacks would leave it time to.

#include "plugin/CodecListen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/codec/CodecSignals.h"

namespace {

using sheerstone::AacEncoder;
using sheerstone::AudioStreamFormat;
using sheerstone::CodecListen;
using sheerstone::ConverterStatus;

constexpr int kPiece = 512;

bool waitFor(const std::function<bool()>& done, double seconds = 30.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs pieces of an input through CODEC and keeps what came out, per piece.
struct Player {
    CodecListen& codec;
    const std::vector<float>& input;
    int position = 0;
    std::vector<float> output;     // interleaved, aligned with the input
    std::vector<int> statuses;     // per piece, after the call
    std::vector<int> readyBefore;  // decoded frames waiting before the call
    std::vector<float> delays;     // published delay after the call, ms

    void piece(bool settle, int n = kPiece) {
        std::vector<float> left(n), right(n);
        for (int i = 0; i < n; ++i) {
            left[i] = input[2 * (position + i)];
            right[i] = input[2 * (position + i) + 1];
        }
        readyBefore.push_back(codec.framesReady());
        codec.process(left.data(), right.data(), n);
        statuses.push_back(codec.status.load());
        delays.push_back(codec.delayMs.load());
        for (int i = 0; i < n; ++i) {
            output.push_back(left[i]);
            output.push_back(right[i]);
        }
        position += n;
        if (settle) EXPECT_TRUE(waitFor([&] { return codec.workerCaughtUp(); })) << "worker never caught up";
    }

    bool pieceSilent(std::size_t index) const {
        for (std::size_t i = index * 2 * kPiece; i < (index + 1) * 2 * kPiece; ++i)
            if (output[i] != 0.0f) return false;
        return true;
    }
};

struct RateCase {
    double rate;
    double aacRate;
    int primeTarget;
    int codecDelay;
};

class CodecRun : public ::testing::TestWithParam<RateCase> {};

// Selecting CODEC: silence while the decoded audio builds up, playback once
// primeTarget frames came back, and the audio is the input delayed by exactly the
// delay shown: the time since the start plus the codec's priming.
TEST_P(CodecRun, PrimesInSilenceThenPlaysTheInputAtTheDelayShown) {
    const RateCase c = GetParam();
    CodecListen codec;
    codec.prepare(c.rate);
    EXPECT_EQ(codec.primeTargetFrames(), c.primeTarget);
    EXPECT_EQ(codec.trimThresholdFrames(), 2 * c.primeTarget);
    EXPECT_EQ(codec.status.load(), CodecListen::kOff);
    ASSERT_TRUE(waitFor([&] { return codec.workerReady(); }));
    EXPECT_EQ(codec.encoderRate(), c.aacRate);
    EXPECT_EQ(codec.bitRate.load(), 256000);

    const int frames = static_cast<int>(c.rate * 1.2) / kPiece * kPiece;
    const auto input = codectest::programme(c.rate, frames);
    Player player{codec, input};
    while (player.position + kPiece <= frames) player.piece(true);

    const auto& s = player.statuses;
    const auto firstRunning =
        static_cast<std::size_t>(std::find(s.begin(), s.end(), CodecListen::kRunning) - s.begin());
    ASSERT_LT(firstRunning, s.size());
    // The piece before playback is the first to find primeTarget frames waiting.
    std::size_t primed = 0;
    while (player.readyBefore[primed] < c.primeTarget) ++primed;
    EXPECT_EQ(firstRunning, primed + 1);
    for (std::size_t i = 0; i < firstRunning; ++i) {
        EXPECT_EQ(s[i], CodecListen::kStarting) << i;
        EXPECT_TRUE(player.pieceSilent(i)) << i;
    }
    for (std::size_t i = firstRunning; i < s.size(); ++i) ASSERT_EQ(s[i], CodecListen::kRunning) << i;

    const int sinceStart = static_cast<int>(firstRunning) * kPiece;
    const double shownMs = codec.delayMs.load();
    EXPECT_NEAR(shownMs, (sinceStart + c.codecDelay) / c.rate * 1000.0, 1e-3);
    const int shown = static_cast<int>(std::lround(shownMs * c.rate / 1000.0));

    const int to = player.position;
    const int from = to - static_cast<int>(c.rate / 3);
    // Searched a codec frame either side of the delay shown.
    const int lag = codectest::bestLag(input, player.output, from, to, shown + 1024, shown - 1024);
    EXPECT_EQ(lag, shown);
    const double snr = codectest::snrDb(input, player.output, shown, from, to);
    std::printf("[ measured ] %.0f Hz: playback after %d frames, delay %.2f ms (%d frames), SNR %.1f dB\n", c.rate,
                sinceStart, shownMs, shown, snr);
    EXPECT_GE(snr, 30.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, CodecRun,
                         ::testing::Values(RateCase{48000, 48000, 4096, 1024}, RateCase{44100, 44100, 4096, 1024},
                                           RateCase{96000, 48000, 8160, 2048}, RateCase{88200, 44100, 7497, 2048}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.rate)); });

// The delay shown is the delay heard at every host buffer size. The worker answers
// a new run while the first buffer's frames are already with it; with buffers of
// 2048 frames and more it has decoded some of them by the time the audio side sees
// the answer, and those frames belong to the run. Each buffer waits for the worker,
// as a host's callbacks leave it time to; the heard delay is the lag at which the
// output best matches the input.
class CodecBuffers : public ::testing::TestWithParam<int> {};

TEST_P(CodecBuffers, DelayShownIsTheDelayHeard) {
    constexpr double kRate = 48000.0;
    const int buffer = GetParam();
    CodecListen codec;
    codec.prepare(kRate);
    ASSERT_TRUE(waitFor([&] { return codec.workerReady(); }));
    const int frames = (static_cast<int>(kRate * 1.5) / buffer + 1) * buffer;
    const auto input = codectest::programme(kRate, frames);
    Player player{codec, input};
    while (player.position + buffer <= frames) player.piece(true, buffer);
    ASSERT_EQ(player.statuses.back(), CodecListen::kRunning);

    const double shownMs = codec.delayMs.load();
    const int shown = static_cast<int>(std::lround(shownMs * kRate / 1000.0));
    const int to = player.position;
    const int from = to - static_cast<int>(kRate / 4);
    const int heard = codectest::bestSnrLag(input, player.output, from, to, shown + 4096, shown - 4096);
    const double snr = codectest::snrDb(input, player.output, heard, from, to);
    std::printf("[ measured ] buffer %5d: delay shown %5d frames (%.2f ms), heard %5d frames, SNR %.1f dB\n", buffer,
                shown, shownMs, heard, snr);
    EXPECT_EQ(heard, shown);
    EXPECT_GE(snr, 30.0);
}

INSTANTIATE_TEST_SUITE_P(HostBuffers, CodecBuffers, ::testing::Values(64, 128, 256, 512, 1024, 2048, 4096, 8192),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(CodecListen, AacRateFollowsTheHostRate) {
    struct Case {
        double host, aac;
    };
    static constexpr Case kCases[] = {{8000, 8000},    {11025, 11025},   {12000, 12000},   {16000, 16000},
                                      {22050, 22050},  {24000, 24000},   {32000, 32000},   {44100, 44100},
                                      {48000, 48000},  {48000.4, 48000}, {44099.6, 44100}, {88200, 44100},
                                      {176400, 44100}, {352800, 44100},  {96000, 48000},   {192000, 48000},
                                      {64000, 48000},  {50000, 48000},   {6000, 48000}};
    for (const auto& c : kCases) EXPECT_EQ(CodecListen::aacRateFor(c.host), c.aac) << c.host;
}

// An encoder that works until told to fail, or to stop in the middle of a call
// until it is let go, as a stalled worker would.
struct EncoderControl {
    std::mutex lock;
    std::condition_variable wake;
    bool stalled = false;
    bool inside = false;
    int callsBeforeFailure = -1;
};

class ControlledEncoder final : public AacEncoder {
public:
    ControlledEncoder(std::unique_ptr<AacEncoder> real, std::shared_ptr<EncoderControl> control)
        : real(std::move(real)), control(std::move(control)) {}
    ConverterStatus setBitRate(int b) override { return real->setBitRate(b); }
    int bitRate() const override { return real->bitRate(); }
    AudioStreamFormat outputFormat() const override { return real->outputFormat(); }
    std::vector<std::uint8_t> magicCookie() const override { return real->magicCookie(); }
    int maxPacketSize() const override { return real->maxPacketSize(); }
    int primingFrames() const override { return real->primingFrames(); }
    ConverterStatus reset() override { return real->reset(); }
    ConverterStatus encode(InputProc input, void* context, std::uint8_t* packet, int capacity, int& bytes) override {
        {
            std::unique_lock<std::mutex> hold(control->lock);
            if (control->callsBeforeFailure == 0) {
                bytes = 0;
                return -1;
            }
            if (control->callsBeforeFailure > 0) --control->callsBeforeFailure;
            control->inside = control->stalled;
            control->wake.notify_all();
            control->wake.wait(hold, [&] { return !control->stalled; });
            control->inside = false;
        }
        return real->encode(input, context, packet, capacity, bytes);
    }

private:
    std::unique_ptr<AacEncoder> real;
    std::shared_ptr<EncoderControl> control;
};

CodecListen::EncoderFactory controlledFactory(std::shared_ptr<EncoderControl> control) {
    return [control](const AudioStreamFormat& pcm, const AudioStreamFormat& aac,
                     ConverterStatus& status) -> std::unique_ptr<AacEncoder> {
        auto real = sheerstone::createAacEncoder(pcm, aac, status);
        if (!real) return nullptr;
        return std::make_unique<ControlledEncoder>(std::move(real), control);
    };
}

// Without an encoder, or once it fails, CODEC is silent and says so; leaving CODEC
// turns the status off, coming back shows it again.
TEST(CodecListen, FailingEncoderGivesUnavailableSilence) {
    struct Case {
        const char* name;
        int callsBeforeFailure;  // -1: the encoder cannot be created at all
    };
    for (const Case c : {Case{"cannot create", -1}, Case{"fails while running", 40}}) {
        SCOPED_TRACE(c.name);
        auto control = std::make_shared<EncoderControl>();
        control->callsBeforeFailure = c.callsBeforeFailure;
        CodecListen codec;
        if (c.callsBeforeFailure < 0)
            codec.setEncoderFactory([](const AudioStreamFormat&, const AudioStreamFormat&, ConverterStatus& status) {
                status = -1;
                return std::unique_ptr<AacEncoder>();
            });
        else
            codec.setEncoderFactory(controlledFactory(control));
        codec.prepare(48000);
        const auto input = codectest::programme(48000, 48000 * 2);
        Player player{codec, input};
        for (int i = 0; i < 150; ++i) player.piece(true);
        ASSERT_EQ(player.statuses.back(), CodecListen::kUnavailable);
        EXPECT_FALSE(codec.workerReady());
        const auto firstUnavailable = static_cast<std::size_t>(
            std::find(player.statuses.begin(), player.statuses.end(), CodecListen::kUnavailable) -
            player.statuses.begin());
        if (c.callsBeforeFailure < 0) {
            EXPECT_LE(firstUnavailable, 1u);
            EXPECT_EQ(codec.bitRate.load(), 0);
        } else {
            EXPECT_GT(firstUnavailable, 10u);  // it played before it failed
        }
        for (std::size_t i = firstUnavailable; i < player.statuses.size(); ++i) {
            EXPECT_EQ(player.statuses[i], CodecListen::kUnavailable) << i;
            EXPECT_TRUE(player.pieceSilent(i)) << i;
        }
        codec.leave();
        EXPECT_EQ(codec.status.load(), CodecListen::kOff);
        player.piece(true);
        EXPECT_EQ(codec.status.load(), CodecListen::kUnavailable);
        EXPECT_TRUE(player.pieceSilent(player.statuses.size() - 1));
    }
}

// Leaving CODEC and coming back starts a run that is exactly what a new worker would
// play: converters reset, both FIFOs emptied, nothing of the earlier run heard.
TEST(CodecListen, ComingBackStartsAFreshRun) {
    for (const double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const int frames = static_cast<int>(rate * 0.6) / kPiece * kPiece;
        const auto first = codectest::programme(rate, frames, 0.9, 0.0);
        const auto second = codectest::programme(rate, frames, 0.6, 2.1);

        CodecListen reused;
        reused.prepare(rate);
        Player earlier{reused, first};
        while (earlier.position + kPiece <= frames) earlier.piece(true);
        ASSERT_EQ(earlier.statuses.back(), CodecListen::kRunning);
        reused.leave();
        EXPECT_EQ(reused.status.load(), CodecListen::kOff);
        Player again{reused, second};
        while (again.position + kPiece <= frames) again.piece(true);

        CodecListen fresh;
        fresh.prepare(rate);
        Player expected{fresh, second};
        while (expected.position + kPiece <= frames) expected.piece(true);

        EXPECT_EQ(again.statuses, expected.statuses);
        EXPECT_EQ(again.statuses.front(), CodecListen::kStarting);
        EXPECT_EQ(again.statuses.back(), CodecListen::kRunning);
        ASSERT_EQ(again.output.size(), expected.output.size());
        EXPECT_EQ(0, std::memcmp(again.output.data(), expected.output.data(), again.output.size() * sizeof(float)));
        EXPECT_EQ(reused.delayMs.load(), fresh.delayMs.load());
    }
}

// Switching away and back while the worker is busy with the earlier run: the new run
// carries silence, so anything audible is a leak from before.
TEST(CodecListen, NothingOfAnEarlierRunLeaksIntoTheNext) {
    const double rate = 48000.0;
    const auto loud = codectest::programme(rate, static_cast<int>(rate) * 2, 0.9);
    const std::vector<float> quiet(loud.size(), 0.0f);
    CodecListen codec;
    codec.prepare(rate);
    ASSERT_TRUE(waitFor([&] { return codec.workerReady(); }));
    for (int trial = 0; trial < 8; ++trial) {
        Player music{codec, loud};
        // Fast enough that the worker is mid-batch at the switch.
        for (int i = 0; i < 20 + 7 * trial; ++i) {
            music.piece(false);
            if (i % 4 == 3) std::this_thread::sleep_for(std::chrono::microseconds(300 * (trial + 1)));
        }
        codec.leave();
        Player silence{codec, quiet};
        for (int i = 0; i < 40; ++i) silence.piece(i >= 2);
        ASSERT_EQ(silence.statuses.back(), CodecListen::kRunning) << trial;
        float peak = 0.0f;
        for (const float x : silence.output) peak = std::max(peak, std::abs(x));
        EXPECT_LT(peak, 1e-5f) << trial;
        codec.leave();
    }
}

// A worker that stops for a while: playback runs out, the pieces go silent with
// "late", and once the worker is back the audio returns at the delay shown. Every
// piece is either silence or the input at the published delay, never anything else.
TEST(CodecListen, StalledWorkerGivesLateSilenceThenRecovers) {
    struct Case {
        const char* name;
        double stallSeconds;  // beyond 2.7 s the send FIFO overflows at 48 kHz
    };
    for (const Case c : {Case{"underrun", 0.5}, Case{"send overflow", 3.5}}) {
        SCOPED_TRACE(c.name);
        const double rate = 48000.0;
        auto control = std::make_shared<EncoderControl>();
        CodecListen codec;
        codec.setEncoderFactory(controlledFactory(control));
        codec.prepare(rate);
        const int frames = static_cast<int>(rate * (c.stallSeconds + 4.5));
        const auto input = codectest::programme(rate, frames);
        Player player{codec, input};
        for (int i = 0; i < 30; ++i) player.piece(true);
        ASSERT_EQ(player.statuses.back(), CodecListen::kRunning);
        const std::size_t stallStart = player.statuses.size();

        {
            std::lock_guard<std::mutex> hold(control->lock);
            control->stalled = true;
        }
        // Send a batch so the worker walks into the stall.
        player.piece(false);
        player.piece(false);
        {
            std::unique_lock<std::mutex> hold(control->lock);
            ASSERT_TRUE(control->wake.wait_for(hold, std::chrono::seconds(30), [&] { return control->inside; }));
        }
        const int stallPieces = static_cast<int>(c.stallSeconds * rate / kPiece);
        for (int i = 0; i < stallPieces; ++i) player.piece(false);
        const std::size_t stallEnd = player.statuses.size();
        {
            std::lock_guard<std::mutex> hold(control->lock);
            control->stalled = false;
        }
        control->wake.notify_all();
        while (player.position + kPiece <= frames) player.piece(true);

        // Once the waiting audio ran out: silent, "late" for two seconds after the
        // underrun and for as long as the send FIFO overflows, "starting" (priming
        // again) in between.
        const auto firstLate =
            static_cast<std::size_t>(std::find(player.statuses.begin() + static_cast<std::ptrdiff_t>(stallStart),
                                               player.statuses.end(), CodecListen::kLate) -
                                     player.statuses.begin());
        ASSERT_LT(firstLate, stallEnd);
        EXPECT_LT(firstLate - stallStart, 16u);  // the waiting audio lasts at most ~4096 + a batch
        const auto holdPieces = static_cast<std::size_t>(2 * rate / kPiece);
        // The send FIFO holds 131071 frames; the stalled worker took up to a batch.
        const std::size_t overflowing = stallStart + (131072 + 4096) / kPiece + 1;
        for (std::size_t i = firstLate; i < stallEnd; ++i) {
            if (i < firstLate + holdPieces || i >= overflowing)
                EXPECT_EQ(player.statuses[i], CodecListen::kLate) << i;
            else
                EXPECT_TRUE(player.statuses[i] == CodecListen::kLate || player.statuses[i] == CodecListen::kStarting);
            EXPECT_TRUE(player.pieceSilent(i)) << i;
        }
        EXPECT_EQ(player.statuses.back(), CodecListen::kRunning);

        // Never garbage: each piece is silence or the input at the delay shown then.
        // After an overflow the first pieces back play audio from before the dropped
        // input; from two seconds on everything is checked.
        const std::size_t checkedFrom =
            c.stallSeconds > 2.7 ? stallEnd + static_cast<std::size_t>(2 * rate / kPiece) : 0;
        int played = 0;
        double worst = 1e9;
        for (std::size_t i = checkedFrom; i < player.statuses.size(); ++i) {
            if (player.pieceSilent(i)) continue;
            const int lag = static_cast<int>(std::lround(player.delays[i] * rate / 1000.0));
            const int from = static_cast<int>(i) * kPiece;
            // The codec's lead-in and its first frames, which start with an empty bit
            // reservoir and score 10 to 20 dB.
            if (from < lag + 4096) continue;
            const double snr = codectest::snrDb(input, player.output, lag, from, from + kPiece);
            worst = std::min(worst, snr);
            ++played;
            // Any other lag or stale audio scores near or below 0 dB.
            ASSERT_GE(snr, 20.0) << "piece " << i << " at lag " << lag;
        }
        EXPECT_GT(played, 200);
        // The delay came back near primeTarget instead of keeping the stall.
        EXPECT_LT(player.delays.back(), (3 * 4096 + 1024) / rate * 1000.0);
        std::printf("[ measured ] %s: %d playing pieces checked, worst piece SNR %.1f dB, delay after %.2f ms\n",
                    c.name, played, worst, player.delays.back());
    }
}

// Setup and teardown belong to prepare and release; a released codec is silent and
// unavailable until the next prepare.
TEST(CodecListen, ReleaseStopsTheWorkerAndPrepareStartsANewOne) {
    CodecListen codec;
    codec.prepare(48000);
    ASSERT_TRUE(waitFor([&] { return codec.workerReady(); }));
    codec.release();
    EXPECT_FALSE(codec.workerReady());
    const auto input = codectest::programme(48000, 4096);
    Player player{codec, input};
    player.piece(false);
    EXPECT_EQ(player.statuses.back(), CodecListen::kUnavailable);
    EXPECT_TRUE(player.pieceSilent(0));
    codec.leave();
    codec.prepare(44100);
    ASSERT_TRUE(waitFor([&] { return codec.workerReady(); }));
    EXPECT_EQ(codec.encoderRate(), 44100.0);
    player.piece(true);
    EXPECT_EQ(player.statuses.back(), CodecListen::kStarting);
}

}  // namespace
