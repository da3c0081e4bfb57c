#include "plugin/AacConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace sheerstone {
namespace {

constexpr int kAacFrame = 1024;
// The encoder quietly pulls down any stretch that peaks near full scale, which would
// make a limiter's output sound softer than it is; it gets the signal 6 dB lower
// and the decoder's output is raised by the same exact power of two.
constexpr float kEncodeGain = 0.5f;
constexpr float kDecodeGain = 2.0f;
// Far beyond anything a limiter hands over; keeps the encoder's float checks quiet.
constexpr float kInputLimit = 16.0f;
// AAC-LC allows 6144 bits per channel in one frame; a bit rate of 7 bits per sample
// for the pair keeps the encoder inside that at low AAC rates.
constexpr int kMaxBitsPerSamplePair = 7;
// libavcodec's own bound for one AAC packet, per channel.
constexpr int kPacketBytesPerChannel = 8192;

void quietLibraryLog() {
    // The encoder reports its statistics on close; the product writes no log.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int roundedRate(double rate) { return static_cast<int>(std::lround(rate)); }

// Host-rate interleaved float to AAC-rate planar float or back; soxr stays flat to
// 22 kHz where libswresample's own filter already rolls off.
SwrContext* createResampler(int inRate, AVSampleFormat inFormat, int outRate, AVSampleFormat outFormat) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &stereo, outFormat, outRate, &stereo, inFormat, inRate, 0, nullptr) < 0)
        return nullptr;
    if (inRate != outRate) av_opt_set_int(swr, "resampler", SWR_ENGINE_SOXR, 0);
    if (swr_init(swr) < 0) swr_free(&swr);
    return swr;
}

class FfmpegAacEncoder final : public AacEncoder {
public:
    FfmpegAacEncoder(int hostSampleRate, int aacSampleRate) : hostRate(hostSampleRate), aacRate(aacSampleRate) {}

    ~FfmpegAacEncoder() override {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&context);
        swr_free(&swr);
    }

    ConverterStatus open() {
        codec = avcodec_find_encoder_by_name("aac");
        if (codec == nullptr) return AVERROR_ENCODER_NOT_FOUND;
        swr = createResampler(hostRate, AV_SAMPLE_FMT_FLT, aacRate, AV_SAMPLE_FMT_FLTP);
        frame = av_frame_alloc();
        pkt = av_packet_alloc();
        if (swr == nullptr || frame == nullptr || pkt == nullptr) return AVERROR(ENOMEM);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = aacRate;
        frame->nb_samples = kAacFrame;
        av_channel_layout_default(&frame->ch_layout, 2);
        if (const int ret = av_frame_get_buffer(frame, 0); ret < 0) return ret;
        return openCodec();
    }

    ConverterStatus setBitRate(int bitsPerSecond) override {
        requestedBitRate = bitsPerSecond;
        return openCodec();
    }

    int bitRate() const override { return context != nullptr ? static_cast<int>(context->bit_rate) : 0; }

    AudioStreamFormat outputFormat() const override {
        AudioStreamFormat format;
        format.kind = AudioStreamFormat::Kind::aac;
        format.sampleRate = aacRate;
        format.channels = context != nullptr ? context->ch_layout.nb_channels : 2;
        format.framesPerPacket = context != nullptr && context->frame_size > 0 ? context->frame_size : kAacFrame;
        return format;
    }

    std::vector<std::uint8_t> magicCookie() const override {
        if (context == nullptr || context->extradata == nullptr || context->extradata_size <= 0) return {};
        return {context->extradata, context->extradata + context->extradata_size};
    }

    int maxPacketSize() const override { return kPacketBytesPerChannel * 2; }

    int primingFrames() const override {
        return context != nullptr && context->initial_padding > 0 ? context->initial_padding : kAacFrame;
    }

    ConverterStatus encode(InputProc input, void* inputContext, std::uint8_t* packet, int capacity,
                           int& packetBytes) override {
        packetBytes = 0;
        if (context == nullptr) return AVERROR(EINVAL);
        for (;;) {
            int ret = avcodec_receive_packet(context, pkt);
            if (ret == 0) {
                const int size = pkt->size;
                if (size > capacity) {
                    av_packet_unref(pkt);
                    return AVERROR(ENOSPC);
                }
                std::memcpy(packet, pkt->data, static_cast<std::size_t>(size));
                av_packet_unref(pkt);
                packetBytes = size;
                return 0;
            }
            if (ret != AVERROR(EAGAIN)) return ret;

            while (staged < kAacFrame) {
                int frames = kAacFrame;
                const float* data = nullptr;
                const ConverterStatus status = input(inputContext, frames, data);
                if (status != 0 || frames <= 0 || data == nullptr) return status;
                if (const int got = stage(data, frames); got < 0) return got;
            }
            if ((ret = av_frame_make_writable(frame)) < 0) return ret;
            for (int ch = 0; ch < 2; ++ch) std::memcpy(frame->data[ch], planes[ch].data(), sizeof(float) * kAacFrame);
            frame->nb_samples = kAacFrame;
            frame->pts = nextPts;
            nextPts += kAacFrame;
            staged -= kAacFrame;
            for (auto& plane : planes)
                std::memmove(plane.data(), plane.data() + kAacFrame, sizeof(float) * static_cast<std::size_t>(staged));
            if ((ret = avcodec_send_frame(context, frame)) < 0) return ret;
        }
    }

    ConverterStatus reset() override {
        // The native encoder cannot be flushed and restarted, so a new run gets a new
        // codec instance; the resampler drops its history on a fresh init.
        staged = 0;
        nextPts = 0;
        if (const int ret = swr_init(swr); ret < 0) return ret;
        return openCodec();
    }

private:
    ConverterStatus openCodec() {
        avcodec_free_context(&context);
        staged = 0;
        nextPts = 0;
        context = avcodec_alloc_context3(codec);
        if (context == nullptr) return AVERROR(ENOMEM);
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->sample_rate = aacRate;
        av_channel_layout_default(&context->ch_layout, 2);
        context->bit_rate = std::clamp(requestedBitRate, 8000, kMaxBitsPerSamplePair * aacRate);
        context->profile = FF_PROFILE_AAC_LOW;
        context->time_base = AVRational{1, aacRate};
        context->thread_count = 1;
        // Without it the first packets carry an encoder identification block.
        context->flags |= AV_CODEC_FLAG_BITEXACT;
        if (const int ret = avcodec_open2(context, codec, nullptr); ret < 0) {
            avcodec_free_context(&context);
            return ret;
        }
        return 0;
    }

    // Cleans and lowers one batch of host frames and resamples it onto the staged
    // AAC-rate planes. Returns the AAC frames added or a negative status.
    int stage(const float* data, int frames) {
        cleaned.resize(static_cast<std::size_t>(frames) * 2);
        for (std::size_t i = 0; i < cleaned.size(); ++i) {
            const float x = data[i];
            cleaned[i] = std::isfinite(x) ? std::clamp(x * kEncodeGain, -kInputLimit, kInputLimit) : 0.0f;
        }
        const int room = swr_get_out_samples(swr, frames);
        if (room < 0) return room;
        for (auto& plane : planes)
            if (plane.size() < static_cast<std::size_t>(staged + room))
                plane.resize(static_cast<std::size_t>(staged + room));
        std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(planes[0].data() + staged),
                                reinterpret_cast<std::uint8_t*>(planes[1].data() + staged)};
        const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(cleaned.data())};
        const int got = swr_convert(swr, out, room, in, frames);
        if (got > 0) staged += got;
        return got;
    }

    const int hostRate;
    const int aacRate;
    int requestedBitRate = 256000;
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    SwrContext* swr = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    std::vector<float> cleaned;
    std::vector<float> planes[2];
    int staged = 0;
    std::int64_t nextPts = 0;
};

class FfmpegAacDecoder final : public AacDecoder {
public:
    FfmpegAacDecoder(int aacSampleRate, int hostSampleRate) : aacRate(aacSampleRate), hostRate(hostSampleRate) {}

    ~FfmpegAacDecoder() override {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&context);
        swr_free(&swr);
    }

    ConverterStatus open(const std::vector<std::uint8_t>& streamCookie) {
        cookie = streamCookie;
        codec = avcodec_find_decoder_by_name("aac");
        if (codec == nullptr) return AVERROR_DECODER_NOT_FOUND;
        swr = createResampler(aacRate, AV_SAMPLE_FMT_FLTP, hostRate, AV_SAMPLE_FMT_FLT);
        frame = av_frame_alloc();
        pkt = av_packet_alloc();
        if (swr == nullptr || frame == nullptr || pkt == nullptr) return AVERROR(ENOMEM);
        return openCodec();
    }

    ConverterStatus decode(InputProc input, void* inputContext, float* frames, int& ioFrames) override {
        const int wanted = std::max(0, ioFrames);
        ioFrames = 0;
        if (context == nullptr) return AVERROR(EINVAL);
        if (pendingFrames == 0) {
            const std::uint8_t* data = nullptr;
            int bytes = 0;
            if (const ConverterStatus status = input(inputContext, data, bytes); status != 0) return status;
            if (data == nullptr || bytes <= 0) return 0;
            if (const int ret = decodePacket(data, bytes); ret < 0) return ret;
        }
        const int n = std::min(wanted, pendingFrames);
        std::memcpy(frames, pending.data() + static_cast<std::size_t>(pendingStart) * 2,
                    sizeof(float) * 2 * static_cast<std::size_t>(n));
        pendingStart += n;
        pendingFrames -= n;
        ioFrames = n;
        return 0;
    }

    ConverterStatus reset() override {
        // A flushed decoder still differs from a new one in its first frame, so a new
        // run gets a new codec instance, like the encoder.
        pendingStart = 0;
        pendingFrames = 0;
        if (const int ret = swr_init(swr); ret < 0) return ret;
        return openCodec();
    }

private:
    ConverterStatus openCodec() {
        avcodec_free_context(&context);
        context = avcodec_alloc_context3(codec);
        if (context == nullptr) return AVERROR(ENOMEM);
        context->sample_rate = aacRate;
        av_channel_layout_default(&context->ch_layout, 2);
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_BITEXACT;
        if (!cookie.empty()) {
            context->extradata = static_cast<std::uint8_t*>(av_mallocz(cookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (context->extradata == nullptr) return AVERROR(ENOMEM);
            std::memcpy(context->extradata, cookie.data(), cookie.size());
            context->extradata_size = static_cast<int>(cookie.size());
        }
        if (const int ret = avcodec_open2(context, codec, nullptr); ret < 0) {
            avcodec_free_context(&context);
            return ret;
        }
        return 0;
    }

    int decodePacket(const std::uint8_t* data, int bytes) {
        // The decoder may read a little past the end of a packet.
        padded.assign(static_cast<std::size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), data, static_cast<std::size_t>(bytes));
        pkt->data = padded.data();
        pkt->size = bytes;
        int ret = avcodec_send_packet(context, pkt);
        pkt->data = nullptr;
        pkt->size = 0;
        if (ret < 0) return ret;
        pendingStart = 0;
        pendingFrames = 0;
        while ((ret = avcodec_receive_frame(context, frame)) == 0) {
            if (frame->format != AV_SAMPLE_FMT_FLTP || frame->ch_layout.nb_channels != 2) {
                av_frame_unref(frame);
                return AVERROR_INVALIDDATA;
            }
            const int room = swr_get_out_samples(swr, frame->nb_samples);
            if (room < 0) {
                av_frame_unref(frame);
                return room;
            }
            const std::size_t need = static_cast<std::size_t>(pendingFrames + room) * 2;
            if (pending.size() < need) pending.resize(need);
            std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(pending.data() + pendingFrames * 2)};
            const int got =
                swr_convert(swr, out, room, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame);
            if (got < 0) return got;
            float* restored = pending.data() + pendingFrames * 2;
            for (int i = 0; i < got * 2; ++i) restored[i] *= kDecodeGain;
            pendingFrames += got;
        }
        return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? 0 : ret;
    }

    const int aacRate;
    const int hostRate;
    std::vector<std::uint8_t> cookie;
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    SwrContext* swr = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    std::vector<std::uint8_t> padded;
    std::vector<float> pending;
    int pendingStart = 0;
    int pendingFrames = 0;
};

bool usableStereo(const AudioStreamFormat& format, AudioStreamFormat::Kind kind) {
    return format.kind == kind && format.channels == 2 && format.sampleRate >= 1000.0 && format.sampleRate <= 768000.0;
}

}  // namespace

std::unique_ptr<AacEncoder> createAacEncoder(const AudioStreamFormat& pcm, const AudioStreamFormat& aac,
                                             ConverterStatus& status) {
    quietLibraryLog();
    if (!usableStereo(pcm, AudioStreamFormat::Kind::floatPcm) || !usableStereo(aac, AudioStreamFormat::Kind::aac)) {
        status = AVERROR(EINVAL);
        return nullptr;
    }
    auto encoder = std::make_unique<FfmpegAacEncoder>(roundedRate(pcm.sampleRate), roundedRate(aac.sampleRate));
    status = encoder->open();
    if (status < 0) return nullptr;
    return encoder;
}

std::unique_ptr<AacDecoder> createAacDecoder(const AudioStreamFormat& aac, const std::vector<std::uint8_t>& cookie,
                                             const AudioStreamFormat& pcm, ConverterStatus& status) {
    quietLibraryLog();
    if (!usableStereo(pcm, AudioStreamFormat::Kind::floatPcm) || !usableStereo(aac, AudioStreamFormat::Kind::aac)) {
        status = AVERROR(EINVAL);
        return nullptr;
    }
    auto decoder = std::make_unique<FfmpegAacDecoder>(roundedRate(aac.sampleRate), roundedRate(pcm.sampleRate));
    status = decoder->open(cookie);
    if (status < 0) return nullptr;
    return decoder;
}

}  // namespace sheerstone
