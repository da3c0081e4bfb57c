#pragma once
// A look at the first and last bytes of an audio file, before libsndfile opens it:
// which container it claims to be, and whether its writer left the size fields unknown
// (0xFFFFFFFF or -1, as ffmpeg writes them to a pipe, 0, or the large placeholders sox
// writes), in which case the audio runs to the end of the file whatever the header
// says. libsndfile itself, writing CAF or Wave64 to a pipe (as sox does), writes the
// header once more before the audio and once after it; such a stream is read from its
// last header before the audio to the header after it.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sheerstone::cli {

struct StreamHeader {
    bool audioContainer = false;  // starts like a container or stream libsndfile knows
    bool sizeUnknown = false;
    // The audio data's size in bytes as the header states it, where libsndfile itself
    // derives it from the file's length instead (Wave64); -1 otherwise.
    std::int64_t statedDataBytes = -1;
    // Where the audio data of a WAV or AIFF of unknown size starts, so that the reader
    // can count its frames from the file's length; -1 otherwise.
    std::int64_t unknownSizeDataOffset = -1;
    // What a WAV's fmt chunk or an AIFF's COMM chunk states, for a clear refusal when
    // libsndfile cannot open the file; -1 when not found.
    std::int64_t statedRate = -1;
    int statedChannels = -1;
    // The encoding it names is one libsndfile reads (PCM, float, A-law, µ-law); false
    // when it names another, or none was found.
    bool readableEncoding = false;
    bool otherEncoding = false;
    // The part of the file that holds the stream (see above): where its last header
    // before the audio starts, and where the one after the audio starts (-1: the end).
    std::int64_t viewStart = 0;
    std::int64_t viewEnd = -1;
    // Bytes to read differently so that libsndfile, which stops at a zero data size,
    // reads to the end instead: offset (from viewStart) and value.
    std::vector<std::pair<std::int64_t, unsigned char>> patch;

    // `data` holds the file's first `size` bytes, `tail` its last `tailSize` bytes.
    static StreamHeader scan(const unsigned char* data, std::size_t size, std::int64_t fileSize,
                             const unsigned char* tail = nullptr, std::size_t tailSize = 0);
};

}  // namespace sheerstone::cli
