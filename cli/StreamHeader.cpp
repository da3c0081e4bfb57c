#include "cli/StreamHeader.h"

#include <algorithm>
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

void putBe64(StreamHeader& h, std::int64_t offset, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) h.patch.emplace_back(offset + i, static_cast<unsigned char>(value >> (56 - 8 * i)));
}

// The size sox states for the audio of a WAV it writes where it cannot seek back.
constexpr std::uint32_t kSoxWaveUnknown = 0x7FFFF000u;
// ... and the audio bytes of such an AIFF, rounded down to whole frames.
constexpr std::uint32_t kSoxAiffUnknown = 0x7F000000u;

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
        case 1:
        case 3:
        case 6:
        case 7:
        case 2:
        case 0x11:
        case 0x31:
        case 0x55: return true;
        default: return false;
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
                putLe64(h, static_cast<std::int64_t>(unknownDs64 + 16),
                        static_cast<std::uint64_t>(fileSize - dataStart));
            }
            return;
        }
        if (is(d + at, "data")) {
            const std::size_t dataStart = at + 8;
            const bool audioFollows = fileSize > static_cast<std::int64_t>(dataStart);
            const bool riffSizeUnknown = riffSize == 0 || riffSize == kUnknown32;
            if (size == kUnknown32 || (size == kSoxWaveUnknown && !bigEndian)) {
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

void scanAiff(const unsigned char* d, std::size_t n, std::int64_t fileSize, StreamHeader& h) {
    const bool compressed = is(d + 8, "AIFC");
    std::uint32_t frames = 0;
    int frameBytes = 0;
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
        if (is(d + at, "COMM") && size >= 18 && at + 24 <= n) {
            frames = be32(d + at + 10);
            frameBytes = (d[at + 8] << 8 | d[at + 9]) * (((d[at + 14] << 8 | d[at + 15]) + 7) / 8);
        }
        if (is(d + at, "SSND")) {
            const bool audioFollows = fileSize > static_cast<std::int64_t>(at + 16);
            // ffmpeg states 0 where it cannot seek back, sox as many frames as fit in its placeholder.
            const bool zero = size == 0 && audioFollows;
            const bool sox = frameBytes > 0 && frames == kSoxAiffUnknown / static_cast<std::uint32_t>(frameBytes) &&
                             size == frames * static_cast<std::uint32_t>(frameBytes) + 8;
            h.sizeUnknown = size == kUnknown32 || zero || sox;
            if (zero || sox) {
                // libsndfile reads an AIFF of unknown size to its end.
                markAllOnes(h, 4);
                markAllOnes(h, static_cast<std::int64_t>(at + 4));
            }
            // The chunk's own header is followed by an offset to the first sample frame.
            if (h.sizeUnknown && at + 16 <= n)
                h.unknownSizeDataOffset = static_cast<std::int64_t>(at + 16) + be32(d + at + 8);
            return;
        }
        if (size == kUnknown32) return;
        at += 8 + static_cast<std::size_t>(size) + (size & 1u);
    }
}

// The data chunk of a CAF or Wave64 header: where it starts, the size it states, and
// where its audio starts.
struct DataChunk {
    bool found = false;
    std::size_t at = 0;
    std::uint64_t size = 0;
    std::size_t audio = 0;
};

DataChunk cafData(const unsigned char* d, std::size_t n) {
    std::size_t at = 8;
    while (at + 12 <= n) {
        const std::uint64_t size = be64(d + at + 4);
        // The audio follows the chunk's edit count.
        if (is(d + at, "data")) return {true, at, size, at + 16};
        if (size > n) break;
        at += 12 + static_cast<std::size_t>(size);
    }
    return {};
}

// Sony Wave64: 16-byte GUIDs whose first four bytes spell the chunk's name, 64-bit
// sizes that count the 24-byte chunk header, chunks aligned to 8 bytes.
DataChunk wave64Data(const unsigned char* d, std::size_t n) {
    std::size_t at = 40;
    while (at + 24 <= n) {
        const std::uint64_t size = le64(d + at + 16);
        if (is(d + at, "data")) return {true, at, size, at + 24};
        if (size < 24 || size > n) break;
        at += static_cast<std::size_t>((size + 7) & ~std::uint64_t{7});
    }
    return {};
}

bool startsCaf(const unsigned char* d, std::size_t n) { return n >= 16 && is(d, "caff") && is(d + 8, "desc"); }
bool startsWave64(const unsigned char* d, std::size_t n) { return n >= 40 && is(d, "riff") && is(d + 24, "wave"); }

// CAF and Wave64, as ffmpeg (a size of -1 or 2^63 - 1) and libsndfile (the header again
// before and after the audio) write them where they cannot seek back.
void scanRestartable(const unsigned char* d, std::size_t n, std::int64_t fileSize, const unsigned char* tail,
                     std::size_t tailSize, bool caf, StreamHeader& h) {
    const auto starts = caf ? startsCaf : startsWave64;
    const auto dataOf = caf ? cafData : wave64Data;
    // The size a header states for no audio at all: the edit count alone, the chunk header alone.
    const std::uint64_t empty = caf ? 4 : 24;
    std::size_t base = 0;
    DataChunk data = dataOf(d, n);
    // A header that states no audio and is followed by another header: read from that one.
    for (std::size_t next = data.audio; data.found && data.size <= empty && next < n && starts(d + next, n - next);
         next = base + data.audio) {
        base = next;
        data = dataOf(d + base, n - base);
    }
    if (!data.found) return;
    const bool restarted = base > 0;
    const std::uint64_t all = ~std::uint64_t{0};
    const bool unknown =
        data.size == all || data.size == all >> 1 || (!caf && data.size == 0) || (restarted && data.size <= empty);
    if (!unknown) {
        if (!caf && data.size >= 24) h.statedDataBytes = static_cast<std::int64_t>(data.size - 24);
        return;
    }
    h.sizeUnknown = true;
    h.viewStart = static_cast<std::int64_t>(base);
    std::int64_t end = fileSize;
    // libsndfile's header after the audio is as long as the one before it.
    const std::size_t headerBytes = data.audio;
    if (restarted && tail != nullptr && tailSize >= headerBytes &&
        fileSize >= static_cast<std::int64_t>(base + 2 * headerBytes) &&
        starts(tail + tailSize - headerBytes, headerBytes)) {
        end = fileSize - static_cast<std::int64_t>(headerBytes);
        h.viewEnd = end;
    }
    // State the real size, counting what the container counts in it.
    const auto real = static_cast<std::uint64_t>(end - static_cast<std::int64_t>(base + data.at) - (caf ? 12 : 0));
    if (caf)
        putBe64(h, static_cast<std::int64_t>(data.at + 4), real);
    else
        putLe64(h, static_cast<std::int64_t>(data.at + 16), real);
}

}  // namespace

StreamHeader StreamHeader::scan(const unsigned char* d, std::size_t n, std::int64_t fileSize, const unsigned char* tail,
                                std::size_t tailSize) {
    StreamHeader h;
    if (n < 12) return h;
    if ((is(d, "RIFF") || is(d, "RIFX") || is(d, "RF64") || is(d, "BW64")) && is(d + 8, "WAVE")) {
        h.audioContainer = true;
        scanWave(d, n, fileSize, h);
    } else if (is(d, "FORM") && (is(d + 8, "AIFF") || is(d + 8, "AIFC"))) {
        h.audioContainer = true;
        scanAiff(d, n, fileSize, h);
    } else if (is(d, "caff")) {
        h.audioContainer = true;
        scanRestartable(d, n, fileSize, tail, tailSize, true, h);
    } else if (startsWave64(d, n)) {
        h.audioContainer = true;
        scanRestartable(d, n, fileSize, tail, tailSize, false, h);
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
