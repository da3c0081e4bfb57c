#pragma once
// A small AAC-LC converter pair over libavcodec's native encoder and decoder, with
// libswresample bridging the host rate and the AAC rate. It is shaped the way the
// codec listen worker drives it: the encoder pulls interleaved float PCM through a
// callback and returns at most one packet per call, the decoder pulls one packet
// through a callback and returns float stereo frames at the host rate. A non-zero
// status from a callback ends the call and is passed back unchanged, so the caller
// can tell its own "no more input" apart from a codec failure (negative values).
//
// Everything here runs on the worker thread; creation and the first calls allocate.

#include <cstdint>
#include <memory>
#include <vector>

namespace sheerstone {

// 0 is success; codec failures are negative; positive values belong to callers.
using ConverterStatus = int;

// The two ends of a conversion. PCM is always 32-bit float, stereo, interleaved,
// one frame per packet; AAC is MPEG-4 AAC-LC with 1024 frames per packet.
struct AudioStreamFormat {
    enum class Kind { floatPcm, aac };
    Kind kind = Kind::floatPcm;
    double sampleRate = 48000.0;
    int channels = 2;
    int framesPerPacket = 1;
};

class AacEncoder {
public:
    // Hands the encoder up to ioFrames interleaved stereo frames: sets frames to the
    // first of them and ioFrames to how many it gives. Returning non-zero (with
    // ioFrames 0) means there is no more input for this call.
    using InputProc = ConverterStatus (*)(void* context, int& ioFrames, const float*& frames);

    virtual ~AacEncoder() = default;

    // The bit rate is clamped to what the AAC rate can carry; read it back.
    virtual ConverterStatus setBitRate(int bitsPerSecond) = 0;
    virtual int bitRate() const = 0;
    // The AAC side with everything the encoder decided filled in.
    virtual AudioStreamFormat outputFormat() const = 0;
    // The AudioSpecificConfig a decoder needs to read the packets.
    virtual std::vector<std::uint8_t> magicCookie() const = 0;
    // The largest packet encode() can return, in bytes.
    virtual int maxPacketSize() const = 0;
    // Frames of silence, at the AAC rate, that the decoded stream starts with before
    // the first input frame.
    virtual int primingFrames() const = 0;
    // At most one packet into packet (capacity bytes); packetBytes is 0 when none
    // came out. Input is pulled in batches of at most 1024 frames.
    virtual ConverterStatus encode(InputProc input, void* context, std::uint8_t* packet, int capacity,
                                   int& packetBytes) = 0;
    // Forgets all history: the next packet starts a fresh stream.
    virtual ConverterStatus reset() = 0;
};

class AacDecoder {
public:
    // Hands the decoder one packet. Returning non-zero means there is none.
    using InputProc = ConverterStatus (*)(void* context, const std::uint8_t*& packet, int& bytes);

    virtual ~AacDecoder() = default;

    // Up to ioFrames interleaved stereo float frames at the host rate into frames;
    // ioFrames becomes the number written. Frames of a packet that do not fit are
    // kept for the next call; a new packet is pulled only when none are left.
    virtual ConverterStatus decode(InputProc input, void* context, float* frames, int& ioFrames) = 0;
    virtual ConverterStatus reset() = 0;
};

// The encoder from host-rate PCM to AAC at aac.sampleRate; null with a negative
// status when the codec or the rate is not available.
std::unique_ptr<AacEncoder> createAacEncoder(const AudioStreamFormat& pcm, const AudioStreamFormat& aac,
                                             ConverterStatus& status);

// The decoder for the stream an encoder described with its output format and
// magic cookie, to host-rate PCM.
std::unique_ptr<AacDecoder> createAacDecoder(const AudioStreamFormat& aac, const std::vector<std::uint8_t>& cookie,
                                             const AudioStreamFormat& pcm, ConverterStatus& status);

}  // namespace sheerstone
