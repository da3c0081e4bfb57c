#include "cli/StreamHeader.h"

#include <cmath>
#include <cstring>

namespace sheerstone::cli {

namespace {

constexpr std::uint32_t kUnknown32 = 0xFFFFFFFFu;

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }
std::uint64_t be64(const unsigned char* p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

bool is(const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

void markAllOnes(StreamHeader& h, std::int64_t offset) {
    for (int i = 0; i < 4; ++i) h.patch.emplace_back(offset + i, 0xFF);
}

void putLe64(StreamHeader& h, std::int64_t offset, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) h.patch.emplace_back(offset + i, static_cast<unsigned char>(value >> (8 * i)));
}

// Whether the bytes at `at` start a RIFF chunk (an ID of letters, digits and blanks and a
// size within the file) rather than audio.
bool chunkFollows(const unsigned char* d, std::size_t n, std::size_t at, std::int64_t fileSize) {
    if (at + 8 > n) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const unsigned char c = d[at + i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_'))
            return false;
    }
    return static_cast<std::int64_t>(at + 8) + static_cast<std::int64_t>(le32(d + at + 4)) <= fileSize;
}

// A WAV format tag (or WAVE_FORMAT_EXTENSIBLE's sub-format) libsndfile decodes.
bool readableWaveTag(std::uint32_t tag) {
    switch (tag) {
        case 1: case 3: case 6: case 7: case 2: case 0x11: case 0x31: case 0x55:
            return true;
        default:
            return false;
    }
}

// An IEEE 754 80-bit extended number, as AIFF states its sample rate.
double extended80(const unsigned char* p) {
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383 - 63;
    const double mantissa = static_cast<double>(be64(p + 2));
    const double value = mantissa == 0.0 ? 0.0 : std::ldexp(mantissa, exponent);
    return (p[0] & 0x80) != 0 ? -value : value;
}

// RIFF/RIFX WAVE, RF64 and BW64: the size of the data chunk.
void scanWave(const unsigned char* d, std::size_t n, std::int64_t fileSize, StreamHeader& h) {
    const bool bigEndian = is(d, "RIFX");
    const bool wide = is(d, "RF64") || is(d, "BW64");
    auto u32 = [bigEndian](const unsigned char* p) { return bigEndian ? be32(p) : le32(p); };
    auto u16 = [bigEndian](const unsigned char* p) {
        return bigEndian ? static_cast<std::uint32_t>(p[0] << 8 | p[1]) : static_cast<std::uint32_t>(p[1] << 8 | p[0]);
    };
    const std::uint32_t riffSize = u32(d + 4);
    std::size_t at = 12;
    std::size_t unknownDs64 = 0;  // where a ds64 chunk that leaves the sizes unknown starts
    while (at + 8 <= n) {
        const std::uint32_t size = u32(d + at + 4);
        if (is(d + at, "fmt ") && size >= 16 && at + 24 <= n) {
            std::uint32_t tag = u16(d + at + 8);
            if (tag == 0xFFFE && size >= 40 && at + 34 <= n) tag = u16(d + at + 32);  // the sub-format GUID
            h.readableEncoding = readableWaveTag(tag);
            h.otherEncoding = !h.readableEncoding;
            h.statedChannels = static_cast<int>(u16(d + at + 10));
            h.statedRate = u32(d + at + 12);
        }
        if (wide && is(d + at, "ds64") && at + 24 <= n) {
            const std::uint64_t data = le64(d + at + 16);
            h.sizeUnknown = data == 0 || data == ~std::uint64_t{0};
            if (!h.sizeUnknown) return;
            unknownDs64 = at;
        }
        if (wide && unknownDs64 > 0 && is(d + at, "data")) {
            // libsndfile takes the 64-bit sizes as they stand: state the real ones.
            const std::int64_t dataStart = static_cast<std::int64_t>(at + 8);
            if (fileSize > dataStart) {
                putLe64(h, static_cast<std::int64_t>(unknownDs64 + 8), static_cast<std::uint64_t>(fileSize - 8));
                putLe64(h, static_cast<std::int64_t>(unknownDs64 + 16), static_cast<std::uint64_t>(fileSize - dataStart));
            }
            return;
        }
        if (is(d + at, "data")) {
            const std::size_t dataStart = at + 8;
            const bool audioFollows = fileSize > static_cast<std::int64_t>(dataStart);
            const bool riffSizeUnknown = riffSize == 0 || riffSize == kUnknown32;
            if (size == kUnknown32) {
                h.sizeUnknown = true;
            } else if (size == 0 && audioFollows && !bigEndian &&
                       (riffSizeUnknown || !chunkFollows(d, n, dataStart, fileSize))) {
                // A writer's placeholder, not an empty file: 0 means "read to the end". Only an
                // empty data chunk followed by another chunk, in a file whose RIFF size is
                // stated, is a WAV that really holds no audio.
                h.sizeUnknown = true;
                markAllOnes(h, 4);
                markAllOnes(h, static_cast<std::int64_t>(at + 4));
            }
            if (h.sizeUnknown) h.unknownSizeDataOffset = static_cast<std::int64_t>(dataStart);
            return;
        }
        if (size == kUnknown32) return;
        at += 8 + static_cast<std::size_t>(size) + (size & 1u);
    }
}

// The AIFF-C compression types libsndfile decodes; plain AIFF is always PCM.
bool readableAifcType(const unsigned char* p) {
    for (const char* type : {"NONE", "none", "sowt", "twos", "raw ", "in24", "in32", "fl32", "FL32", "fl64", "FL64",
                             "ulaw", "ULAW", "alaw", "ALAW", "ima4"})
        if (is(p, type)) return true;
    return false;
}

void scanAiff(const unsigned char* d, std::size_t n, StreamHeader& h) {
    const bool compressed = is(d + 8, "AIFC");
    std::size_t at = 12;
    while (at + 8 <= n) {
        const std::uint32_t size = be32(d + at + 4);
        if (is(d + at, "COMM") && size >= 18 && at + 26 <= n) {
            h.statedChannels = static_cast<int>(d[at + 8] << 8 | d[at + 9]);
            const double rate = extended80(d + at + 16);
            h.statedRate = rate >= 0.0 && rate < 1e12 ? static_cast<std::int64_t>(rate) : -1;
            h.readableEncoding = !compressed || (size >= 22 && at + 30 <= n && readableAifcType(d + at + 26));
            h.otherEncoding = !h.readableEncoding && size >= 22 && at + 30 <= n;
        }
        if (is(d + at, "SSND")) {
            h.sizeUnknown = size == kUnknown32;
            // The chunk's own header is followed by an offset to the first sample frame.
            if (h.sizeUnknown && at + 16 <= n)
                h.unknownSizeDataOffset = static_cast<std::int64_t>(at + 16) + be32(d + at + 8);
            return;
        }
        if (size == kUnknown32) return;
        at += 8 + static_cast<std::size_t>(size) + (size & 1u);
    }
}

void scanCaf(const unsigned char* d, std::size_t n, StreamHeader& h) {
    std::size_t at = 8;
    while (at + 12 <= n) {
        const std::uint64_t size = be64(d + at + 4);
        if (is(d + at, "data")) {
            h.sizeUnknown = size == ~std::uint64_t{0};
            return;
        }
        if (size > n) return;
        at += 12 + static_cast<std::size_t>(size);
    }
}

// Sony Wave64: 16-byte GUIDs whose first four bytes spell the chunk's name, 64-bit
// sizes that count the 24-byte chunk header, chunks aligned to 8 bytes.
void scanWave64(const unsigned char* d, std::size_t n, StreamHeader& h) {
    std::size_t at = 40;
    while (at + 24 <= n) {
        const std::uint64_t size = le64(d + at + 16);
        if (is(d + at, "data")) {
            if (size == 0 || size == ~std::uint64_t{0})
                h.sizeUnknown = true;
            else if (size >= 24)
                h.statedDataBytes = static_cast<std::int64_t>(size - 24);
            return;
        }
        if (size < 24 || size > n) return;
        at += static_cast<std::size_t>((size + 7) & ~std::uint64_t{7});
    }
}

}  // namespace

StreamHeader StreamHeader::scan(const unsigned char* d, std::size_t n, std::int64_t fileSize) {
    StreamHeader h;
    if (n < 12) return h;
    if ((is(d, "RIFF") || is(d, "RIFX") || is(d, "RF64") || is(d, "BW64")) && is(d + 8, "WAVE")) {
        h.audioContainer = true;
        scanWave(d, n, fileSize, h);
    } else if (is(d, "FORM") && (is(d + 8, "AIFF") || is(d + 8, "AIFC"))) {
        h.audioContainer = true;
        scanAiff(d, n, h);
    } else if (is(d, "caff")) {
        h.audioContainer = true;
        scanCaf(d, n, h);
    } else if (n >= 40 && is(d, "riff") && is(d + 24, "wave")) {
        h.audioContainer = true;
        scanWave64(d, n, h);
    } else if (is(d, ".snd")) {
        h.audioContainer = true;
        h.sizeUnknown = be32(d + 8) == kUnknown32;
    } else {
        // Streams whose length libsndfile finds by decoding: FLAC, Ogg, Wave64, MP3
        // (with or without an ID3 tag), and the other IFF and RIFF relatives.
        h.audioContainer = is(d, "fLaC") || is(d, "OggS") || is(d, "riff") || is(d, "FORM") || is(d, "RIFF") ||
                           std::memcmp(d, "ID3", 3) == 0 || (d[0] == 0xFF && (d[1] & 0xE0) == 0xE0);
    }
    return h;
}

}  // namespace sheerstone::cli
