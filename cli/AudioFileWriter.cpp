/*
 * Encodes rendered float channels into WAV, RF64, AIFF, FLAC or CAF through libsndfile's virtual
 * I/O onto a file descriptor it is handed. formatFor turns an output name and bit depth into a
 * libsndfile format, and checkSize refuses an AIFF too long for its size field. The constructor
 * then opens the encoder, turning WAV into RF64 when the expected frames need it. Each write
 * interleaves and quantises a block, and finish closes the file. The Sink carries position, length
 * and the first errno between the callbacks, so a failed write is reported with the system's own
 * reason.
 */
#include "cli/AudioFileWriter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "cli/UsageError.h"

namespace sheerstone::cli {

namespace {

// The text after the last dot, lowercased, or empty when there is no dot or the dot sits in a
// folder name: "Mix.WAV" gives "wav", "out.d/take" gives "".
std::string lowerExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

using Sink = AudioFileWriter::Sink;

sf_count_t sinkLength(void* user) { return static_cast<Sink*>(user)->length; }

// Seeking past the length is allowed; the length grows only when bytes are written there. A result
// before byte 0 is refused with -1.
sf_count_t sinkSeek(sf_count_t offset, int whence, void* user) {
    auto& s = *static_cast<Sink*>(user);
    const std::int64_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
    if (base + offset < 0) return -1;
    s.position = base + offset;
    return s.position;
}

// libsndfile reads back through this when it revisits its own header. A short count means the end
// of the file or an error.
sf_count_t sinkRead(void* into, sf_count_t count, void* user) {
    auto& s = *static_cast<Sink*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = pread(s.fd, static_cast<char*>(into) + done, static_cast<size_t>(count - done), s.position);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
        s.position += n;
    }
    return done;
}

sf_count_t sinkWrite(const void* from, sf_count_t count, void* user) {
    auto& s = *static_cast<Sink*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n =
            pwrite(s.fd, static_cast<const char*>(from) + done, static_cast<size_t>(count - done), s.position);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only the first error is kept; a write of zero bytes counts as a full disk, so fail
            // and finish always have a reason to give.
            if (s.error == 0) s.error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
        s.position += n;
        // The furthest byte written, so a seek back to rewrite the header never shrinks the
        // length.
        s.length = std::max(s.length, s.position);
    }
    return done;
}

sf_count_t sinkTell(void* user) { return static_cast<Sink*>(user)->position; }

SF_VIRTUAL_IO kSinkIo = {sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell};

// Room for the chunks around the audio data (format, fact, peak) in a WAV or AIFF header.
constexpr double kHeaderAllowance = 65536.0;
// What a 32-bit size field can state.
constexpr double kSizeFieldReach = 4294967295.0;

// 32-bit float and any other subtype count 4 bytes.
int bytesPerSample(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_PCM_16 ? 2 : subtype == SF_FORMAT_PCM_24 ? 3 : 4;
}

// The audio data and the header would pass a 32-bit size field.
bool passesSizeField(std::int64_t frames, int channels, int format) {
    return static_cast<double>(frames) * channels * bytesPerSample(format) + kHeaderAllowance > kSizeFieldReach;
}

// Whole seconds, truncated: 3725.9 s gives "1 h 02 min 05 s".
std::string duration(double seconds) {
    const auto whole = static_cast<long long>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

}  // namespace

// "-" (standard output) is always WAV; any bit depth other than 16 or 24 means 32-bit float.
int AudioFileWriter::formatFor(const std::string& outPath, int bits) {
    const int subtype = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    const std::string ext = outPath == "-" ? "wav" : lowerExtension(outPath);
    int container = 0;
    if (ext == "wav" || ext == "wave")
        container = SF_FORMAT_WAV;
    else if (ext == "rf64")
        container = SF_FORMAT_RF64;
    else if (ext == "aif" || ext == "aiff" || ext == "aifc")
        container = SF_FORMAT_AIFF;
    else if (ext == "flac")
        container = SF_FORMAT_FLAC;
    else if (ext == "caf")
        container = SF_FORMAT_CAF;
    else
        throw UsageError("cannot write '" + outPath + "': use a .wav, .rf64, .aiff, .flac or .caf name");
    if (container == SF_FORMAT_FLAC && bits == 32)
        throw UsageError("'" + outPath + "' cannot hold 32-bit float samples; use a .wav, .aiff or .caf name");
    // A stereo 48 kHz probe asks libsndfile whether the container takes the subtype at all, before
    // any output is opened.
    SF_INFO probe{};
    probe.samplerate = 48000;
    probe.channels = 2;
    probe.format = container | subtype;
    if (sf_format_check(&probe) == 0)
        throw UsageError("'" + outPath + "' cannot hold " + std::to_string(bits) + "-bit samples; use a .wav name");
    return container | subtype;
}

void AudioFileWriter::checkSize(const std::string& outPath, int format, double sampleRate, int channels,
                                std::int64_t frames) {
    // Only AIFF is refused here; WAV turns into RF64 in the constructor, and other containers pass
    // unchecked.
    if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF || !passesSizeField(frames, channels, format)) return;
    const int bits = bytesPerSample(format) * 8;
    // The longest duration that fits: stereo 24-bit is 6 bytes a frame, (4294967295 − 65536) / 6
    // floors to 715816959 frames, which at 48000 Hz is 14912.85 s, shown as "4 h 08 min 32 s".
    const double longest =
        std::floor((kSizeFieldReach - kHeaderAllowance) / (channels * bytesPerSample(format))) / sampleRate;
    throw UsageError("'" + outPath + "' would hold " + duration(static_cast<double>(frames) / sampleRate) +
                     ", more than the 4 GiB an AIFF can state (" + duration(longest) + " of " + std::to_string(bits) +
                     "-bit " + (channels == 1 ? "mono" : "stereo") +
                     " at this rate); write a .wav (RF64 past 4 GiB), .rf64 or .caf");
}

AudioFileWriter::AudioFileWriter(int fd, int format, double sampleRate, int channels, std::int64_t expectedFrames,
                                 const std::string& failure)
    : bits((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16   ? 16
           : (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 24
                                                              : 32),
      channelCount(channels),
      failure(failure) {
    SF_INFO info{};
    // SF_INFO holds the rate as an int, so it is rounded to whole hertz.
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = channels;
    // A WAV header describes at most 4 GiB; a longer render becomes RF64, the WAV
    // that broadcast and DAW tools read beyond that size. Plain WAV otherwise, for
    // every reader's sake.
    const bool wav = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    info.format = wav && passesSizeField(expectedFrames, channels, format)
                      ? (format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64
                      : format;
    sink.fd = fd;
    // The sink's address is kept by libsndfile until sf_close, so `sink` must stay where it is for
    // the writer's lifetime.
    file = sf_open_virtual(&kSinkIo, SFM_WRITE, &info, &sink);
    if (file == nullptr) throw UsageError(failure + ": " + sf_strerror(nullptr));
    // The PEAK chunk carries the time of writing: the same render would never give the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

AudioFileWriter::~AudioFileWriter() {
    if (file != nullptr) sf_close(file);
}

void AudioFileWriter::fail(const char* what) const {
    if (sink.error != 0) throw UsageError(failure + ": " + std::strerror(sink.error));
    throw UsageError(failure + ": " + what + " (" + sf_strerror(file) + ")");
}

// Scales to full scale for the bit depth, rounds with the current rounding mode and clamps to
// [−scale, scale − 1]: 1.0 at 16 bits gives 32768, clamped to 32767. NaN and infinity become 0,
// silence.
std::int32_t AudioFileWriter::codeOf(float value, int bits) noexcept {
    const double scale = bits == 16 ? 32768.0 : 8388608.0;
    if (!std::isfinite(value)) return 0;
    const double code = std::nearbyint(static_cast<double>(value) * scale);
    return static_cast<std::int32_t>(std::clamp(code, -scale, scale - 1.0));
}

void AudioFileWriter::write(const float* const* channels, int count) {
    if (count <= 0) return;
    const auto samples = static_cast<std::size_t>(count) * static_cast<std::size_t>(channelCount);
    sf_count_t written = 0;
    if (bits == 32) {
        floats.resize(samples);
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < channelCount; ++ch)
                floats[static_cast<std::size_t>(i * channelCount + ch)] = channels[ch][i];
        written = sf_writef_float(file, floats.data(), count);
    } else if (bits == 16) {
        shorts.resize(samples);
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < channelCount; ++ch)
                shorts[static_cast<std::size_t>(i * channelCount + ch)] =
                    static_cast<short>(codeOf(channels[ch][i], 16));
        written = sf_writef_short(file, shorts.data(), count);
    } else {
        // libsndfile takes 24-bit codes in the top bits of an int and drops the low byte.
        ints.resize(samples);
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < channelCount; ++ch)
                ints[static_cast<std::size_t>(i * channelCount + ch)] =
                    static_cast<int>(static_cast<std::uint32_t>(codeOf(channels[ch][i], 24)) << 8);
        written = sf_writef_int(file, ints.data(), count);
    }
    // fail names the sink's errno when there is one, else libsndfile's message.
    if (written != count) fail("disk full or write error");
}

void AudioFileWriter::finish() {
    // libsndfile's error state stays set after a failed write, so it is checked before closing.
    if (sf_error(file) != SF_ERR_NO_ERROR) fail("write error");
    SNDFILE* closing = file;
    // Cleared before closing, so the destructor never closes the file a second time when a throw
    // follows.
    file = nullptr;
    const int closed = sf_close(closing);
    // sf_close writes the header's final sizes through the sink, so a disk error can first appear
    // here and is checked after the close.
    if (sink.error != 0) throw UsageError(failure + ": " + std::strerror(sink.error));
    if (closed != 0) throw UsageError(failure + ": " + sf_strerror(nullptr));
}

}  // namespace sheerstone::cli
