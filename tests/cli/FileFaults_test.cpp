// The renderer against bad files and faults: every case checks the exit code, the
// first line on stderr, what became of OUT and that no partial file is left, in the
// output's folder or in the temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cli/AudioFileReader.h"
#include "cli/OutputFile.h"
#include "cli/UsageError.h"
#include "tests/cli/CliProcess.h"

namespace fs = std::filesystem;
using sheerstone::test::CliResult;
using sheerstone::test::CliRun;
using sheerstone::test::readFile;

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 48000;           // the common input: 1 s of stereo
constexpr int kLongFrames = 60 * kRate;  // long enough to be interrupted
// The header is 44 bytes: the 12-byte RIFF header, the 24-byte fmt chunk and the 8-byte data chunk
// header, as wav16 lays them out.
constexpr std::size_t kWavHeader = 44;
// OUT is seeded with these bytes before a run. Finding them afterwards proves OUT was left
// untouched.
constexpr const char* kPrecious = "precious: the engineer's earlier master";

// The temporary stream truncates the file and closes it at the end of the statement, so the bytes
// are on disk before the next line runs.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// This writes v little-endian over four existing bytes. `at + 4` must not pass the string's size,
// since operator[] is not checked.
void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A plain 16-bit stereo WAV built byte by byte, so its size fields can be bent.
std::string wav16(int frames, int rate = kRate) {
    // Offsets: 0 "RIFF", 4 RIFF size, 8 "WAVE", 12 "fmt ", 16 fmt size, 20 format tag and
    // channels, 24 rate, 28 byte rate, 32 block align and bits, 36 "data", 40 data size.
    std::string b(kWavHeader, '\0');
    std::memcpy(&b[0], "RIFF", 4);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put32(b, 16, 16);
    put32(b, 20, 1u | 2u << 16);  // PCM, two channels
    put32(b, 24, static_cast<std::uint32_t>(rate));
    // The byte rate is the rate times 4, for two channels of 2 bytes each.
    put32(b, 28, static_cast<std::uint32_t>(rate * 4));
    put32(b, 32, 4u | 16u << 16);  // block align, bits
    std::memcpy(&b[36], "data", 4);
    for (int i = 0; i < frames; ++i) {
        // A sine at 8000 stays well under 16-bit full scale. Both channels carry the same value,
        // and streams::sampleAt repeats this formula so the decoded samples can be checked.
        const auto v = static_cast<std::int16_t>(8000.0 * std::sin(0.02 * i));
        for (int ch = 0; ch < 2; ++ch) {
            b.push_back(static_cast<char>(v & 0xFF));
            b.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
    }
    // The data size is frames × 4. The RIFF size adds 36 for everything after its own 8 bytes. For
    // kFrames that gives data 192,000 and RIFF 192,036.
    const auto data = static_cast<std::uint32_t>(frames * 4);
    put32(b, 4, 36 + data);
    put32(b, 40, data);
    return b;
}

// An RF64 stream whose ds64 chunk states `sizes` for the RIFF size, the data size and the
// frame count, as a writer that cannot seek back leaves them (0 or all ones).
std::string rf64Stream(int frames, std::uint64_t sizes) {
    const std::string wav = wav16(frames);
    // The RIFF size field is all ones, so the 64-bit sizes in ds64 are the ones that count.
    std::string b = "RF64" + std::string(4, '\xFF') + "WAVE" + "ds64";
    std::string ds64(32, '\0');
    put32(ds64, 0, 28);
    // Bytes 4 to 27 of ds64 hold the RIFF size, data size and frame count as three 64-bit fields.
    // Each byte gets the low byte of `sizes`, so only 0 and all ones come through as themselves.
    // The table count in bytes 28 to 31 stays zero.
    for (std::size_t i = 4; i < 28; ++i) ds64[i] = static_cast<char>(sizes & 0xFF);
    b += ds64.substr(0, 32);
    // These 24 bytes from offset 12 of the plain WAV are its whole fmt chunk.
    b += wav.substr(12, 24);  // the fmt chunk
    // The data chunk states an all-ones 32-bit size and is followed by the same samples wav16
    // wrote.
    b += "data" + std::string(4, '\xFF') + wav.substr(kWavHeader);
    return b;
}

// A file in any format libsndfile writes.
void writeAudio(const fs::path& path, int format, int frames, int rate = kRate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT in this void helper returns only from the helper, so the caller goes on without
    // the file.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> frame(2);
    for (int i = 0; i < frames; ++i) {
        // The same sine as wav16, at 0.25 full scale in both channels, is written one frame at a
        // time.
        frame[0] = frame[1] = 0.25 * std::sin(0.02 * i);
        sf_writef_double(f, frame.data(), 1);
    }
    sf_close(f);
}

// Returns -1 when libsndfile cannot open the path, whether it is missing or unreadable as audio.
// The tests use -1 to mean "no OUT".
std::int64_t framesIn(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return -1;
    sf_close(f);
    return info.frames;
}

// 3 GiB of 16-bit stereo silence (4 h 39 min at 48 kHz) that takes no room on disk.
void sparseThreeGiBWav(const fs::path& folder) {
    // 3 << 30 is 3,221,225,472 bytes. At 4 bytes a frame that is 805,306,368 frames. At 48 kHz
    // that is 16,777.2 s, the 4 h 39 min 37 s that the refusal message states.
    constexpr std::uint32_t kData = 3u << 30;
    std::string b = wav16(0);
    put32(b, 4, 36 + kData);
    put32(b, 40, kData);
    writeBytes(folder / "big.wav", b);
    // Growing the file leaves a hole that reads as zeros. The header claims the whole 3 GiB while
    // almost nothing is stored.
    fs::resize_file(folder / "big.wav", kWavHeader + kData);
}

// Streams as ffmpeg and sox write them where they cannot seek back to fill in the
// sizes, all holding kFrames of the same 16-bit stereo samples as wav16.
namespace streams {

std::int16_t sampleAt(int i) { return static_cast<std::int16_t>(8000.0 * std::sin(0.02 * i)); }

void putBe32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// What libsndfile writes where it cannot seek, as sox has it write CAF and Wave64 into a
// pipe: the header, the header again, the audio and the header once more.
struct Unseekable {
    std::string bytes;
};

// These callbacks make an output that cannot seek back. The length is unknown. A seek succeeds
// only when it stays where it is or goes to the current end; any other seek fails. Reads return
// nothing, writes append, and tell is the size so far. libsndfile therefore cannot go back to
// patch the header.
sf_count_t unseekableLength(void*) { return -1; }
sf_count_t unseekableSeek(sf_count_t offset, int whence, void* user) {
    const auto at = static_cast<sf_count_t>(static_cast<Unseekable*>(user)->bytes.size());
    return (whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == at) ? at : -1;
}
sf_count_t unseekableRead(void*, sf_count_t, void*) { return 0; }
sf_count_t unseekableWrite(const void* from, sf_count_t count, void* user) {
    static_cast<Unseekable*>(user)->bytes.append(static_cast<const char*>(from), static_cast<std::size_t>(count));
    return count;
}
sf_count_t unseekableTell(void* user) { return static_cast<sf_count_t>(static_cast<Unseekable*>(user)->bytes.size()); }

// Returns an empty string when libsndfile refuses to open the virtual output.
std::string libsndfileThroughPipe(int format) {
    SF_VIRTUAL_IO io = {unseekableLength, unseekableSeek, unseekableRead, unseekableWrite, unseekableTell};
    Unseekable out;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &out);
    if (f == nullptr) return {};
    std::vector<short> frames;
    // Samples are interleaved: each frame is pushed as two equal shorts.
    for (int i = 0; i < kFrames; ++i) frames.insert(frames.end(), {sampleAt(i), sampleAt(i)});
    sf_writef_short(f, frames.data(), kFrames);
    sf_close(f);
    return out.bytes;
}

// A file written by libsndfile to disk, with its sizes as they should be.
std::string libsndfileFile(int format) {
    // The temporary name carries the process id, so parallel test processes do not share it. The
    // file is removed once its bytes are read.
    const fs::path path = fs::temp_directory_path() / ("sheerstone-stream-" + std::to_string(getpid()));
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> frames;
    for (int i = 0; i < kFrames; ++i) frames.insert(frames.end(), {sampleAt(i), sampleAt(i)});
    sf_writef_short(f, frames.data(), kFrames);
    sf_close(f);
    std::string bytes = readFile(path);
    fs::remove(path);
    return bytes;
}

// ffmpeg's CAF: the data size -1, "to the end of the stream".
std::string cafOfUnknownSize() {
    // The header is "caff", version 1, flags 0, then the "desc" chunk with its 64-bit big-endian
    // size. Writing 32 into the low half at 16 makes that size 32.
    std::string b = "caff" + std::string("\x00\x01\x00\x00", 4) + "desc" + std::string(8, '\0');
    putBe32(b, 16, 32);
    const unsigned char rate[8] = {0x40, 0xE7, 0x70, 0, 0, 0, 0, 0};  // 48000.0
    b.append(reinterpret_cast<const char*>(rate), 8);
    // "lpcm" is followed by 20 zero bytes. The five fields below fill them at 0x20 to 0x30, right
    // after the 8-byte rate that ends at 0x1C.
    b += "lpcm" + std::string(20, '\0');
    putBe32(b, 0x20, 0);   // flags: big-endian integers
    putBe32(b, 0x24, 4);   // bytes per packet
    putBe32(b, 0x28, 1);   // frames per packet
    putBe32(b, 0x2C, 2);   // channels
    putBe32(b, 0x30, 16);  // bits
    // The data chunk has a 64-bit size of all ones, meaning -1, then a 4-byte edit count of zero
    // before the samples.
    b += "data" + std::string(8, '\xFF') + std::string(4, '\0');
    for (int i = 0; i < kFrames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            // With flags 0 the samples are big-endian, so the high byte goes first.
            const auto v = static_cast<std::uint16_t>(sampleAt(i));
            b.push_back(static_cast<char>(v >> 8));
            b.push_back(static_cast<char>(v & 0xFF));
        }
    return b;
}

// An AIFF with ffmpeg's sizes (0) or sox's (as many frames as fit in 0x7F000000 bytes).
std::string aiffWithSizes(std::uint32_t form, std::uint32_t frames, std::uint32_t sound) {
    // This starts from libsndfile's correct AIFF and overwrites three fields. The FORM size sits
    // at 4. The COMM frame count sits at COMM+10, after the chunk id, chunk size and 2-byte
    // channel count. The SSND size sits at SSND+4.
    std::string b = libsndfileFile(SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    putBe32(b, 4, form);
    putBe32(b, b.find("COMM") + 10, frames);
    putBe32(b, b.find("SSND") + 4, sound);
    return b;
}

// ffmpeg's Wave64: sizes of 2^63 - 1 and all ones.
std::string wave64OfUnknownSize() {
    // The search for "data" starts at 40, past the RIFF header. Each Wave64 chunk id is 16 bytes,
    // so the chunk's 64-bit size lies at +16. Writing 0x7F as the last little-endian byte makes
    // that size 2^63 - 1.
    std::string b = libsndfileFile(SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    const std::size_t data = b.find("data", 40);
    for (std::size_t i = 0; i < 8; ++i) {
        b[16 + i] = '\xFF';
        b[data + 16 + i] = i == 7 ? '\x7F' : '\xFF';
    }
    return b;
}

// sox's WAV: data size 0x7FFFF000.
std::string soxWave() {
    // The RIFF size is kept 0x24 above the data size: 36 for the header after its first 8 bytes.
    std::string b = wav16(kFrames);
    put32(b, 4, 0x7FFFF024u);
    put32(b, 40, 0x7FFFF000u);
    return b;
}

// The name labels the trace, and `bytes` builds the stream only when a test calls it.
struct Stream {
    const char* name;
    std::function<std::string()> bytes;
};

// The list is built once, on first use, in a function-local static.
const std::vector<Stream>& all() {
    static const std::vector<Stream> list = {
        {"caf_libsndfile_pipe", [] { return libsndfileThroughPipe(SF_FORMAT_CAF | SF_FORMAT_PCM_16); }},
        {"wave64_libsndfile_pipe", [] { return libsndfileThroughPipe(SF_FORMAT_W64 | SF_FORMAT_PCM_16); }},
        {"caf_size_minus_one", cafOfUnknownSize},
        {"aiff_sizes_zero", [] { return aiffWithSizes(0, 0, 0); }},
        {"aiff_sox_placeholder", [] { return aiffWithSizes(0x7F00004Eu, 0x7F000000u / 4, 0x7F000008u); }},
        {"wave64_sizes_unknown", wave64OfUnknownSize},
        {"wav_sox_placeholder", soxWave},
    };
    return list;
}

}  // namespace streams

// Unchanged means OUT was seeded and must still hold kPrecious. Absent means no OUT was seeded.
// New means OUT must end up holding the render.
enum class Out { Unchanged, Absent, New };

// Cases are aggregates filled in by position. A case that sets a later field, such as outMode or
// outName, must spell out every field before it, in this order.
struct FaultCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* firstLine;  // must appear in stderr's first line; "" means stderr stays empty
    Out out;
    std::function<void(const fs::path&)> make = {};            // fixtures beyond in.wav
    std::function<long long(const fs::path&)> sizeLimit = {};  // RLIMIT_FSIZE for the run
    int signal = 0;
    bool unprivileged = false;
    int fromStandardInput = 0;  // in.wav on standard input: 1 redirected from the file, 2 through a pipe
    const char* outName = "out.wav";
    std::int64_t newFrames = kFrames;
    mode_t outMode = 0644;  // the mode of the OUT that exists before the run
};

// The size of OUT rendered without faults, less one byte: the last write or the
// encoder's final flush is the one that fails.
std::function<long long(const fs::path&)> oneByteShortOf(const char* name) {
    // This runs a clean render in the same folder, measures OUT, removes it, and returns one byte
    // less. For a clean OUT of N bytes the limit N - 1 lets every byte through but the last. It
    // runs before the test seeds OUT.
    return [name](const fs::path& folder) -> long long {
        const CliResult ok = sheerstone::test::runCli({{"render", "in.wav", name}, folder});
        EXPECT_EQ(ok.exitCode, 0) << ok.err;
        const auto size = static_cast<long long>(fs::file_size(folder / name));
        fs::remove(folder / name);
        return size - 1;
    };
}

// The cases live in a function-local static, so they are built once for the instantiation.
const std::vector<FaultCase>& faultCases() {
    static const std::vector<FaultCase> cases = {
        {"truncated",
         {"render", "short.wav", "out.wav"},
         2,
         "promises 144000 frames (3.000 s), the file holds 48000",
         Out::Unchanged,
         [](const fs::path& d) {
             // The data size claims 3 × 48000 × 4 = 576,000 bytes, which is 144,000 frames or
             // 3.000 s at 48 kHz, while only 48,000 frames follow.
             std::string b = wav16(kFrames);
             put32(b, 40, 3 * kFrames * 4);
             put32(b, 4, 36 + 3 * kFrames * 4);
             writeBytes(d / "short.wav", b);
         }},
        {"header_only",
         {"render", "header.wav", "out.wav"},
         2,
         "the file holds 0",
         Out::Absent,
         [](const fs::path& d) {
             // Only the 44 header bytes are kept, so a data size of 192,000 bytes is stated over
             // no samples at all.
             std::string b = wav16(kFrames);
             writeBytes(d / "header.wav", b.substr(0, kWavHeader));
         }},
        {"zero_frames_render",
         {"render", "empty.wav", "out.wav"},
         2,
         "holds no audio",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "empty.wav", wav16(0)); }},
        {"zero_frames_measure",
         {"measure", "empty.wav"},
         2,
         "holds no audio",
         Out::Absent,
         [](const fs::path& d) { writeBytes(d / "empty.wav", wav16(0)); }},
        {"zero_frames_learn",
         {"learn", "empty.wav"},
         2,
         "holds no audio",
         Out::Absent,
         [](const fs::path& d) { writeBytes(d / "empty.wav", wav16(0)); }},
        {"empty_file",
         {"render", "nothing.wav", "out.wav"},
         2,
         "is empty",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "nothing.wav", ""); }},
        {"sizes_all_ones_read_to_end",
         {"render", "stream.wav", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) {
             // Both size fields are all ones, as a writer that cannot seek leaves them. The render
             // must read the samples to the end of the file.
             std::string b = wav16(kFrames);
             put32(b, 4, 0xFFFFFFFFu);
             put32(b, 40, 0xFFFFFFFFu);
             writeBytes(d / "stream.wav", b);
         }},
        {"sizes_zero_read_to_end",
         {"render", "stream.wav", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) {
             std::string b = wav16(kFrames);
             put32(b, 4, 0);
             put32(b, 40, 0);
             writeBytes(d / "stream.wav", b);
         }},
        {"rf64_sizes_zero_read_to_end",
         {"render", "stream.wav", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) { writeBytes(d / "stream.wav", rf64Stream(kFrames, 0)); }},
        {"rf64_sizes_all_ones_read_to_end",
         {"render", "stream.wav", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) { writeBytes(d / "stream.wav", rf64Stream(kFrames, ~std::uint64_t{0})); }},
        {"data_size_zero_under_a_stated_riff_size_read_to_end",
         {"render", "stream.wav", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) {
             std::string b = wav16(kFrames);
             put32(b, 40, 0);
             writeBytes(d / "stream.wav", b);
         }},
        {"empty_data_chunk_before_another_chunk",
         {"render", "tagged.wav", "out.wav"},
         2,
         "holds no audio",
         Out::Unchanged,
         [](const fs::path& d) {
             // An empty data chunk is followed by a LIST/INFO chunk whose ISFT text is 15
             // characters plus a NUL, which is 16 bytes. A reader that took the rest of the file
             // as audio would play the tag.
             std::string b =
                 wav16(0) + "LIST" + std::string(4, '\0') + "INFOISFT" + std::string(4, '\0') + "sheerstone test";
             b.push_back('\0');
             // The LIST size at 48 counts everything after its 8-byte header. The ISFT size at 60
             // is the 16 bytes of text.
             put32(b, kWavHeader + 4, static_cast<std::uint32_t>(b.size() - kWavHeader - 8));
             put32(b, kWavHeader + 16, 16);
             // The RIFF size is fixed last, once the file's full length is known.
             put32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
             writeBytes(d / "tagged.wav", b);
         }},
        {"same_file_by_name", {"render", "in.wav", "./in.wav"}, 2, "is the input file itself", Out::Absent},
        {"same_file_through_dotdot",
         {"render", "in.wav", "sub/../in.wav"},
         2,
         "is the input file itself",
         Out::Absent,
         [](const fs::path& d) { fs::create_directory(d / "sub"); }},
        {"same_file_through_symlink",
         {"render", "in.wav", "link.wav"},
         2,
         "is the input file itself",
         Out::Absent,
         [](const fs::path& d) { fs::create_symlink("in.wav", d / "link.wav"); }},
        {"same_file_through_hard_link",
         {"render", "in.wav", "hard.wav"},
         2,
         "is the input file itself",
         Out::Absent,
         [](const fs::path& d) { fs::create_hard_link(d / "in.wav", d / "hard.wav"); }},
        {"read_only_out_refused",
         {"render", "in.wav", "out.wav"},
         2,
         "is read-only; add --force",
         Out::Unchanged,
         {},
         {},
         0,
         false,
         false,
         "out.wav",
         kFrames,
         0444},
        {"read_only_out_refused_before_learning",
         {"render", "in.wav", "out.wav", "--learn"},
         2,
         "is read-only; add --force",
         Out::Unchanged,
         {},
         {},
         0,
         false,
         false,
         "out.wav",
         kFrames,
         0444},
        {"read_only_out_forced_keeps_mode",
         {"render", "in.wav", "out.wav", "--force"},
         0,
         "",
         Out::New,
         {},
         {},
         0,
         false,
         false,
         "out.wav",
         kFrames,
         0444},
        {"existing_out_keeps_mode",
         {"render", "in.wav", "out.wav"},
         0,
         "",
         Out::New,
         {},
         {},
         0,
         false,
         false,
         "out.wav",
         kFrames,
         0640},
        {"disk_full_mid_render",
         {"render", "in.wav", "out.wav"},
         2,
         "cannot write 'out.wav'",
         Out::Unchanged,
         {},
         [](const fs::path&) { return 100000LL; }},
        {"disk_full_at_last_write",
         {"render", "in.wav", "out.wav"},
         2,
         "cannot write 'out.wav'",
         Out::Unchanged,
         {},
         oneByteShortOf("out.wav")},
        {"disk_full_at_flac_final_flush",
         {"render", "in.wav", "out.flac"},
         2,
         "cannot write 'out.flac'",
         Out::Unchanged,
         {},
         oneByteShortOf("out.flac"),
         0,
         false,
         false,
         "out.flac"},
        {"sigterm_mid_render",
         {"render", "long.wav", "out.wav"},
         143,
         "",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "long.wav", wav16(kLongFrames)); },
         {},
         SIGTERM},
        {"sigint_mid_render",
         {"render", "long.wav", "out.wav"},
         130,
         "",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "long.wav", wav16(kLongFrames)); },
         {},
         SIGINT},
        {"sighup_mid_render",
         {"render", "long.wav", "out.wav"},
         129,
         "",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "long.wav", wav16(kLongFrames)); },
         {},
         SIGHUP},
        {"folder_as_in",
         {"render", "sub", "out.wav"},
         2,
         "'sub' is a folder",
         Out::Unchanged,
         [](const fs::path& d) { fs::create_directory(d / "sub"); }},
        {"folder_as_out",
         {"render", "in.wav", "sub"},
         2,
         "'sub': it is a folder",
         Out::Absent,
         [](const fs::path& d) { fs::create_directory(d / "sub"); }},
        {"unreadable_in",
         {"render", "locked.wav", "out.wav"},
         2,
         "permission denied",
         Out::Absent,
         [](const fs::path& d) {
             // With no permissions the file is still readable by root. For that reason this case
             // runs unprivileged, in the fourth field after `make`.
             writeBytes(d / "locked.wav", wav16(kFrames));
             fs::permissions(d / "locked.wav", fs::perms::none);
         },
         {},
         0,
         true},
        {"not_audio",
         {"render", "notes.wav", "out.wav"},
         2,
         "'notes.wav' is not audio",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "notes.wav", "mix notes: louder chorus\n"); }},
        {"unsupported_sample_format",
         {"render", "odd.wav", "out.wav"},
         2,
         "sample format or encoding",
         Out::Unchanged,
         [](const fs::path& d) {
             std::string b = wav16(kFrames);
             // Format tag 0x1234 is one the reader has no decoder for. The channel count of 2 is
             // kept.
             put32(b, 20, 0x1234u | 2u << 16);
             writeBytes(d / "odd.wav", b);
         }},
        {"damaged_header",
         {"render", "damaged.wav", "out.wav"},
         2,
         "'damaged.wav' is damaged: its header cannot be read",
         Out::Unchanged,
         [](const fs::path& d) {
             std::string b = wav16(kFrames);
             put32(b, 16, 8);  // a fmt chunk too short to hold a format
             writeBytes(d / "damaged.wav", b);
         }},
        {"zero_channels",
         {"render", "none.wav", "out.wav"},
         2,
         "'none.wav' is damaged: its header states 0 channels",
         Out::Unchanged,
         [](const fs::path& d) {
             std::string b = wav16(kFrames);
             // The format tag stays PCM while the channel count becomes 0.
             put32(b, 20, 1u);
             writeBytes(d / "none.wav", b);
         }},
        {"rate_zero",
         {"render", "zero.wav", "out.wav"},
         2,
         "0 Hz, outside the supported range (8000 to 768000 Hz)",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "zero.wav", wav16(kFrames, 0)); }},
        {"rate_below_range",
         {"render", "low.wav", "out.wav"},
         2,
         "6000 Hz, outside the supported range (8000 to 768000 Hz)",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "low.wav", wav16(kFrames, 6000)); }},
        {"float64_wav_accepted",
         {"render", "double.wav", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) { writeAudio(d / "double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, kFrames); }},
        {"extensible_wav_accepted",
         {"render", "ext.wav", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) { writeAudio(d / "ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, kFrames); }},
        {"flac_named_wav_accepted",
         {"render", "flac.wav", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) { writeAudio(d / "flac.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kFrames); }},
        {"flac_cut_short",
         {"render", "cut.flac", "out.wav"},
         2,
         "promises 480000 frames",
         Out::Unchanged,
         [](const fs::path& d) {
             // 10 × kFrames is 480,000 frames. Keeping half the bytes leaves the header's count
             // promising more than the file holds.
             writeAudio(d / "whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 10 * kFrames);
             const std::string b = readFile(d / "whole.flac");
             writeBytes(d / "cut.flac", b.substr(0, b.size() / 2));
         }},
        {"wave64_cut_short",
         {"render", "cut.w64", "out.wav"},
         2,
         "promises 96000 frames",
         Out::Unchanged,
         [](const fs::path& d) {
             // 2 × kFrames is the 96,000 frames the message names. Half the file is then cut away.
             writeAudio(d / "whole.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2 * kFrames);
             const std::string b = readFile(d / "whole.w64");
             writeBytes(d / "cut.w64", b.substr(0, b.size() / 2));
         }},
        // An AIFF past 4 GiB is refused before anything is written, and before a learn.
        {"aiff_past_four_gib_refused",
         {"render", "big.wav", "out.aiff"},
         2,
         "would hold 4 h 39 min 37 s, more than the 4 GiB an AIFF can state",
         Out::Unchanged,
         sparseThreeGiBWav,
         {},
         0,
         false,
         false,
         "out.aiff"},
        {"aiff_past_four_gib_refused_before_learning",
         {"render", "big.wav", "out.aif", "--learn"},
         2,
         "write a .wav (RF64 past 4 GiB), .rf64 or .caf",
         Out::Unchanged,
         sparseThreeGiBWav,
         {},
         0,
         false,
         false,
         "out.aif"},
        {"caf_written_by_extension",
         {"render", "in.wav", "out.caf"},
         0,
         "",
         Out::New,
         {},
         {},
         0,
         false,
         false,
         "out.caf"},
        {"stdin_file_to_stdout", {"render", "-", "-"}, 0, "{\"integrated_lufs\":", Out::Absent, {}, {}, 0, false, 1},
        {"stdin_pipe_to_stdout", {"render", "-", "-"}, 0, "{\"integrated_lufs\":", Out::Absent, {}, {}, 0, false, 2},
        {"stdin_pipe_not_audio",
         {"render", "-", "out.wav"},
         2,
         "standard input is not audio",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "in.wav", std::string(100000, 'x')); },
         {},
         0,
         false,
         2},
        {"stdin_pipe_cut_short",
         {"render", "-", "out.wav"},
         2,
         "standard input is cut short",
         Out::Unchanged,
         [](const fs::path& d) {
             // The data size claims 2 × kFrames frames while kFrames follow, and the bytes arrive
             // through a pipe.
             std::string b = wav16(kFrames);
             put32(b, 40, 2 * kFrames * 4);
             writeBytes(d / "in.wav", b);
         },
         {},
         0,
         false,
         2},
        {"stdin_stream_to_file",
         {"render", "-", "out.aiff"},
         0,
         "",
         Out::New,
         [](const fs::path& d) {
             // The stream has sizes of all ones and comes through a pipe. It is written to an
             // AIFF, which must state its size.
             std::string b = wav16(kFrames);
             put32(b, 4, 0xFFFFFFFFu);
             put32(b, 40, 0xFFFFFFFFu);
             writeBytes(d / "in.wav", b);
         },
         {},
         0,
         false,
         2,
         "out.aiff"},
        {"full_tmpdir_buffering_standard_output",
         {"render", "in.wav", "-"},
         2,
         "cannot buffer standard output in ",
         Out::Absent,
         {},
         [](const fs::path&) { return 100000LL; }},
        {"full_tmpdir_buffering_standard_input",
         {"render", "-", "out.wav"},
         2,
         "cannot buffer standard input in ",
         Out::Unchanged,
         {},
         [](const fs::path&) { return 100000LL; },
         0,
         false,
         2},
        {"stdin_pipe_caf_of_unknown_size",
         {"render", "-", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) { writeBytes(d / "in.wav", streams::cafOfUnknownSize()); },
         {},
         0,
         false,
         2},
        {"stdin_pipe_caf_from_libsndfile",
         {"render", "-", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) {
             writeBytes(d / "in.wav", streams::libsndfileThroughPipe(SF_FORMAT_CAF | SF_FORMAT_PCM_16));
         },
         {},
         0,
         false,
         2},
        {"stdin_pipe_aiff_from_sox",
         {"render", "-", "out.wav"},
         0,
         "",
         Out::New,
         [](const fs::path& d) {
             writeBytes(d / "in.wav", streams::aiffWithSizes(0x7F00004Eu, 0x7F000000u / 4, 0x7F000008u));
         },
         {},
         0,
         false,
         2},
        {"stdin_pipe_raw_samples",
         {"render", "-", "out.wav"},
         2,
         "standard input is not audio in a format sheerstone reads (WAV, RF64, W64, AIFF, CAF, AU, FLAC, Ogg Vorbis, "
         "Opus or MP3); from ffmpeg use -f wav, from sox -t wav",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "in.wav", wav16(kFrames).substr(kWavHeader)); },
         {},
         0,
         false,
         2},
        {"stdin_pipe_empty",
         {"render", "-", "out.wav"},
         2,
         "standard input is empty (0 bytes); the program writing into it may have failed",
         Out::Unchanged,
         [](const fs::path& d) { writeBytes(d / "in.wav", ""); },
         {},
         0,
         false,
         2},
        {"repeated_param",
         {"render", "in.wav", "out.wav", "--param", "drive=1", "--param", "drive=2"},
         2,
         "--param drive is given twice",
         Out::Unchanged},
        {"hexadecimal_number",
         {"render", "in.wav", "out.wav", "--param", "drive=0x10"},
         2,
         "'0x10' is not a number",
         Out::Unchanged},
        {"infinite_number",
         {"render", "in.wav", "out.wav", "--param", "ceiling=-inf"},
         2,
         "is not a number",
         Out::Unchanged},
        {"long_number_param",
         {"info", "--param", "drive=" + std::string(50000, '1')},
         2,
         "(50000 characters) is not a number for drive, longer than the 64 characters",
         Out::Absent},
        {"long_number_engine",
         {"render", "in.wav", "out.wav", "--engine", "clip_knee=0." + std::string(50000, '2')},
         2,
         "characters) (numbers are decimal, longer than the 64 characters",
         Out::Unchanged},
        {"long_number_rate",
         {"info", "--rate", std::string(50000, '4')},
         2,
         "(50000 characters) out of range",
         Out::Absent},
        // A folder we may write into but not read cannot be synced after the rename: OUT is
        // complete and in place, so the render succeeds and says what could not be done.
        {"unreadable_folder_is_not_synced_but_out_is_in_place",
         {"render", "in.wav", "dropbox/out.wav", "--force"},
         0,
         "'dropbox/out.wav' is in place, but its folder could not be synced",
         Out::New,
         [](const fs::path& d) {
             // Mode 0333 lets anyone enter and write but no one list the folder. The case runs
             // unprivileged, since root would be able to read it anyway.
             fs::create_directory(d / "dropbox");
             fs::permissions(d / "dropbox", static_cast<fs::perms>(0333));
         },
         {},
         0,
         true,
         false,
         "dropbox/out.wav"},
        {"listen_mode_warns",
         {"render", "in.wav", "out.wav", "--param", "listen=Delta"},
         0,
         "listen modes are for monitoring; the render is Normal",
         Out::New},
        {"dither_with_float_says_so",
         {"render", "in.wav", "out.wav", "--param", "dither=16-bit", "--float"},
         0,
         "--float with 16-bit dither writes the dithered 16-bit values as 32-bit float",
         Out::New},
    };
    return cases;
}

// gtest prints a parameter through this, so a failure names its case instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FileFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the folder's real path.
        std::string pattern = (fs::temp_directory_path() / "sheerstone-faults-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Reachable by the unprivileged user of the permission case.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        // This becomes the child's TMPDIR. It must be empty after every case.
        temporary = folder / "tmp";
        fs::create_directory(temporary);
        // A case's `make` runs after this and may overwrite in.wav, as the standard-input cases
        // do.
        writeBytes(folder / "in.wav", wav16(kFrames));
    }
    void TearDown() override {
        std::error_code ec;
        // Owner permissions are added to everything first, so remove_all can enter folders and
        // delete files a case locked. Errors go to `ec` and are ignored.
        for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(folder, ec);
    }

    fs::path folder, temporary;
};

TEST_P(FileFaults, RefusesOrRendersAndNeverLeavesAPartialFile) {
    const FaultCase& c = GetParam();
    // Fixtures come before the size limit, because oneByteShortOf renders from them.
    if (c.make) c.make(folder);
    CliRun run{c.arguments, folder, temporary};
    // The limit is measured here, before OUT is seeded with kPrecious.
    if (c.sizeLimit) run.fileSizeLimit = c.sizeLimit(folder);
    if (c.fromStandardInput != 0) run.standardInput = folder / "in.wav";
    run.standardInputThroughPipe = c.fromStandardInput == 2;
    const fs::path out = folder / c.outName;
    // Every case but Absent seeds OUT. A New case therefore replaces an existing file, and its
    // mode must survive.
    const bool outExisted = c.out != Out::Absent;
    if (outExisted) {
        writeBytes(out, kPrecious);
        // The mode is set after the write, so a read-only 0444 does not block seeding.
        fs::permissions(out, static_cast<fs::perms>(c.outMode));
    }

    run.signalOnceWriting = c.signal;
    run.unprivileged = c.unprivileged;
    const CliResult r = sheerstone::test::runCli(run);

    // -2 means the child finished before the signal could be sent, which proves nothing about
    // interruption.
    ASSERT_NE(r.exitCode, -2) << "the render ended before the signal";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // An empty expected first line means stderr must be wholly empty, not just its first line.
    if (*c.firstLine == '\0')
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.firstErrLine().find(c.firstLine), std::string::npos) << r.err;
    // Every refusal (exit 2) starts with the program's prefix, keeps its first line readable, and
    // writes nothing to stdout.
    if (c.exitCode == 2) {
        EXPECT_EQ(r.err.rfind("sheerstone: ", 0), 0u) << r.err;
        EXPECT_LT(r.firstErrLine().size(), 300u) << "a message too long to read";
        EXPECT_EQ(r.out, "");
    }
    // A case may lock a folder against its unprivileged run; the checks below look into it.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);

    switch (c.out) {
        case Out::Unchanged: EXPECT_EQ(readFile(out), kPrecious); break;
        case Out::Absent:
            // This fails only when a failed run left an OUT that differs from in.wav. An OUT equal
            // to the input covers the same-file cases, where OUT names in.wav itself.
            EXPECT_FALSE(fs::exists(out) && readFile(out) != readFile(folder / "in.wav") && c.exitCode != 0)
                << "a failed render created " << out;
            break;
        case Out::New: {
            // When OUT existed, its seeded mode must survive. Otherwise the mode is compared with
            // itself, so any mode passes.
            EXPECT_EQ(framesIn(out), c.newFrames);
            struct stat s {};
            ASSERT_EQ(stat(out.c_str(), &s), 0);
            EXPECT_EQ(s.st_mode & 07777, outExisted ? c.outMode : s.st_mode & 07777);
            break;
        }
    }
    // The input is never touched.
    EXPECT_TRUE(fs::exists(folder / "in.wav"));
    // The bytes are compared only when in.wav is the input named. Cases reading standard input may
    // have rewritten in.wav in `make`.
    if (c.arguments[1] == "in.wav") EXPECT_EQ(readFile(folder / "in.wav"), wav16(kFrames));

    // This searches recursively, so partial files in the tmp folder count too.
    EXPECT_TRUE(sheerstone::test::partialFiles(folder).empty());
    EXPECT_TRUE(fs::is_empty(temporary)) << "temporary files left in TMPDIR";
}

// Test names come from the case names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(BadFiles, FileFaults, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A render that dies, at any point and by any signal, leaves nothing in OUT's folder but
// the old OUT: the output is an unnamed file until it is complete. Where a file system
// has no unnamed files, a named partial file stands in, removed by every signal that
// can be caught. SIGPIPE and SIGXFSZ cannot end a render: the write fails instead.
struct DeathCase {
    const char* name;
    int signal;            // 0: none sent
    long long afterBytes;  // of output written
    bool namedPartial;     // the fallback for file systems without unnamed files
    int exitCode;          // 256 + n: killed by signal n
    long long fileSizeLimit = -1;
    const char* message = "";  // in stderr's first line
};

void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.name; }

class RenderDeath : public ::testing::TestWithParam<DeathCase> {};

TEST_P(RenderDeath, LeavesNothingButTheOldOut) {
    const DeathCase& c = GetParam();
    std::string pattern = (fs::temp_directory_path() / "sheerstone-death-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    fs::create_directory(folder / "tmp");
    // 60 s of input gives the watcher time to send a signal partway through writing.
    writeBytes(folder / "long.wav", wav16(kLongFrames));
    writeBytes(folder / "out.wav", kPrecious);

    // Positional fields: arguments, working folder, then TMPDIR.
    CliRun run{{"render", "long.wav", "out.wav"}, folder, folder / "tmp"};
    run.signalOnceWriting = c.signal;
    run.signalAfterBytes = c.afterBytes;
    run.fileSizeLimit = c.fileSizeLimit;
    // SIGXFSZ keeps its default action, as a shell leaves it. The ulimit cases then expect exit 2
    // with "File too large" rather than a death by the signal.
    run.fileSizeSignal = true;
    // This makes the renderer use named partial files, which the tests check are gone afterwards.
    if (c.namedPartial) run.environment.emplace_back("SHEERSTONE_PARTIAL_FILES", "named");
    const CliResult r = sheerstone::test::runCli(run);

    ASSERT_NE(r.exitCode, -2) << "the render ended before the signal";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (*c.message != '\0') EXPECT_NE(r.firstErrLine().find(c.message), std::string::npos) << r.err;
    std::vector<std::string> left;
    // The listing is recursive, so anything left inside tmp also breaks the expected three names.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"long.wav", "out.wav", "tmp"}));
    // Exit 0 comes only from the SIGPIPE cases. There the render must go on to the full 60 s.
    if (c.exitCode == 0)
        EXPECT_EQ(framesIn(folder / "out.wav"), kLongFrames);
    else
        EXPECT_EQ(readFile(folder / "out.wav"), kPrecious);
    fs::remove_all(folder);
}

constexpr long long kKiB = 1024;
// 6 × 2,880,000 is 17,280,000 bytes. Half is 8,640,000 and three quarters is 12,960,000, the byte
// counts the SIGKILL cases wait for.
constexpr long long kOutputBytes = 6LL * kLongFrames;  // 24-bit stereo

// An afterBytes of 0 sends the signal as soon as any byte is written. 256 + n means the process
// ended by the signal itself. 128 + n means it exited after handling the signal. The ulimit cases
// send no signal and cap the file at 1,024,000 bytes, far below the full output.
INSTANTIATE_TEST_SUITE_P(
    Signals, RenderDeath,
    ::testing::Values(DeathCase{"sigkill_after_the_header", SIGKILL, 0, false, 256 + SIGKILL},
                      DeathCase{"sigkill_early", SIGKILL, 64 * kKiB, false, 256 + SIGKILL},
                      DeathCase{"sigkill_midway", SIGKILL, kOutputBytes / 2, false, 256 + SIGKILL},
                      DeathCase{"sigkill_late", SIGKILL, kOutputBytes * 3 / 4, false, 256 + SIGKILL},
                      DeathCase{"sigquit", SIGQUIT, 64 * kKiB, false, 128 + SIGQUIT},
                      DeathCase{"sigalrm", SIGALRM, 64 * kKiB, false, 128 + SIGALRM},
                      DeathCase{"sigusr1", SIGUSR1, 64 * kKiB, false, 128 + SIGUSR1},
                      DeathCase{"sigquit_named", SIGQUIT, 64 * kKiB, true, 128 + SIGQUIT},
                      DeathCase{"sigalrm_named", SIGALRM, 64 * kKiB, true, 128 + SIGALRM},
                      DeathCase{"sigusr1_named", SIGUSR1, 64 * kKiB, true, 128 + SIGUSR1},
                      DeathCase{"sigusr2_named", SIGUSR2, 64 * kKiB, true, 128 + SIGUSR2},
                      DeathCase{"sigterm_named", SIGTERM, 64 * kKiB, true, 128 + SIGTERM},
                      DeathCase{"sigvtalrm_named", SIGVTALRM, 64 * kKiB, true, 128 + SIGVTALRM},
                      DeathCase{"sigrtmin_named", SIGRTMIN, 64 * kKiB, true, 128 + SIGRTMIN},
                      DeathCase{"sigsegv_sent_named", SIGSEGV, 64 * kKiB, true, 256 + SIGSEGV},
                      DeathCase{"sigabrt_named", SIGABRT, 64 * kKiB, true, 256 + SIGABRT},
                      DeathCase{"sigpipe_is_ignored", SIGPIPE, 64 * kKiB, false, 0},
                      DeathCase{"sigpipe_is_ignored_named", SIGPIPE, 64 * kKiB, true, 0},
                      DeathCase{"ulimit_f", 0, 0, false, 2, 1000 * kKiB, "cannot write 'out.wav': File too large"},
                      DeathCase{"ulimit_f_named", 0, 0, true, 2, 1000 * kKiB,
                                "cannot write 'out.wav': File too large"}),
    [](const ::testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.name); });

// Any name the file system takes is a name OUT may have, however little room it leaves
// for a partial file's name: 255 bytes, or 80 CJK characters.
TEST(FileNames, TheLongestNamesTheFolderTakesAreWrittenAndReplaced) {
    std::string pattern = (fs::temp_directory_path() / "sheerstone-names-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    writeBytes(folder / "in.wav", wav16(kFrames));
    std::string cjk;
    // Each character is 3 bytes, so 80 of them make 240 bytes, or 244 with ".wav".
    for (int i = 0; i < 80; ++i) cjk += "\xE9\x9F\xB3";  // U+97F3
    // Both plain names are exactly 255 bytes: 251 + 4 and 250 + 5.
    const std::string names[] = {std::string(251, 'a') + ".wav", cjk + ".wav", std::string(250, 'b') + ".flac"};
    for (const bool named : {false, true})
        for (const std::string& name : names) {
            SCOPED_TRACE((named ? "named partial, " : "") + std::to_string(name.size()) + " bytes");
            CliRun run{{"render", "in.wav", name}, folder};
            if (named) run.environment.emplace_back("SHEERSTONE_PARTIAL_FILES", "named");
            // The second pass replaces the first pass's OUT under the same long name.
            for (const bool replacing : {false, true}) {
                const CliResult r = sheerstone::test::runCli(run);
                EXPECT_EQ(r.exitCode, 0) << (replacing ? "replacing: " : "") << r.err;
                EXPECT_EQ(framesIn(folder / name), kFrames);
            }
            fs::remove(folder / name);
            // Once OUT is removed only in.wav may remain, so no partial file outlived either run.
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        }
    // 252 + 4 is 256 bytes, one past what the folder takes, and must be refused.
    const CliResult tooLong = sheerstone::test::runCli({{"render", "in.wav", std::string(252, 'c') + ".wav"}, folder});
    EXPECT_EQ(tooLong.exitCode, 2);
    EXPECT_NE(tooLong.firstErrLine().find("File name too long"), std::string::npos) << tooLong.err;
    fs::remove_all(folder);
}

// Standard descriptors closed at start-up, or a reader of standard output that has gone:
// never a hang, never a silent success, never a death by SIGPIPE.
TEST(FileStreams, ClosedStandardDescriptorsAreRefusedNotReadOrWritten) {
    enum Stream { In, Out, ReaderGone };
    const struct {
        std::vector<std::string> arguments;
        Stream stream;
        int exitCode;
        const char* message;  // in stderr's first line; "" for none
        bool outWritten;
    } cases[] = {
        {{"measure", "-"}, In, 2, "standard input is closed", false},
        {{"render", "-", "out.wav"}, In, 2, "standard input is closed", false},
        {{"learn", "-"}, In, 2, "standard input is closed", false},
        {{"render", "in.wav", "out.wav"}, In, 0, "", true},
        {{"render", "in.wav", "-"}, Out, 2, "standard output is closed", false},
        {{"render", "in.wav", "out.wav"},
         Out,
         2,
         "cannot write to standard output: it is closed ('out.wav' is written and complete)",
         true},
        {{"measure", "in.wav"}, Out, 2, "cannot write to standard output: it is closed", false},
        {{"info"}, Out, 2, "cannot write to standard output: it is closed", false},
        {{"render", "in.wav", "out.wav"},
         ReaderGone,
         2,
         "cannot write to standard output: Broken pipe ('out.wav' is written and complete)",
         true},
        {{"params"}, ReaderGone, 2, "cannot write to standard output: Broken pipe", false},
        {{"render", "in.wav", "-"}, ReaderGone, 2, "cannot write to standard output: Broken pipe", false},
    };
    std::string pattern = (fs::temp_directory_path() / "sheerstone-closed-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    writeBytes(folder / "in.wav", wav16(kFrames));
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        // The trace shows the run in shell notation.
        shown += c.stream == In ? "<&-" : c.stream == Out ? ">&-" : "| (closed)";
        SCOPED_TRACE(shown);
        // OUT is removed before each case, so framesIn returning -1 means this run wrote no OUT.
        fs::remove(folder / "out.wav");
        CliRun run{c.arguments, folder};
        run.closeStandardInput = c.stream == In;
        run.closeStandardOutput = c.stream == Out;
        run.standardOutputReaderGone = c.stream == ReaderGone;
        run.timeoutSeconds = 60;
        const CliResult r = sheerstone::test::runCli(run);
        // runCli returns -3 when it had to kill a child that outlived its timeout.
        ASSERT_NE(r.exitCode, -3) << "hung";
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (*c.message == '\0')
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.firstErrLine().find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(framesIn(folder / "out.wav"), c.outWritten ? kFrames : -1);
    }
    fs::remove_all(folder);
}

// Whether OUT may be written is the system's answer for the user running the render:
// root may write another user's writable file (no "read-only" file to it), and it keeps
// its owner and mode; a user who may not write root's file is told so, and --force
// replaces it.
TEST(FileOwners, WhoMayWriteOutIsAskedOfTheSystem) {
    // chown to two different owners needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files as two users";
    const struct {
        const char* name;
        bool unprivileged;  // run as nobody; OUT belongs to root, else OUT belongs to nobody
        bool force;
        int exitCode;
        const char* message;
    } cases[] = {
        {"root over nobody's file", false, false, 0, ""},
        {"nobody over root's file", true, false, 2,
         "'open/out.wav' is not writable for you (owner 0, mode 0644); add --force"},
        {"nobody over root's file, forced", true, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pattern = (fs::temp_directory_path() / "sheerstone-owner-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        const fs::path folder = pattern;
        // With 0755 the unprivileged user can pass through the test folder. The inner "open"
        // folder is 0777, so anyone may create and rename entries in it.
        fs::permissions(folder, static_cast<fs::perms>(0755));
        fs::create_directory(folder / "open");
        fs::permissions(folder / "open", fs::perms::all);
        writeBytes(folder / "in.wav", wav16(kFrames));
        const fs::path out = folder / "open/out.wav";
        writeBytes(out, kPrecious);
        // An unprivileged run gets an OUT owned by root. A root run gets one owned by 65534, the
        // same user runCli switches to.
        const uid_t owner = c.unprivileged ? 0 : 65534;
        ASSERT_EQ(chown(out.c_str(), owner, owner), 0);
        fs::permissions(out, static_cast<fs::perms>(0644));
        CliRun run{{"render", "in.wav", "open/out.wav"}, folder};
        if (c.force) run.arguments.push_back("--force");
        run.unprivileged = c.unprivileged;
        const CliResult r = sheerstone::test::runCli(run);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (*c.message != '\0') EXPECT_NE(r.firstErrLine().find(c.message), std::string::npos) << r.err;
        struct stat s {};
        ASSERT_EQ(stat(out.c_str(), &s), 0);
        // In every case, refused or forced, OUT must end with mode 0644.
        EXPECT_EQ(s.st_mode & 07777, 0644u);
        if (c.exitCode == 0) {
            EXPECT_EQ(framesIn(out), kFrames);
            if (!c.unprivileged) EXPECT_EQ(s.st_uid, owner);
        } else {
            EXPECT_EQ(readFile(out), kPrecious);
        }
        fs::remove_all(folder);
    }
}

// Every stream a pipe from ffmpeg or sox brings is read to its end, sample for sample,
// never with a header read as audio.
TEST(FileStreams, StreamsOfUnknownSizeAreReadSampleForSample) {
    std::string pattern = (fs::temp_directory_path() / "sheerstone-streams-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    for (const auto& stream : streams::all()) {
        SCOPED_TRACE(stream.name);
        const fs::path path = folder / stream.name;
        writeBytes(path, stream.bytes());
        try {
            // Exceptions are caught below, so one stream that throws is reported without stopping
            // the rest.
            sheerstone::cli::AudioFileReader reader(path.string());
            ASSERT_EQ(reader.frames(), kFrames);
            ASSERT_EQ(reader.channels(), 2);
            std::vector<float> left(kFrames), right(kFrames);
            float* into[] = {left.data(), right.data()};
            reader.read(into, 0, kFrames);
            int wrong = 0;
            for (int i = 0; i < kFrames; ++i) {
                // Every 16-bit value divided by 2^15 is exact in float, so samples are compared
                // for equality.
                const float expected = static_cast<float>(streams::sampleAt(i)) / 32768.0f;
                // Each frame where either channel differs adds one to the count.
                wrong +=
                    left[static_cast<std::size_t>(i)] != expected || right[static_cast<std::size_t>(i)] != expected;
            }
            EXPECT_EQ(wrong, 0);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    fs::remove_all(folder);
}

// Standard input to standard output: the WAV on stdout holds the whole input, and the
// metrics go to stderr.
TEST(FileStreams, StandardInputToStandardOutputRoundTrip) {
    std::string pattern = (fs::temp_directory_path() / "sheerstone-stream-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    writeBytes(folder / "in.wav", wav16(kFrames));
    // With 16-bit dither, the WAV on stdout is expected to be 16-bit PCM, as checked below.
    CliRun run{{"render", "-", "-", "--param", "dither=16-bit"}, folder};
    run.standardInput = folder / "in.wav";
    run.standardInputThroughPipe = true;
    const CliResult r = sheerstone::test::runCli(run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Stdout's bytes are saved to a file so libsndfile can open them by path.
    writeBytes(folder / "piped.wav", r.out);
    SF_INFO info{};
    SNDFILE* f = sf_open((folder / "piped.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.frames, kFrames);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The metrics must open stderr, since stdout carries the audio.
    EXPECT_EQ(r.err.rfind("{\"integrated_lufs\":", 0), 0u) << r.err;
    fs::remove_all(folder);
}

// Streams of unknown size longer than the 4 GiB a 32-bit size field can state, as sparse
// files (nothing but the header and a few marked frames is ever written): the reader
// counts every frame after the header and reads each one where it lies, across the 4 GiB
// mark and from any position, in any order.
namespace long_streams {

// 5 << 30 is 5,368,709,120 bytes, past what a 32-bit size field can state.
constexpr std::int64_t kFileBytes = std::int64_t{5} << 30;

void putBe32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Tag 1 is integer PCM and 3 is float. The block align and byte rate follow from channels × bits /
// 8. Both size fields get the same placeholder.
std::string wavHeader(int tag, int channels, int bits, std::uint32_t sizeFields) {
    std::string b = wav16(0);
    const auto blockAlign = static_cast<std::uint32_t>(channels * bits / 8);
    put32(b, 20, static_cast<std::uint32_t>(tag) | static_cast<std::uint32_t>(channels) << 16);
    put32(b, 28, static_cast<std::uint32_t>(kRate) * blockAlign);
    put32(b, 32, blockAlign | static_cast<std::uint32_t>(bits) << 16);
    put32(b, 4, sizeFields);
    put32(b, 40, sizeFields);
    return b;
}

// Layout of the 54 bytes: FORM and its size, "AIFF", COMM of 18 bytes with channels at 20–21,
// frames at 22, bits at 26–27 and the 10-byte rate at 28, then SSND with its size at 42 and zero
// offset and block size through byte 53.
std::string aiffHeader(int channels) {
    std::string b(54, '\0');
    std::memcpy(&b[0], "FORM", 4);
    putBe32(b, 4, 0xFFFFFFFFu);
    std::memcpy(&b[8], "AIFFCOMM", 8);
    putBe32(b, 16, 18);
    b[21] = static_cast<char>(channels);
    putBe32(b, 22, 0xFFFFFFFFu);  // frames: unknown
    b[27] = 16;
    const unsigned char rate48k[10] = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
    std::memcpy(&b[28], rate48k, 10);
    std::memcpy(&b[38], "SSND", 4);
    putBe32(b, 42, 0xFFFFFFFFu);
    return b;
}

struct LongStream {
    const char* name;
    std::string header;
    int channels;
    int sampleBytes;
    // The bytes of sample value `v` (a small integer) and what the reader gives for it.
    std::function<std::string(int v)> encode;
    std::function<float(int v)> decoded;
};

// This keeps the low `bytes` bytes in two's complement. For example, -1000 at 2 bytes gives 0x18
// 0xFC.
std::string littleEndian(std::int64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

std::vector<LongStream> longStreams() {
    const auto pcm16 = [](int v) { return littleEndian(v, 2); };
    const auto from16 = [](int v) { return static_cast<float>(v) / 32768.0f; };
    return {
        {"wav16_stereo_sizes_all_ones", wavHeader(1, 2, 16, 0xFFFFFFFFu), 2, 2, pcm16, from16},
        {"wav24_stereo_sizes_zero", wavHeader(1, 2, 24, 0), 2, 3, [](int v) { return littleEndian(v, 3); },
         [](int v) { return static_cast<float>(v) / 8388608.0f; }},
        {"wav_float_mono_sizes_all_ones", wavHeader(3, 1, 32, 0xFFFFFFFFu), 1, 4,
         [](int v) {
             // The values are small integers divided by 4096, a power of two, so the float and its
             // decoded value match exactly.
             const float f = static_cast<float>(v) / 4096.0f;
             std::uint32_t u = 0;
             std::memcpy(&u, &f, 4);
             return littleEndian(u, 4);
         },
         [](int v) { return static_cast<float>(v) / 4096.0f; }},
        {"aiff16_stereo_size_all_ones", aiffHeader(2), 2, 2,
         [](int v) {
             // AIFF samples are big-endian, so the two little-endian bytes are swapped.
             const std::string le = littleEndian(v, 2);
             return std::string{le[1], le[0]};
         },
         from16},
    };
}

TEST(LongStreams, UnknownSizePastFourGiBIsCountedAndReadToTheEnd) {
    std::string pattern = (fs::temp_directory_path() / "sheerstone-long-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    for (const LongStream& c : longStreams()) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "long.wav";
        const int frameBytes = c.channels * c.sampleBytes;
        const std::int64_t dataOffset = static_cast<std::int64_t>(c.header.size());
        // For the 16-bit stereo WAV, (5,368,709,120 - 44) / 4 = 1,342,177,269 frames. Any
        // remainder short of a frame is dropped.
        const std::int64_t frames = (kFileBytes - dataOffset) / frameBytes;
        // Marked frames: the first, those around each GiB of data, the first past the
        // 4 GiB a size field states, and the last.
        std::vector<std::int64_t> marked = {0, 0xFFFFFFFFLL / frameBytes, 0xFFFFFFFFLL / frameBytes + 1, frames - 1};
        for (std::int64_t gib = 1; gib <= 4; ++gib) {
            marked.push_back((gib << 30) / frameBytes - 1);
            marked.push_back((gib << 30) / frameBytes);
        }
        std::sort(marked.begin(), marked.end());
        // Marks can coincide. At 4 bytes a frame, the frame before the 4 GiB mark is
        // 1,073,741,823, which is also 0xFFFFFFFF / 4. Sorting and removing duplicates gives each
        // frame one mark index.
        marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
        // The value comes from the mark's index after sorting: +1000 + 37m on the left and its
        // negative on the right. Mark 3, for example, is ±1111. All values stay small enough for
        // 16 bits and exact floats.
        const auto valueAt = [&](std::size_t mark, int ch) {
            return (ch == 0 ? 1 : -1) * (1000 + 37 * static_cast<int>(mark));
        };
        {
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, c.header.data(), c.header.size(), 0), static_cast<ssize_t>(c.header.size()));
            // The file is extended to 5 GiB as a hole, so only the header and marked samples take
            // room. A file system that refuses this skips the test.
            if (ftruncate(fd, kFileBytes) != 0) {
                close(fd);
                fs::remove_all(folder);
                GTEST_SKIP() << "the temporary folder cannot hold a 5 GiB sparse file";
            }
            for (std::size_t m = 0; m < marked.size(); ++m)
                for (int ch = 0; ch < c.channels; ++ch) {
                    const std::string sample = c.encode(valueAt(m, ch));
                    // Samples are interleaved, so a sample sits at the data offset plus its frame
                    // times frameBytes plus its channel times sampleBytes.
                    ASSERT_EQ(pwrite(fd, sample.data(), sample.size(),
                                     dataOffset + marked[m] * frameBytes + ch * c.sampleBytes),
                              static_cast<ssize_t>(sample.size()));
                }
            close(fd);
        }
        // libsndfile on its own stops at the size field's reach.
        EXPECT_LT(framesIn(path), frames);

        sheerstone::cli::AudioFileReader reader(path.string());
        ASSERT_EQ(reader.frames(), frames);
        ASSERT_EQ(reader.channels(), c.channels);
        // Backwards from the end, so that every read moves the reader somewhere new.
        constexpr int kAround = 8;
        std::vector<std::vector<float>> samples(static_cast<std::size_t>(c.channels), std::vector<float>(2 * kAround));
        std::vector<float*> into;
        for (auto& channel : samples) into.push_back(channel.data());
        // `m-- > 0` walks from the last mark to the first without an unsigned index wrapping.
        for (std::size_t m = marked.size(); m-- > 0;) {
            // The 16-frame window is clamped inside the file. Mark 0 gets start 0, and the last
            // frame gets start frames - 16, so it is at index 15.
            const std::int64_t start = std::clamp<std::int64_t>(marked[m] - kAround, 0, frames - 2 * kAround);
            reader.read(into.data(), start, 2 * kAround);
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(samples[static_cast<std::size_t>(ch)][static_cast<std::size_t>(marked[m] - start)],
                          c.decoded(valueAt(m, ch)))
                    << "frame " << marked[m] << " channel " << ch;
        }
        // And straight through from the last window's end into the start of the file again.
        reader.read(into.data(), frames - 2 * kAround, 2 * kAround);
        // This jumps from the end back to the start. Frame 0, left channel, must then decode as
        // value 1000.
        reader.read(into.data(), 0, 2 * kAround);
        EXPECT_EQ(samples[0][0], c.decoded(valueAt(0, 0)));
        fs::remove(path);
    }
    fs::remove_all(folder);
}

}  // namespace long_streams

}  // namespace

// Outputs that replace their files together: when the rename of one fails (here the
// third of five, whose name a folder took meanwhile), the ones already placed are taken
// back, the old files return, new names go away and no hidden file stays, in both
// ways the outputs are written.
TEST(FileSets, ARenameThatFailsTakesBackTheOutputsPlacedBeforeIt) {
    for (const bool named : {false, true}) {
        // The folder name carries the process id, and any folder left from an earlier run is
        // removed first.
        const fs::path folder = fs::temp_directory_path() / ("sheerstone-set-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // OutputFile runs in this process, so the variable is set here rather than in a child. It
        // is unset at the end of each pass.
        if (named) setenv("SHEERSTONE_PARTIAL_FILES", "named", 1);
        // Outputs 0 and 2 replace old files, 1, 3 and 4 are new.
        writeBytes(folder / "o0", "old 0");
        writeBytes(folder / "o2", "old 2");
        std::vector<std::unique_ptr<sheerstone::cli::OutputFile>> outputs;
        std::vector<sheerstone::cli::OutputFile*> set;
        for (int i = 0; i < 5; ++i) {
            const std::string path = (folder / ("o" + std::to_string(i))).string();
            // Each output gets its bytes through its descriptor and is staged before placeAll is
            // called.
            outputs.push_back(std::make_unique<sheerstone::cli::OutputFile>(path, sheerstone::cli::FileIdentity{},
                                                                            sheerstone::cli::OutputPolicy{}));
            const std::string bytes = "new " + std::to_string(i);
            ASSERT_EQ(write(outputs.back()->descriptor(), bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            outputs.back()->stage();
            set.push_back(outputs.back().get());
        }
        // The third's name becomes a folder with something in it: no rename replaces that.
        fs::remove(folder / "o2");
        fs::create_directories(folder / "o2" / "inside");
        std::string message;
        try {
            sheerstone::cli::OutputFile::placeAll(set);
        } catch (const sheerstone::cli::UsageError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find("cannot replace"), std::string::npos) << message;
        EXPECT_NE(message.find("o2"), std::string::npos) << message;
        // Output 0 was already placed when o2 failed, and its old content must be back.
        EXPECT_EQ(readFile(folder / "o0"), "old 0") << named;
        EXPECT_FALSE(fs::exists(folder / "o1")) << named;
        EXPECT_FALSE(fs::exists(folder / "o3")) << named;
        // The OutputFile objects are destroyed before the folder is listed. Only the old o0 and
        // the o2 folder may remain.
        outputs.clear();
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"o0", "o2"})) << named;
        // Once nothing stands in the way, the whole set is placed.
        fs::remove_all(folder / "o2");
        for (int i = 0; i < 3; ++i) {
            const std::string path = (folder / ("o" + std::to_string(i))).string();
            outputs.push_back(std::make_unique<sheerstone::cli::OutputFile>(path, sheerstone::cli::FileIdentity{},
                                                                            sheerstone::cli::OutputPolicy{}));
            ASSERT_EQ(write(outputs.back()->descriptor(), "new", 3), 3);
            outputs.back()->stage();
        }
        sheerstone::cli::OutputFile::placeAll({outputs[0].get(), outputs[1].get(), outputs[2].get()});
        for (int i = 0; i < 3; ++i) EXPECT_EQ(readFile(folder / ("o" + std::to_string(i))), "new") << i;
        // Exactly the three outputs remain, with nothing hidden beside them.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 3) << named;
        unsetenv("SHEERSTONE_PARTIAL_FILES");
        fs::remove_all(folder);
    }
}
