// The AAC converter pair on its own: what the codec listen worker relies on, checked
// against the FFmpeg build this machine links.

#include "plugin/AacConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/codec/CodecSignals.h"

namespace {

using sheerstone::AacDecoder;
using sheerstone::AacEncoder;
using sheerstone::AudioStreamFormat;
using sheerstone::ConverterStatus;

constexpr ConverterStatus kDone = 0x7e57;  // the callers' own "no more input"
// AAC-LC's limit for a stereo frame: 6144 bits per channel.
constexpr int kAacLcStereoPacketLimit = 1536;

AudioStreamFormat pcmAt(double rate) { return {AudioStreamFormat::Kind::floatPcm, rate, 2, 1}; }
AudioStreamFormat aacAt(double rate) { return {AudioStreamFormat::Kind::aac, rate, 2, 0}; }

struct PcmSource {
    const float* pcm = nullptr;
    int frames = 0;
    int consumed = 0;
    int largestPull = 0;
};

ConverterStatus pullPcm(void* context, int& ioFrames, const float*& frames) {
    auto& s = *static_cast<PcmSource*>(context);
    if (s.consumed >= s.frames) {
        ioFrames = 0;
        return kDone;
    }
    s.largestPull = std::max(s.largestPull, ioFrames);
    const int n = std::min(ioFrames, s.frames - s.consumed);
    frames = s.pcm + 2 * s.consumed;
    s.consumed += n;
    ioFrames = n;
    return 0;
}

struct PacketSource {
    const std::uint8_t* data = nullptr;
    int bytes = 0;
    bool done = false;
};

ConverterStatus pullPacket(void* context, const std::uint8_t*& packet, int& bytes) {
    auto& s = *static_cast<PacketSource*>(context);
    if (s.done) return kDone;
    packet = s.data;
    bytes = s.bytes;
    s.done = true;
    return 0;
}

// A converter pair and the worker's way of driving it: batches of 1024 host frames,
// each encoded packet decoded at once.
struct RoundTrip {
    std::unique_ptr<AacEncoder> encoder;
    std::unique_ptr<AacDecoder> decoder;
    std::vector<std::uint8_t> packet;
    std::vector<float> decoded = std::vector<float>(16384);
    std::vector<std::vector<std::uint8_t>> packets;
    int largestPacket = 0;
    int largestPull = 0;

    RoundTrip(double hostRate, double aacRate) {
        ConverterStatus status = 0;
        encoder = sheerstone::createAacEncoder(pcmAt(hostRate), aacAt(aacRate), status);
        EXPECT_EQ(status, 0);
        if (!encoder) return;
        EXPECT_EQ(encoder->setBitRate(256000), 0);
        decoder =
            sheerstone::createAacDecoder(encoder->outputFormat(), encoder->magicCookie(), pcmAt(hostRate), status);
        EXPECT_EQ(status, 0);
        packet.resize(static_cast<std::size_t>(encoder->maxPacketSize()));
    }

    std::vector<float> run(const std::vector<float>& input) {
        std::vector<float> out;
        const int frames = static_cast<int>(input.size() / 2);
        for (int pos = 0; pos + 1024 <= frames; pos += 1024) {
            PcmSource source{input.data() + 2 * pos, 1024, 0, 0};
            for (int call = 0; call < 64; ++call) {
                int bytes = 0;
                const ConverterStatus status =
                    encoder->encode(pullPcm, &source, packet.data(), static_cast<int>(packet.size()), bytes);
                EXPECT_TRUE(status == 0 || status == kDone) << status;
                if (bytes == 0) break;
                largestPacket = std::max(largestPacket, bytes);
                packets.emplace_back(packet.begin(), packet.begin() + bytes);
                PacketSource one{packet.data(), bytes, false};
                for (int pull = 0; pull < 7; ++pull) {
                    int got = 8192;
                    const ConverterStatus d = decoder->decode(pullPacket, &one, decoded.data(), got);
                    out.insert(out.end(), decoded.begin(), decoded.begin() + 2 * got);
                    if (got == 0 || d != 0) break;
                }
            }
            largestPull = std::max(largestPull, source.largestPull);
        }
        return out;
    }
};

struct RateCase {
    double hostRate;
    double aacRate;
    int bitRate;  // read back after asking for 256 kbps
    int delay;    // host frames from input to decoded output
    double minSnrDb;
};

class AacRoundTrip : public ::testing::TestWithParam<RateCase> {};

// The decoded stream is the input delayed by the codec's priming (scaled to the
// host rate), at the input's level, with packets inside AAC-LC's frame limit.
TEST_P(AacRoundTrip, ReturnsTheInputDelayedByThePrimingAtItsLevel) {
    const RateCase c = GetParam();
    RoundTrip trip(c.hostRate, c.aacRate);
    ASSERT_TRUE(trip.encoder && trip.decoder);
    EXPECT_EQ(trip.encoder->bitRate(), c.bitRate);
    const AudioStreamFormat format = trip.encoder->outputFormat();
    EXPECT_EQ(format.sampleRate, c.aacRate);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.framesPerPacket, 1024);
    EXPECT_EQ(trip.encoder->primingFrames(), 1024);
    EXPECT_EQ(std::lround(trip.encoder->primingFrames() * c.hostRate / c.aacRate), c.delay);

    // AudioSpecificConfig: object type 2 (AAC-LC), the rate's index, 2 channels.
    const auto cookie = trip.encoder->magicCookie();
    ASSERT_GE(cookie.size(), 2u);
    EXPECT_EQ(cookie[0] >> 3, 2);
    static constexpr double kIndexRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000};
    const int index = ((cookie[0] & 7) << 1) | (cookie[1] >> 7);
    ASSERT_LT(index, 9);
    EXPECT_EQ(kIndexRates[index], c.aacRate);
    EXPECT_EQ((cookie[1] >> 3) & 15, 2);

    const int frames = static_cast<int>(c.hostRate * 1.5);
    const auto input = codectest::programme(c.hostRate, frames);
    const auto output = trip.run(input);
    // All but the encoder's look-ahead and what the resamplers hold comes back.
    ASSERT_GT(output.size() / 2, static_cast<std::size_t>(frames - 8192));
    EXPECT_LE(trip.largestPull, 1024);
    EXPECT_LE(trip.largestPacket, kAacLcStereoPacketLimit);
    EXPECT_LE(trip.largestPacket, trip.encoder->maxPacketSize());

    const int to = static_cast<int>(output.size() / 2) - 16;
    const int from = to - static_cast<int>(c.hostRate / 2);
    const int lag = codectest::bestLag(input, output, from, to, 2 * c.delay);
    EXPECT_EQ(lag, c.delay);
    const double snr = codectest::snrDb(input, output, c.delay, from, to);
    std::printf("[ measured ] host %.0f Hz, AAC %.0f Hz: delay %d frames, SNR %.1f dB, largest packet %d bytes\n",
                c.hostRate, c.aacRate, lag, snr, trip.largestPacket);
    EXPECT_GE(snr, c.minSnrDb);
    const double gainDb =
        20.0 * std::log10(codectest::rms(output, from, to) / codectest::rms(input, from - c.delay, to - c.delay));
    EXPECT_NEAR(gainDb, 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rates, AacRoundTrip,
                         ::testing::Values(RateCase{48000, 48000, 256000, 1024, 30.0},
                                           RateCase{44100, 44100, 256000, 1024, 30.0},
                                           RateCase{96000, 48000, 256000, 2048, 30.0},
                                           RateCase{88200, 44100, 256000, 2048, 30.0},
                                           // 7 bits per sample pair keeps a 32 kHz frame within AAC-LC's limit.
                                           RateCase{32000, 32000, 224000, 1024, 30.0}),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.hostRate)) + "to" +
                                    std::to_string(static_cast<int>(info.param.aacRate));
                         });

// The encoder pulls down passages that peak near full scale; fed 6 dB lower and
// raised again after decoding, a limiter's output comes back at its true level.
TEST(AacConverter, FullScaleInputKeepsItsLevel) {
    RoundTrip trip(48000, 48000);
    ASSERT_TRUE(trip.encoder && trip.decoder);
    const int frames = 48000 * 2;
    const auto input = codectest::sine(48000, frames, 997.0, std::pow(10.0, -0.1 / 20.0));
    const auto output = trip.run(input);
    const int to = static_cast<int>(output.size() / 2) - 16;
    const double gainDb =
        20.0 * std::log10(codectest::rms(output, to / 2, to) / codectest::rms(input, to / 2 - 1024, to - 1024));
    EXPECT_NEAR(gainDb, 0.0, 0.05);
}

// Non-finite samples are cleaned before the encoder sees them: the stream carries on
// and the output stays finite.
TEST(AacConverter, NonFiniteInputIsCleaned) {
    RoundTrip trip(48000, 48000);
    ASSERT_TRUE(trip.encoder && trip.decoder);
    auto input = codectest::programme(48000, 48000);
    auto cleaned = input;
    for (int i = 10000; i < 12000; i += 7) {
        input[2 * i] = std::nanf("");
        input[2 * i + 1] = (i & 1) ? INFINITY : -INFINITY;
        cleaned[2 * i] = cleaned[2 * i + 1] = 0.0f;
    }
    const auto output = trip.run(input);
    EXPECT_GT(output.size() / 2, 40000u);
    for (const float x : output) ASSERT_TRUE(std::isfinite(x));
    const double snr = codectest::snrDb(cleaned, output, 1024, 2048, static_cast<int>(output.size() / 2) - 16);
    std::printf("[ measured ] SNR with non-finite bursts cleaned: %.1f dB\n", snr);
    EXPECT_GE(snr, 20.0);
}

// Packets carry audio only: no encoder identification block.
TEST(AacConverter, PacketsCarryNoEncoderIdentification) {
    RoundTrip trip(48000, 48000);
    ASSERT_TRUE(trip.encoder && trip.decoder);
    trip.run(codectest::programme(48000, 48000));
    ASSERT_FALSE(trip.packets.empty());
    for (const auto& p : trip.packets) {
        const std::string bytes(p.begin(), p.end());
        ASSERT_EQ(bytes.find("Lavc"), std::string::npos);
    }
}

// After a reset both converters behave exactly like new ones: no history of the
// earlier stream reaches the next.
TEST(AacConverter, ResetStartsAFreshStream) {
    for (const double rate : {48000.0, 96000.0}) {
        const double aac = 48000.0;
        const auto first = codectest::programme(rate, static_cast<int>(rate), 0.9, 0.0);
        const auto second = codectest::programme(rate, static_cast<int>(rate), 0.7, 1.3);

        RoundTrip reused(rate, aac);
        ASSERT_TRUE(reused.encoder && reused.decoder);
        reused.run(first);
        ASSERT_EQ(reused.encoder->reset(), 0);
        ASSERT_EQ(reused.decoder->reset(), 0);
        const auto again = reused.run(second);

        RoundTrip fresh(rate, aac);
        ASSERT_TRUE(fresh.encoder && fresh.decoder);
        const auto expected = fresh.run(second);
        ASSERT_EQ(again.size(), expected.size()) << rate;
        EXPECT_EQ(0, std::memcmp(again.data(), expected.data(), again.size() * sizeof(float))) << rate;
    }
}

// A caller's own status ends a call unchanged and without a packet; frames a caller
// has no room for wait for the next call.
TEST(AacConverter, CallerStatusPassesThroughAndFramesWait) {
    RoundTrip trip(48000, 48000);
    ASSERT_TRUE(trip.encoder && trip.decoder);
    const auto input = codectest::programme(48000, 2048);
    PcmSource source{input.data(), 1024, 0, 0};
    int bytes = -1;
    EXPECT_EQ(trip.encoder->encode(pullPcm, &source, trip.packet.data(), 1 << 14, bytes), kDone);
    EXPECT_EQ(bytes, 0);  // the first frame is held back as look-ahead
    source = PcmSource{input.data() + 2048, 1024, 0, 0};
    EXPECT_EQ(trip.encoder->encode(pullPcm, &source, trip.packet.data(), 1 << 14, bytes), 0);
    ASSERT_GT(bytes, 0);

    PacketSource one{trip.packet.data(), bytes, false};
    std::vector<float> out(2 * 1024);
    int total = 0;
    for (const int expected : {300, 300, 300, 124}) {
        int got = 300;
        EXPECT_EQ(trip.decoder->decode(pullPacket, &one, out.data(), got), 0);
        EXPECT_EQ(got, expected);
        total += got;
    }
    int got = 300;
    EXPECT_EQ(trip.decoder->decode(pullPacket, &one, out.data(), got), kDone);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(total, 1024);
}

TEST(AacConverter, RefusesFormatsItCannotCarry) {
    ConverterStatus status = 0;
    EXPECT_EQ(sheerstone::createAacEncoder(pcmAt(48000), {AudioStreamFormat::Kind::aac, 48000, 6, 0}, status), nullptr);
    EXPECT_LT(status, 0);
    EXPECT_EQ(sheerstone::createAacEncoder(pcmAt(48000), pcmAt(48000), status), nullptr);
    EXPECT_LT(status, 0);
}

}  // namespace
