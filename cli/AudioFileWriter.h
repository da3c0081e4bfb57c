#pragma once
// The renderer's output through libsndfile: WAV (RF64 when it would outgrow 4 GiB), RF64,
// AIFF, FLAC or CAF after OUT's extension, 16- or 24-bit integers or 32-bit float.
// Integer files receive integer codes: the processor's dithered output already sits
// on the codes of the word length, and converting it back is exact, so the file holds
// exactly what the word-length stage produced.

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sheerstone::cli {

class AudioFileWriter {
public:
    // The libsndfile format for OUT's name and the bit depth (32 is float); "-" is WAV.
    // Throws UsageError naming OUT when no format fits.
    static int formatFor(const std::string& outPath, int bits);

    // Throws UsageError naming OUT and the formats that can hold it when `frames` of
    // `channels` in `format` would pass what the container's size fields can state
    // (AIFF and AIFF-C: 4 GiB). WAV becomes RF64 instead; RF64, CAF and FLAC hold any
    // render.
    static void checkSize(const std::string& outPath, int format, double sampleRate, int channels, std::int64_t frames);

    // Writes into `fd`, which stays open (the caller syncs and closes it). A WAV that
    // `expectedFrames` would take past 4 GiB is written as RF64. `failure` starts the
    // message of a failed write ("cannot write 'out.wav'").
    AudioFileWriter(int fd, int format, double sampleRate, int channels, std::int64_t expectedFrames,
                    const std::string& failure);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // `count` frames from one array per channel. Throws UsageError on a short write.
    void write(const float* const* channels, int count);
    // Completes the header; throws UsageError when libsndfile reports a failure.
    void finish();

    // The integer code of a sample of a `bits`-bit file: exact for values already on
    // the grid, rounded to nearest otherwise, held to the format's range.
    static std::int32_t codeOf(float value, int bits) noexcept;

    // What libsndfile writes through: every write is checked here, because libsndfile
    // does not report every failure (a FLAC encoder's final flush is lost silently).
    struct Sink {
        int fd = -1;
        std::int64_t position = 0;
        std::int64_t length = 0;
        int error = 0;  // the first failed write's errno
    };

private:
    [[noreturn]] void fail(const char* what) const;

    Sink sink;
    SNDFILE* file = nullptr;
    int bits = 24;
    int channelCount = 0;
    std::string failure;
    std::vector<float> floats;
    std::vector<int> ints;
    std::vector<short> shorts;
};

}  // namespace sheerstone::cli
