// What CODEC monitoring costs: the worker's encode and decode per second of audio,
// and the audio thread's share, which only copies frames through the two FIFOs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

#include "plugin/AacConverter.h"
#include "plugin/CodecListen.h"

namespace {

using sheerstone::AudioStreamFormat;
using sheerstone::ConverterStatus;

constexpr ConverterStatus kDone = 1;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<float> music(double rate, int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    std::uint32_t noise = 1;
    for (int i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = i / rate;
        const double n = ((noise >> 8) / 16777216.0 - 0.5) * 0.1;
        const double x = 0.4 * std::sin(6.2831853 * 220.0 * t) + 0.2 * std::sin(6.2831853 * 3300.0 * t) + n;
        out[2 * i] = static_cast<float>(x);
        out[2 * i + 1] = static_cast<float>(0.8 * x + n);
    }
    return out;
}

struct Batch {
    const float* pcm;
    int frames;
    int consumed;
};

ConverterStatus pull(void* context, int& ioFrames, const float*& frames) {
    auto& b = *static_cast<Batch*>(context);
    if (b.consumed >= b.frames) {
        ioFrames = 0;
        return kDone;
    }
    ioFrames = std::min(ioFrames, b.frames - b.consumed);
    frames = b.pcm + 2 * b.consumed;
    b.consumed += ioFrames;
    return 0;
}

struct Packet {
    const std::uint8_t* data;
    int bytes;
    bool done;
};

ConverterStatus pullPacket(void* context, const std::uint8_t*& data, int& bytes) {
    auto& p = *static_cast<Packet*>(context);
    if (p.done) return kDone;
    data = p.data;
    bytes = p.bytes;
    p.done = true;
    return 0;
}

// The worker's codec work for one second of audio at the host rate: batches of 4096
// frames, each packet decoded at once. The figure is the share of one core.
void BM_WorkerCodecSecond(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const AudioStreamFormat pcm{AudioStreamFormat::Kind::floatPcm, rate, 2, 1};
    const AudioStreamFormat aac{AudioStreamFormat::Kind::aac, sheerstone::CodecListen::aacRateFor(rate), 2, 0};
    ConverterStatus status = 0;
    auto encoder = sheerstone::createAacEncoder(pcm, aac, status);
    if (!encoder) {
        state.SkipWithError("no AAC encoder");
        return;
    }
    encoder->setBitRate(256000);
    auto decoder = sheerstone::createAacDecoder(encoder->outputFormat(), encoder->magicCookie(), pcm, status);
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(encoder->maxPacketSize()));
    std::vector<float> decoded(16384);
    const int frames = static_cast<int>(rate) / 4096 * 4096;
    const auto input = music(rate, frames);
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        for (int pos = 0; pos < frames; pos += 4096) {
            Batch batch{input.data() + 2 * pos, 4096, 0};
            for (int call = 0; call < 64; ++call) {
                int bytes = 0;
                encoder->encode(pull, &batch, packet.data(), static_cast<int>(packet.size()), bytes);
                if (bytes == 0) break;
                Packet p{packet.data(), bytes, false};
                for (int k = 0; k < 7; ++k) {
                    int got = 8192;
                    const ConverterStatus s = decoder->decode(pullPacket, &p, decoded.data(), got);
                    benchmark::DoNotOptimize(decoded.data());
                    if (got == 0 || s != 0) break;
                }
            }
        }
    }
    const double cpuPerIteration = (threadCpuSeconds() - cpuStart) / static_cast<double>(state.iterations());
    const double audioSeconds = static_cast<double>(frames) / rate;
    state.counters["core_percent"] = 100.0 * cpuPerIteration / audioSeconds;
    state.counters["realtime_factor"] = audioSeconds / cpuPerIteration;
}
BENCHMARK(BM_WorkerCodecSecond)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

// The audio thread in CODEC while playback runs: groups of pieces are timed, and
// between groups the worker is given time to catch up (not timed), as it would
// between host callbacks.
void BM_AudioThreadCodecPiece(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    constexpr int kPiece = 512;
    constexpr int kPiecesPerGroup = 4;
    sheerstone::CodecListen codec;
    codec.prepare(rate);
    const auto input = music(rate, kPiece * 64);
    std::vector<float> left(kPiece), right(kPiece);
    int offset = 0;
    auto piece = [&] {
        for (int i = 0; i < kPiece; ++i) {
            left[i] = input[2 * (offset + i)];
            right[i] = input[2 * (offset + i) + 1];
        }
        offset = (offset + kPiece) % (kPiece * 64);
    };
    auto settle = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!codec.workerCaughtUp() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    // Prime: playback running before timing starts.
    for (int i = 0; i < 200 && codec.status.load() != sheerstone::CodecListen::kRunning; ++i) {
        piece();
        codec.process(left.data(), right.data(), kPiece);
        settle();
    }
    // Timed by hand around the calls alone: pausing the benchmark's own clock costs
    // more than the copies being measured.
    std::int64_t running = 0, pieces = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        for (int g = 0; g < kPiecesPerGroup; ++g) {
            piece();
            const auto start = std::chrono::steady_clock::now();
            codec.process(left.data(), right.data(), kPiece);
            benchmark::ClobberMemory();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            running += codec.status.load(std::memory_order_relaxed) == sheerstone::CodecListen::kRunning ? 1 : 0;
            ++pieces;
        }
        settle();
    }
    const double samples = static_cast<double>(pieces) * kPiece;
    state.counters["ns_per_stereo_sample"] = samples > 0 ? 1e9 * seconds / samples : 0.0;
    state.counters["ns_per_piece_of_512"] = pieces > 0 ? 1e9 * seconds / static_cast<double>(pieces) : 0.0;
    state.counters["running_share"] = pieces > 0 ? static_cast<double>(running) / static_cast<double>(pieces) : 0.0;
}
BENCHMARK(BM_AudioThreadCodecPiece)->Arg(48000)->Arg(96000)->Iterations(2000);

}  // namespace
