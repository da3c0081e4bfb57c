#pragma once
// The renderer's input: any file libsndfile reads, recognised by its content, or a
// stream on standard input. Opening checks everything a render relies on, so that a
// file is either read in full or refused before any output exists: a header that
// promises more audio than the file holds is refused with both figures, while a
// stream written without knowing its length (size fields 0xFFFFFFFF or 0, a pipe) is
// read to its real end.

#include <sndfile.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/OutputFile.h"

namespace sheerstone::cli {

class AudioFileReader {
public:
    static constexpr double kMinRate = 8000.0;
    static constexpr double kMaxRate = 768000.0;

    // `path` "-" reads standard input. A stream (standard input, a pipe, a device) is
    // first copied to an unnamed temporary file, so that it can be read more than once
    // and its length is known. Throws UsageError with the reason when it cannot be used.
    explicit AudioFileReader(const std::string& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    double sampleRate() const noexcept { return rate; }
    int channels() const noexcept { return channelCount; }
    std::int64_t frames() const noexcept { return frameCount; }
    const FileIdentity& identity() const noexcept { return fileIdentity; }

    // `count` frames from frame `start` into one array per channel. Throws when the
    // file no longer holds them (it changed while being read).
    void read(float* const* into, std::int64_t start, int count);

    // What libsndfile reads through: the file's bytes, with a stream's zero size
    // fields read as "unknown" so that libsndfile reads such a file to its end.
    // libsndfile stops a WAV or AIFF of unknown size at the 4 GiB its 32-bit size field
    // can state; such a file is read through windows onto its audio data instead: the
    // header as it is, then the data from `shift` bytes further on, up to `reported`.
    struct Bytes {
        int fd = -1;
        std::int64_t size = 0;      // what the file holds
        std::int64_t reported = 0;  // what libsndfile is told it holds
        std::int64_t position = 0;
        std::vector<std::pair<std::int64_t, unsigned char>> patch;           // byte overrides
        std::int64_t dataOffset = std::numeric_limits<std::int64_t>::max();  // where `shift` starts to apply
        std::int64_t shift = 0;
        std::int64_t base = 0;  // where in the file what libsndfile sees starts (`size` counts from here)
    };

private:
    void openAndCheck(const std::string& path);
    [[noreturn]] void refuseRate(std::int64_t hz) const;
    void readThroughWindows(std::int64_t dataOffset, int frameBytes, std::int64_t framesHeld);
    void openWindowAt(std::int64_t frame);
    void release() noexcept;
    SNDFILE* open(std::int64_t reportedSize, SF_INFO& info);
    std::int64_t countFrames();

    std::string shown;  // the name in messages
    Bytes bytes;
    SNDFILE* file = nullptr;
    double rate = 0.0;
    int channelCount = 0;
    std::int64_t frameCount = 0;
    std::int64_t position = 0;  // the frame libsndfile reads next
    // The frames libsndfile sees: the whole file, or one window of a long file of unknown size.
    std::int64_t windowFirst = 0;
    std::int64_t windowFrames = std::numeric_limits<std::int64_t>::max();
    int windowFrameBytes = 0;  // 0: the whole file in one
    FileIdentity fileIdentity;
    std::vector<float> interleaved;
};

}  // namespace sheerstone::cli
