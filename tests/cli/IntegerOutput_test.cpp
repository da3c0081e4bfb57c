// Dithered 16- and 24-bit renders hold exactly the integer codes the processor's
// word-length stage produced: the file read back as integers equals the processor's
// own output, run in this test the way the renderer runs it, bit for bit.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/PluginProcessor.h"
#include "tests/cli/CliProcess.h"
#include "tests/plugin/JuceRuntime.h"

namespace fs = std::filesystem;

namespace {

// At this rate the programme lasts three seconds, 144000 frames per channel.
constexpr int kRate = 48000;
constexpr int kFrames = 3 * kRate;
constexpr int kRendererBlock = 4096;  // the renderer's block size

using Channels = std::vector<std::vector<float>>;

// Loud enough that the limiter works and most samples sit above -6 dBFS, where a
// truncating float-to-integer conversion would write one step low.
Channels programme() {
    // Left peaks can reach 0.9 + 0.3 = 1.2, above full scale, and the float WAV written from this
    // keeps them, so the processor gets real overs to limit.
    Channels c(2, std::vector<float>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        c[0][static_cast<size_t>(i)] =
            static_cast<float>(0.9 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 3100 * t));
        c[1][static_cast<size_t>(i)] =
            static_cast<float>(0.8 * std::sin(2 * M_PI * 330 * t) + 0.4 * std::sin(2 * M_PI * 1700 * t));
    }
    return c;
}

void writeFloatWav(const fs::path& path, const Channels& c) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // ASSERT_* in a void helper only returns from this function, so the caller continues even if
    // opening or writing failed.
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // Frames are interleaved left then right, the order libsndfile expects for a stereo file.
    std::vector<float> interleaved;
    for (int i = 0; i < kFrames; ++i)
        for (int ch = 0; ch < 2; ++ch) interleaved.push_back(c[static_cast<size_t>(ch)][static_cast<size_t>(i)]);
    ASSERT_EQ(sf_writef_float(f, interleaved.data(), kFrames), kFrames);
    sf_close(f);
}

// The processor's output, latency removed, run as the renderer runs it.
Channels processorOutput(const Channels& in, int ditherChoice) {
    SheerstoneAudioProcessor p;
    auto* dither = p.state().getParameter("dither");
    // The choice index is normalised through the parameter's own range; the caller's index must
    // match the dither string the test passes on the command line.
    dither->setValueNotifyingHost(dither->convertTo0to1(static_cast<float>(ditherChoice)));
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p.setBusesLayout(layout));
    // Non-realtime mode and the renderer's block size make the processor run under the same
    // conditions as the render.
    p.setNonRealtime(true);
    p.setRateAndBufferSizeDetails(kRate, kRendererBlock);
    p.prepareToPlay(kRate, kRendererBlock);
    // Latency is read only after prepareToPlay, since preparing is what sets it.
    const int latency = p.getLatencySamples();

    Channels out(2);
    juce::AudioBuffer<float> block(2, kRendererBlock);
    juce::MidiBuffer midi;
    // The loop feeds kFrames + latency samples so the delayed tail comes out; past the input's end
    // the block stays cleared, so zeros go in. With a latency of 64, 35 full blocks cover 143360
    // samples and a last block of 704 finishes the loop.
    for (int done = 0; done < kFrames + latency;) {
        const int n = std::min(kRendererBlock, kFrames + latency - done);
        block.setSize(2, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n && done + i < kFrames; ++i)
                block.setSample(ch, i, in[static_cast<size_t>(ch)][static_cast<size_t>(done + i)]);
        // The renderer announces where the input ends, in the block where it does.
        if (done < kFrames && done + n >= kFrames) p.endInputAfter(kFrames - done);
        p.processBlock(block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = std::max(0, latency - done); i < n; ++i)
                out[static_cast<size_t>(ch)].push_back(block.getSample(ch, i));
        done += n;
    }
    return out;
}

// The file's samples as integer codes of its word length.
std::vector<int> codesIn(const fs::path& path, int bits) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<int> raw(static_cast<size_t>(info.frames * info.channels));
    sf_readf_int(f, raw.data(), info.frames);
    sf_close(f);
    // Example: at 16 bits the shift is 16, so a read value of 0x40000000 becomes the code 16384.
    for (int& v : raw) v >>= 32 - bits;  // libsndfile left-aligns every word length in an int
    return raw;
}

struct IntegerCase {
    const char* name;
    const char* file;
    int ditherChoice;
    int bits;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class IntegerOutput : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerOutput, FileHoldsTheWordLengthStagesCodesExactly) {
    const IntegerCase& c = GetParam();
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    std::string pattern = (fs::temp_directory_path() / "sheerstone-codes-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const Channels input = programme();
    writeFloatWav(folder / "in.wav", input);

    const auto r = sheerstone::test::runCli(
        {{"render", "in.wav", c.file, "--param", c.ditherChoice == 2 ? "dither=16-bit" : "dither=24-bit"}, folder});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<int> written = codesIn(folder / c.file, c.bits);
    const Channels expected = processorOutput(input, c.ditherChoice);
    ASSERT_EQ(written.size(), 2u * kFrames);
    ASSERT_EQ(expected[0].size(), static_cast<size_t>(kFrames));

    // Full scale in codes: at 16 bits scale is 32768, so a sample of 0.5 is code 16384.
    const double scale = std::ldexp(1.0, c.bits - 1);
    int differing = 0, loudPositive = 0;
    for (int i = 0; i < kFrames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const double value = expected[static_cast<size_t>(ch)][static_cast<size_t>(i)];
            const double code = value * scale;
            // A fractional code means the processor's output is not quantised, and comparing with
            // the file would be meaningless.
            ASSERT_EQ(code, std::floor(code)) << "the processor's output is not on the " << c.bits << "-bit grid";
            if (value > 0.5) ++loudPositive;
            // The file is interleaved, so frame i of channel ch is at 2 * i + ch.
            if (written[static_cast<size_t>(2 * i + ch)] != static_cast<int>(code)) ++differing;
        }
    EXPECT_EQ(differing, 0) << "of " << 2 * kFrames << " samples";
    // kFrames / 4 is 36000, out of 288000 samples in all.
    EXPECT_GT(loudPositive, kFrames / 4) << "the programme must reach the loud positive values";
    // Any failed ASSERT returns before this line, so the folder is removed only on that path.
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Renders, IntegerOutput,
    ::testing::Values(IntegerCase{"wav16", "out16.wav", 2, 16}, IntegerCase{"wav24", "out24.wav", 1, 24},
                      IntegerCase{"flac16", "out16.flac", 2, 16}, IntegerCase{"aiff24", "out24.aiff", 1, 24}),
    [](const ::testing::TestParamInfo<IntegerCase>& info) { return std::string(info.param.name); });

}  // namespace
