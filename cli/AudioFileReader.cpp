#include "cli/AudioFileReader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "cli/StandardStreams.h"
#include "cli/StreamHeader.h"
#include "cli/UsageError.h"

namespace sheerstone::cli {

namespace {

constexpr std::size_t kHeaderBytes = 1 << 16;
constexpr int kCountBlock = 8192;
// What a 32-bit size field can state, and the largest audio data libsndfile reads from a
// WAV or AIFF whose size is unknown.
constexpr std::int64_t kSizeFieldReach = 0xFFFFFFFFLL;
// The audio data libsndfile is shown at once of a file beyond that reach.
constexpr std::int64_t kWindowBytes = std::int64_t{1} << 30;
constexpr const char* kReadable = "WAV, RF64, W64, AIFF, CAF, AU, FLAC, Ogg Vorbis, Opus or MP3";

using Bytes = AudioFileReader::Bytes;

sf_count_t bytesLength(void* user) { return static_cast<Bytes*>(user)->reported; }

sf_count_t bytesSeek(sf_count_t offset, int whence, void* user) {
    auto& b = *static_cast<Bytes*>(user);
    const std::int64_t base = whence == SEEK_CUR ? b.position : whence == SEEK_END ? b.reported : 0;
    if (offset > std::numeric_limits<std::int64_t>::max() - base || base + offset < 0) return -1;
    b.position = base + offset;
    return b.position;
}

sf_count_t bytesRead(void* into, sf_count_t count, void* user) {
    auto& b = *static_cast<Bytes*>(user);
    auto* out = static_cast<unsigned char*>(into);
    // The end as libsndfile sees it: the file's bytes less a window's shift, and no
    // further than it is told.
    const std::int64_t end = std::min(b.reported, b.size - b.shift);
    sf_count_t done = 0;
    while (done < count && b.position < end) {
        std::int64_t want = std::min<std::int64_t>(count - done, end - b.position);
        // A read stops where the data starts, so that the header is never shifted.
        if (b.position < b.dataOffset) want = std::min(want, b.dataOffset - b.position);
        const std::int64_t from = b.position < b.dataOffset ? b.position : b.position + b.shift;
        const ssize_t n = pread(b.fd, out + done, static_cast<std::size_t>(want), b.base + from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (const auto& [offset, value] : b.patch)
            if (offset >= b.position && offset < b.position + n) out[done + (offset - b.position)] = value;
        done += n;
        b.position += n;
    }
    return done;
}

sf_count_t bytesWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t bytesTell(void* user) { return static_cast<Bytes*>(user)->position; }

SF_VIRTUAL_IO kBytesIo = {bytesLength, bytesSeek, bytesRead, bytesWrite, bytesTell};

// Sample formats stored one fixed-size value per sample, whose frame count follows from
// the data size; the others (FLAC, Vorbis, Opus, MPEG, ADPCM) are counted by decoding.
bool plainSamples(int format) {
    // FLAC reports the sample format it decodes to, yet its frames are compressed.
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG) return false;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return true;
        default: return false;
    }
}

// Containers whose header states the size of the audio data, which libsndfile reports
// as it stands when told the file is endless. (Wave64 it does not: it derives the size
// from the file's length.)
bool statesItsDataSize(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
        case SF_FORMAT_AU: return true;
        default: return false;
    }
}

int bytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 1;
    }
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Copies a stream into an unnamed temporary file and returns it, read from the start.
int spool(int from, const std::string& shown) {
    const int to = createUnnamedFile(temporaryFolder());
    if (to < 0) throw UsageError("cannot buffer " + shown + " in " + temporaryFolder() + ": " + std::strerror(errno));
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t n = read(from, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(to);
            throw UsageError("cannot read " + shown + ": " + std::strerror(error));
        }
        if (n == 0) break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = write(to, chunk.data() + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const int error = w < 0 ? errno : ENOSPC;
                close(to);
                throw UsageError("cannot buffer " + shown + " in " + temporaryFolder() + ": " + std::strerror(error));
            }
            written += w;
        }
    }
    return to;
}

std::string seconds(std::int64_t frames, double rate) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
    return text;
}

}  // namespace

AudioFileReader::AudioFileReader(const std::string& path) : shown(path == "-" ? "standard input" : quoted(path)) {
    // A refusal must not leave the file open: the destructor does not run for a constructor that throws.
    try {
        openAndCheck(path);
    } catch (...) {
        release();
        throw;
    }
}

void AudioFileReader::release() noexcept {
    if (file != nullptr) sf_close(file);
    file = nullptr;
    if (bytes.fd >= 0) close(bytes.fd);
    bytes.fd = -1;
}

void AudioFileReader::openAndCheck(const std::string& path) {
    bool stream = false;  // a pipe or another stream, buffered first
    if (path == "-") {
        if (standard_streams::wasClosed(STDIN_FILENO)) throw UsageError("standard input is closed; pipe audio into it");
        if (isatty(STDIN_FILENO)) throw UsageError("standard input is a terminal; pipe audio into it");
        struct stat s {};
        if (fstat(STDIN_FILENO, &s) == 0 && S_ISREG(s.st_mode)) {
            // Redirected from a file: read it where it is.
            fileIdentity = {true, s.st_dev, s.st_ino};
            bytes.fd = dup(STDIN_FILENO);
            if (bytes.fd < 0) throw UsageError("cannot read " + shown + ": " + std::strerror(errno));
        } else {
            bytes.fd = spool(STDIN_FILENO, shown);
            stream = true;
        }
    } else {
        struct stat s {};
        if (stat(path.c_str(), &s) != 0) {
            if (errno == ENOENT) throw UsageError("no such file " + shown);
            if (errno == EACCES) throw UsageError("permission denied: cannot reach " + shown);
            throw UsageError("cannot read " + shown + ": " + std::strerror(errno));
        }
        if (S_ISDIR(s.st_mode)) throw UsageError(shown + " is a folder, not an audio file");
        // A device would never end (/dev/zero) or never start (a terminal).
        if (!S_ISREG(s.st_mode) && !S_ISFIFO(s.st_mode) && !S_ISSOCK(s.st_mode))
            throw UsageError(shown + " is not a file or a pipe");
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES) throw UsageError("permission denied: cannot read " + shown);
            throw UsageError("cannot read " + shown + ": " + std::strerror(errno));
        }
        if (S_ISREG(s.st_mode)) {
            fileIdentity = {true, s.st_dev, s.st_ino};
            bytes.fd = fd;
        } else {
            // A pipe (process substitution, /dev/stdin): a stream.
            stream = true;
            try {
                bytes.fd = spool(fd, shown);
            } catch (...) {
                close(fd);
                throw;
            }
            close(fd);
        }
    }

    struct stat s {};
    if (fstat(bytes.fd, &s) != 0) throw UsageError("cannot read " + shown + ": " + std::strerror(errno));
    bytes.size = s.st_size;
    if (bytes.size == 0)
        throw UsageError(shown + " is empty (0 bytes)" +
                         (stream ? "; the program writing into it may have failed" : ""));

    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::int64_t>(bytes.size, kHeaderBytes)));
    const ssize_t got = pread(bytes.fd, head.data(), head.size(), 0);
    if (got < 0) throw UsageError("cannot read " + shown + ": " + std::strerror(errno));
    std::vector<unsigned char> tail(head.size());
    const ssize_t gotTail =
        pread(bytes.fd, tail.data(), tail.size(), bytes.size - static_cast<std::int64_t>(tail.size()));
    if (gotTail < 0) throw UsageError("cannot read " + shown + ": " + std::strerror(errno));
    const StreamHeader header = StreamHeader::scan(head.data(), static_cast<std::size_t>(got), bytes.size, tail.data(),
                                                   static_cast<std::size_t>(gotTail));
    bytes.patch = header.patch;
    // A stream that repeats its header is read from its last header before the audio to
    // the one after it.
    bytes.base = header.viewStart;
    bytes.size = (header.viewEnd >= 0 ? header.viewEnd : bytes.size) - header.viewStart;

    SF_INFO info{};
    file = open(bytes.size, info);
    if (file == nullptr) {
        // What the header states says more than libsndfile's own words for it.
        const std::string reason = sf_strerror(nullptr);
        if (sf_error(nullptr) == SF_ERR_MALFORMED_FILE)
            throw UsageError(shown + " is damaged or cut short (" + reason + ")");
        if (header.statedRate >= 0 && (header.statedRate < kMinRate || header.statedRate > kMaxRate))
            refuseRate(header.statedRate);
        if (header.statedChannels == 0) throw UsageError(shown + " is damaged: its header states 0 channels");
        if (header.otherEncoding)
            throw UsageError(shown + " has a sample format or encoding sheerstone cannot read (" + reason + ")");
        if (header.audioContainer) throw UsageError(shown + " is damaged: its header cannot be read (" + reason + ")");
        // From a pipe, what the sending program should be asked for.
        throw UsageError(shown + " is not audio in a format sheerstone reads (" + kReadable + ")" +
                         (header.audioContainer || !stream ? "" : "; from ffmpeg use -f wav, from sox -t wav"));
    }
    if (info.channels < 1 || info.channels > 2)
        throw UsageError(shown + " has " + std::to_string(info.channels) +
                         " channels; mono and stereo files are supported");
    if (info.samplerate < kMinRate || info.samplerate > kMaxRate) refuseRate(info.samplerate);
    rate = info.samplerate;
    channelCount = info.channels;

    // What the header promises, and what the file really holds.
    std::int64_t present = info.frames;
    std::int64_t promised = present;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (plainSamples(info.format) && header.statedDataBytes >= 0) {
        promised = std::max(promised, header.statedDataBytes / (bytesPerSample(info.format) * info.channels));
    } else if (plainSamples(info.format)) {
        // libsndfile cuts the frame count to the bytes present; told the file is endless,
        // it gives the count the header states.
        if (!header.sizeUnknown && statesItsDataSize(info.format)) {
            Bytes endless = bytes;
            endless.reported = std::numeric_limits<std::int64_t>::max() / 2;
            endless.position = 0;
            SF_INFO promise{};
            if (SNDFILE* f = sf_open_virtual(&kBytesIo, SFM_READ, &promise, &endless)) {
                promised = std::max(promised, static_cast<std::int64_t>(promise.frames));
                sf_close(f);
            }
        }
    } else {
        present = countFrames();
        const bool stated = !header.sizeUnknown && info.frames > 0 && info.frames < SF_COUNT_MAX &&
                            subtype != SF_FORMAT_MPEG_LAYER_I && subtype != SF_FORMAT_MPEG_LAYER_II &&
                            subtype != SF_FORMAT_MPEG_LAYER_III;
        promised = stated ? info.frames : present;
    }
    // libsndfile stops such a file at the 4 GiB its size field can state and reports that
    // as all there is; the frames are counted from the file's length instead.
    if (plainSamples(info.format) && header.sizeUnknown && header.unknownSizeDataOffset > 0 &&
        bytes.size - header.unknownSizeDataOffset > kSizeFieldReach) {
        const int frameBytes = bytesPerSample(info.format) * info.channels;
        const std::int64_t held = (bytes.size - header.unknownSizeDataOffset) / frameBytes;
        if (held > present) {
            readThroughWindows(header.unknownSizeDataOffset, frameBytes, held);
            present = promised = held;
        }
    }
    if (promised > present)
        throw UsageError(shown + " is cut short: its header promises " + std::to_string(promised) + " frames (" +
                         seconds(promised, rate) + "), the file holds " + std::to_string(present) + " (" +
                         seconds(present, rate) + ")");
    if (present <= 0) throw UsageError(shown + " holds no audio (0 frames)");
    frameCount = present;
    interleaved.resize(static_cast<std::size_t>(kCountBlock) * static_cast<std::size_t>(channelCount));
}

AudioFileReader::~AudioFileReader() { release(); }

void AudioFileReader::refuseRate(std::int64_t hz) const {
    throw UsageError(shown + " has a sample rate of " + std::to_string(hz) +
                     " Hz, outside the supported range (8000 to 768000 Hz)");
}

SNDFILE* AudioFileReader::open(std::int64_t reportedSize, SF_INFO& info) {
    bytes.reported = reportedSize;
    bytes.position = 0;
    info = SF_INFO{};
    return sf_open_virtual(&kBytesIo, SFM_READ, &info, &bytes);
}

// Decodes the whole file once; a damaged or cut stream ends where decoding fails.
std::int64_t AudioFileReader::countFrames() {
    std::vector<float> block(static_cast<std::size_t>(kCountBlock) * static_cast<std::size_t>(channelCount));
    std::int64_t total = 0;
    for (;;) {
        const sf_count_t n = sf_readf_float(file, block.data(), kCountBlock);
        if (n <= 0) break;
        total += n;
        if (n < kCountBlock) break;
    }
    // Start again from a fresh decoder rather than trust every format's seek.
    sf_close(file);
    SF_INFO info{};
    file = open(bytes.size, info);
    if (file == nullptr) throw UsageError("cannot read " + shown + " again: " + sf_strerror(nullptr));
    position = 0;
    return total;
}

void AudioFileReader::readThroughWindows(std::int64_t dataOffset, int frameBytes, std::int64_t framesHeld) {
    bytes.dataOffset = dataOffset;
    windowFrameBytes = frameBytes;
    windowFrames = kWindowBytes / frameBytes;
    frameCount = framesHeld;
    openWindowAt(0);
}

// libsndfile decodes every window as a file of its own, so a long file's samples come
// out exactly as a short one's would.
void AudioFileReader::openWindowAt(std::int64_t frame) {
    const std::int64_t first = frame / windowFrames * windowFrames;
    const std::int64_t length = std::min(windowFrames, frameCount - first);
    if (file != nullptr) sf_close(file);
    bytes.shift = first * windowFrameBytes;
    SF_INFO info{};
    file = open(bytes.dataOffset + length * windowFrameBytes, info);
    const std::int64_t seen = file != nullptr ? static_cast<std::int64_t>(info.frames) : -1;
    if (seen != length)
        throw UsageError(shown + " holds " + std::to_string(frameCount) + " frames (" + seconds(frameCount, rate) +
                         "), more than the 4 GiB its size field can state, and libsndfile reads only part of them (" +
                         std::to_string(std::max<std::int64_t>(seen, 0)) + " of " + std::to_string(length) +
                         " from frame " + std::to_string(first) + ")");
    windowFirst = first;
    position = first;
}

void AudioFileReader::read(float* const* into, std::int64_t start, int count) {
    if (count <= 0) return;
    const std::size_t need = static_cast<std::size_t>(count) * static_cast<std::size_t>(channelCount);
    if (interleaved.size() < need) interleaved.resize(need);
    for (int done = 0; done < count;) {
        const std::int64_t at = start + done;
        if (at < windowFirst || at - windowFirst >= windowFrames) openWindowAt(at);
        if (at != position) {
            if (sf_seek(file, at - windowFirst, SEEK_SET) != at - windowFirst)
                throw UsageError("cannot seek in " + shown + " to frame " + std::to_string(at));
            position = at;
        }
        const int n = static_cast<int>(std::min<std::int64_t>(count - done, windowFirst + windowFrames - at));
        const sf_count_t got = sf_readf_float(
            file, interleaved.data() + static_cast<std::size_t>(done) * static_cast<std::size_t>(channelCount), n);
        if (got != n)
            throw UsageError(shown + " ended at frame " + std::to_string(position + std::max<sf_count_t>(got, 0)) +
                             ", before the " + std::to_string(frameCount) + " frames it held when opened");
        position += got;
        done += n;
    }
    for (int ch = 0; ch < channelCount; ++ch)
        for (int i = 0; i < count; ++i) into[ch][i] = interleaved[static_cast<std::size_t>(i * channelCount + ch)];
}

}  // namespace sheerstone::cli
