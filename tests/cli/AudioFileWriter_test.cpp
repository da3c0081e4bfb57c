// The renderer's writer on its own: the container after OUT's name, RF64 for a WAV
// that would outgrow 4 GiB, and integer codes written as they are.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "cli/AudioFileWriter.h"
#include "cli/UsageError.h"

namespace fs = std::filesystem;
using sheerstone::cli::AudioFileWriter;

namespace {

struct WrittenFile {
    int format = 0;
    std::int64_t frames = 0;
    std::vector<int> samples;
};

// Writes `frames` frames of a ramp of 24-bit codes into a temporary file and reads it back.
WrittenFile writeAndRead(const std::string& name, int bits, std::int64_t expectedFrames, int frames) {
    std::string pattern = (fs::temp_directory_path() / "sheerstone-writer-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    // On failure this records the error but goes on, because a function that returns a value
    // cannot use ASSERT.
    EXPECT_GE(fd, 0);
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // Each left sample is the integer code i*1000 - 4000000 divided by 2^23, so its 24-bit
        // code is exactly that integer. The codes run from -4,000,000 at i = 0 up to 3,999,000 at
        // i = 7999, all inside ±8,388,607, so none clips.
        left[static_cast<size_t>(i)] = static_cast<float>((i * 1000 - 4000000) / 8388608.0);
        // The right channel mirrors the left, so a swapped or shifted channel shows up as a wrong
        // sign.
        right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
    }
    {
        // expectedFrames only steers the container choice. This lets a stated length of 716
        // million frames ask for RF64 while just `frames` are written. The enclosing block ends
        // the writer before the descriptor is closed.
        AudioFileWriter writer(fd, AudioFileWriter::formatFor(name, bits), 48000.0, 2, expectedFrames, name);
        const float* channels[2] = {left.data(), right.data()};
        writer.write(channels, frames);
        writer.finish();
    }
    // The descriptor is closed only after the writer's scope has ended. The file is then opened
    // again by the path mkstemp filled in.
    close(fd);
    WrittenFile w;
    SF_INFO info{};
    SNDFILE* f = sf_open(pattern.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << name;
    if (f != nullptr) {
        w.format = info.format;
        w.frames = info.frames;
        // The file is stereo, so it holds two interleaved ints per frame.
        w.samples.resize(static_cast<size_t>(info.frames * 2));
        // sf_readf_int scales samples to the full 32-bit range, so each 24-bit code comes back
        // shifted left by 8. The callers undo this with >> 8.
        sf_readf_int(f, w.samples.data(), info.frames);
        sf_close(f);
    }
    // This removes the file by the name mkstemp wrote into `pattern`.
    fs::remove(pattern);
    return w;
}

TEST(AudioFileWriter, ContainerFollowsTheNameAndAHugeWavBecomesRf64) {
    const struct {
        const char* name;
        int bits;
        std::int64_t expectedFrames;
        int format;
    } cases[] = {
        {"a.wav", 24, 480, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"a.WAV", 16, 480, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"a.wav", 32, 480, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        // 24-bit stereo past 4 GiB: 716 million frames.
        {"huge.wav", 24, 716'000'000, SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
        {"just-fits.wav", 24, 715'000'000, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"a.rf64", 24, 480, SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
        {"a.aiff", 24, 480, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"a.aif", 16, 480, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"a.flac", 24, 480, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"a.caf", 32, 480, SF_FORMAT_CAF | SF_FORMAT_FLOAT},
    };
    // Each case writes 480 frames. The 716 million against 715 million frames straddle 2^32 bytes
    // at 6 bytes a frame (24-bit stereo): 716,000,000 × 6 = 4,296,000,000 is past 4,294,967,296,
    // while 715,000,000 × 6 = 4,290,000,000 is not.
    for (const auto& c : cases) {
        const WrittenFile w = writeAndRead(c.name, c.bits, c.expectedFrames, 480);
        EXPECT_EQ(w.format, c.format) << c.name;
        // Even the huge cases hold 480 frames, because the expected length picks the container but
        // the file holds only what was written.
        EXPECT_EQ(w.frames, 480) << c.name;
    }
}

TEST(AudioFileWriter, IntegerCodesArriveUnchanged) {
    const WrittenFile w = writeAndRead("codes.wav", 24, 8000, 8000);
    ASSERT_EQ(w.frames, 8000);
    for (int i = 0; i < 8000; ++i) {
        // Even indices hold the left channel and odd indices the right. After >> 8 each must equal
        // the ramp's code exactly, which rules out any scaling or rounding on the way.
        ASSERT_EQ(w.samples[static_cast<size_t>(2 * i)] >> 8, i * 1000 - 4000000) << i;
        ASSERT_EQ(w.samples[static_cast<size_t>(2 * i + 1)] >> 8, -(i * 1000 - 4000000)) << i;
    }
}

TEST(AudioFileWriter, CodesRoundToNearestAndHoldToTheRange) {
    // Full scale is not symmetric. +1.0 lands on the largest code, 32767, not 32768, while -1.0
    // reaches -32768. Out-of-range input such as 2.0 holds at the top code.
    EXPECT_EQ(AudioFileWriter::codeOf(1.0f, 16), 32767);
    EXPECT_EQ(AudioFileWriter::codeOf(-1.0f, 16), -32768);
    EXPECT_EQ(AudioFileWriter::codeOf(2.0f, 24), 8388607);
    // At 0.4 and 0.6 of one 16-bit step the code rounds to the nearest integer, 0 and 1, and the
    // negative side rounds the same way to -1.
    EXPECT_EQ(AudioFileWriter::codeOf(0.4f / 32768.0f, 16), 0);
    EXPECT_EQ(AudioFileWriter::codeOf(0.6f / 32768.0f, 16), 1);
    EXPECT_EQ(AudioFileWriter::codeOf(-0.6f / 32768.0f, 16), -1);
    // NaN yields the code 0 rather than a clipped extreme.
    EXPECT_EQ(AudioFileWriter::codeOf(std::numeric_limits<float>::quiet_NaN(), 24), 0);
}

// These names are refused: extensions with no writable format, a name with no extension, ".wav" on
// a folder rather than on the last path component, and FLAC at 32 bits (32 bits elsewhere gives
// float).
TEST(AudioFileWriter, NamesWithoutAWritableFormatAreRefused) {
    for (const auto& [name, bits] : std::vector<std::pair<std::string, int>>{
             {"a.mp3", 24}, {"a.ogg", 16}, {"noextension", 24}, {"dir.wav/file", 24}, {"a.flac", 32}})
        EXPECT_THROW(AudioFileWriter::formatFor(name, bits), sheerstone::cli::UsageError) << name;
}

}  // namespace

// Only WAV turns into RF64 past 4 GiB; an AIFF that long would be written with wrapped
// size fields and read back as its last minutes, so it is refused before anything is
// written, at the lengths each word length and layout allows, and the other containers
// take any length.
TEST(AudioFileWriter, AiffPastFourGiBIsRefusedAndTheOtherFormatsHoldAnyLength) {
    constexpr double kMinute = 60.0;
    constexpr double kHour = 3600.0;
    const struct {
        const char* name;
        int bits;
        int channels;
        double rate;
        double seconds;
        bool fits;
    } cases[] = {
        {"a.aiff", 24, 2, 48000, 4 * kHour + 8 * kMinute, true},
        {"a.aiff", 24, 2, 48000, 4 * kHour + 9 * kMinute, false},
        {"a.aif", 16, 2, 48000, 6 * kHour + 12 * kMinute, true},
        {"a.aif", 16, 2, 48000, 6 * kHour + 13 * kMinute, false},
        {"a.aifc", 32, 2, 48000, 3 * kHour + 6 * kMinute, true},
        {"a.aifc", 32, 2, 48000, 3 * kHour + 7 * kMinute, false},
        {"a.aiff", 32, 2, 192000, 46 * kMinute, true},
        {"a.aiff", 32, 2, 192000, 47 * kMinute, false},
        {"a.aiff", 24, 1, 48000, 8 * kHour + 17 * kMinute, true},
        {"a.aiff", 24, 1, 48000, 8 * kHour + 18 * kMinute, false},
        {"a.wav", 24, 2, 48000, 100 * kHour, true},
        {"a.rf64", 32, 2, 192000, 100 * kHour, true},
        {"a.caf", 32, 2, 192000, 100 * kHour, true},
        {"a.flac", 24, 2, 192000, 99 * kHour, true},
    };
    for (const auto& c : cases) {
        // The frame count is seconds times rate, truncated. For 24-bit stereo at 48 kHz, 4 h 8 min
        // is 714,240,000 frames, or 4,285,440,000 bytes, which is under 2^32. 4 h 9 min is
        // 717,120,000 frames, or 4,302,720,000 bytes, which is over. Mono 24-bit at 8 h 17 min
        // gives 4,294,080,000 bytes, just under.
        const auto frames = static_cast<std::int64_t>(c.seconds * c.rate);
        // SCOPED_TRACE labels every failure in this iteration with the case's name, word length,
        // channels and frames.
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bits) + "-bit, " + std::to_string(c.channels) +
                     " channels, " + std::to_string(frames) + " frames");
        // The format comes from the name first, because checkSize judges the size by the format
        // code.
        const int format = AudioFileWriter::formatFor(c.name, c.bits);
        if (c.fits) {
            EXPECT_NO_THROW(AudioFileWriter::checkSize(c.name, format, c.rate, c.channels, frames));
            continue;
        }
        try {
            AudioFileWriter::checkSize(c.name, format, c.rate, c.channels, frames);
            // Reached only when checkSize returns without throwing for a length that should be
            // refused.
            ADD_FAILURE() << "accepted";
        } catch (const sheerstone::cli::UsageError& e) {
            const std::string message = e.what();
            // The refusal must quote the file's name and point to the containers that hold any
            // length.
            EXPECT_NE(message.find(std::string("'") + c.name + "' would hold"), std::string::npos) << message;
            EXPECT_NE(message.find("write a .wav (RF64 past 4 GiB), .rf64 or .caf"), std::string::npos) << message;
        }
    }
}
