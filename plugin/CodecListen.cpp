#include "plugin/CodecListen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sheerstone {
namespace {

// Rates an AAC stream can carry without resampling.
constexpr double kAacRates[] = {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0};
constexpr double kRateTolerance = 0.5;
constexpr int kMinPrimeTarget = 4096;
// 85 ms of decoded audio waits before playback: enough to ride out a late worker.
constexpr double kPrimeMs = 85.0;
constexpr int kFallbackPacketBytes = 6144;

int capacityFor(double rate) {
    const double wanted = 2.0 * rate;
    int size = 1;
    while (size < wanted) size <<= 1;
    return size;
}

// What the encoder's input callback hands out: one batch of interleaved frames.
struct EncodeInput {
    const float* pcm = nullptr;
    int frames = 0;
    int consumed = 0;
};

ConverterStatus encodeInput(void* context, int& ioFrames, const float*& frames) {
    auto& in = *static_cast<EncodeInput*>(context);
    if (in.consumed >= in.frames) {
        ioFrames = 0;
        return CodecListen::Worker::kNoMoreInput;
    }
    const int n = std::min(ioFrames, in.frames - in.consumed);
    frames = in.pcm + static_cast<std::ptrdiff_t>(in.consumed) * 2;
    ioFrames = n;
    in.consumed += n;
    return 0;
}

// What the decoder's input callback hands out: one packet, once.
struct DecodeInput {
    const std::uint8_t* packet = nullptr;
    int bytes = 0;
    bool done = false;
};

ConverterStatus decodeInput(void* context, const std::uint8_t*& packet, int& bytes) {
    auto& in = *static_cast<DecodeInput*>(context);
    if (in.done) return CodecListen::Worker::kNoMoreInput;
    packet = in.packet;
    bytes = in.bytes;
    in.done = true;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Audio side

CodecListen::CodecListen() = default;

CodecListen::~CodecListen() { release(); }

double CodecListen::aacRateFor(double hostRate) noexcept {
    for (const double aac : kAacRates)
        if (std::abs(hostRate - aac) <= kRateTolerance) return aac;
    const double multiple = std::round(hostRate / 44100.0);
    if (multiple >= 1.0 && std::abs(hostRate - multiple * 44100.0) <= kRateTolerance) return 44100.0;
    return 48000.0;
}

void CodecListen::setEncoderFactory(EncoderFactory factory) { encoderFactory = std::move(factory); }

void CodecListen::prepare(double sampleRate) {
    release();
    rate = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : kDefaultRate;
    capacity = capacityFor(rate);
    sendBuffer.assign(static_cast<std::size_t>(capacity) * 2, 0.0f);
    returnBuffer.assign(static_cast<std::size_t>(capacity) * 2, 0.0f);
    sendFifo.setTotalSize(capacity);
    returnFifo.setTotalSize(capacity);
    primeTarget = std::max(kMinPrimeTarget, static_cast<int>(std::ceil(rate * kPrimeMs / 1000.0)));
    trimThreshold = 2 * primeTarget;

    active = false;
    priming = true;
    acknowledged = false;
    sendWrite = 0;
    returnRead = 0;
    runStart.store(0);
    returnRunStart.store(0);
    samplesSinceStart = 0;
    samplesUnsent = 0;
    framesConsumed = 0;
    lateHold = 0;
    status.store(kOff);
    delayMs.store(0.0f);
    bitRate.store(0);
    codecDelayFrames.store(0);
    aacRate.store(0.0);

    worker = std::make_unique<Worker>(*this, encoderFactory);
    if (!worker->startThread(juce::Thread::Priority::high)) worker->failed.store(true);
}

void CodecListen::release() {
    worker.reset();
    active = false;
    status.store(kOff);
}

bool CodecListen::workerCaughtUp() const noexcept {
    // In this order: once the FIFO is found short after the answer, a worker seen
    // idle afterwards cannot be inside a batch.
    if (worker == nullptr) return true;
    if (worker->epochSeen.load() != epoch.load()) return false;
    if (sendFifo.getNumReady() >= Worker::kAacFrameFrames && worker->isReady.load()) return false;
    return !worker->busy.load();
}

bool CodecListen::workerReady() const noexcept {
    return worker != nullptr && worker->isReady.load(std::memory_order_acquire) &&
           !worker->failed.load(std::memory_order_acquire);
}

void CodecListen::leave() noexcept {
    if (!active) return;
    active = false;
    status.store(kOff, std::memory_order_relaxed);
}

void CodecListen::process(float* left, float* right, int n) noexcept {
    if (n <= 0) return;
    if (worker == nullptr || worker->failed.load(std::memory_order_acquire)) {
        silence(left, right, n);
        status.store(kUnavailable, std::memory_order_relaxed);
        active = true;
        return;
    }

    if (!active) {
        active = true;
        runStart.store(sendWrite, std::memory_order_relaxed);
        epoch.fetch_add(1, std::memory_order_release);
        discardReturned();
        priming = true;
        acknowledged = false;
        samplesSinceStart = 0;
        samplesUnsent = 0;
        framesConsumed = 0;
        lateHold = 0;
        status.store(kStarting, std::memory_order_relaxed);
    }

    // Until the worker has taken the new epoch it may still finish a batch of the
    // previous run: what it returned before its answer is dropped, and playback
    // cannot start on it. What it decoded after the answer is this run's, even when
    // it arrived before the audio side saw the answer (large host buffers).
    if (!acknowledged && worker->epochSeen.load(std::memory_order_acquire) == epoch.load(std::memory_order_relaxed)) {
        acknowledged = true;
        discardReturnedBefore(returnRunStart.load(std::memory_order_relaxed));
    }
    send(left, right, n);

    samplesSinceStart += n;
    const int ready = returnFifo.getNumReady();

    if (priming) {
        silence(left, right, n);
        if (acknowledged && ready >= primeTarget) {
            priming = false;
            publishDelay();
        }
        status.store(lateHold < 1 ? kStarting : kLate, std::memory_order_relaxed);
        lateHold = std::max(0, lateHold - n);
        return;
    }

    if (ready < n) {
        silence(left, right, n);
        priming = true;
        lateHold = static_cast<int>(std::min(2.0 * rate, 1.0e9));
        status.store(kLate, std::memory_order_relaxed);
        return;
    }

    const bool trim = ready > primeTarget + trimThreshold;
    if (trim) {
        const int skip = ready - primeTarget;
        returnFifo.finishedRead(skip);
        returnRead = (returnRead + skip) & (capacity - 1);
        framesConsumed += skip;
    }
    receive(left, right, n);
    if (trim) publishDelay();
    lateHold = std::max(0, lateHold - n);
    status.store(lateHold > 0 ? kLate : kRunning, std::memory_order_relaxed);
}

void CodecListen::silence(float* left, float* right, int n) noexcept {
    std::fill(left, left + n, 0.0f);
    if (right != nullptr) std::fill(right, right + n, 0.0f);
}

void CodecListen::send(const float* left, const float* right, int n) noexcept {
    const float* r = right != nullptr ? right : left;
    const int fit = std::min(n, sendFifo.getFreeSpace());
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    sendFifo.prepareToWrite(fit, start1, size1, start2, size2);
    float* out = sendBuffer.data();
    for (int i = 0; i < size1; ++i) {
        out[2 * (start1 + i)] = left[i];
        out[2 * (start1 + i) + 1] = r[i];
    }
    for (int i = 0; i < size2; ++i) {
        out[2 * (start2 + i)] = left[size1 + i];
        out[2 * (start2 + i) + 1] = r[size1 + i];
    }
    sendFifo.finishedWrite(size1 + size2);
    sendWrite = (sendWrite + size1 + size2) & (capacity - 1);
    if (size1 + size2 < n) {
        samplesUnsent += n - (size1 + size2);
        lateHold = static_cast<int>(std::min(rate, 1.0e9));
    }
}

void CodecListen::receive(float* left, float* right, int n) noexcept {
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    returnFifo.prepareToRead(n, start1, size1, start2, size2);
    const float* in = returnBuffer.data();
    for (int i = 0; i < size1; ++i) {
        left[i] = in[2 * (start1 + i)];
        if (right != nullptr) right[i] = in[2 * (start1 + i) + 1];
    }
    for (int i = 0; i < size2; ++i) {
        left[size1 + i] = in[2 * (start2 + i)];
        if (right != nullptr) right[size1 + i] = in[2 * (start2 + i) + 1];
    }
    returnFifo.finishedRead(size1 + size2);
    returnRead = (returnRead + size1 + size2) & (capacity - 1);
    framesConsumed += size1 + size2;
}

void CodecListen::discardReturned() noexcept {
    const int all = returnFifo.getNumReady();
    returnFifo.finishedRead(all);
    returnRead = (returnRead + all) & (capacity - 1);
}

void CodecListen::discardReturnedBefore(int position) noexcept {
    // Never past what is there: the worker wrote up to `position` before answering.
    const int stale = std::min((position - returnRead) & (capacity - 1), returnFifo.getNumReady());
    returnFifo.finishedRead(stale);
    returnRead = (returnRead + stale) & (capacity - 1);
}

void CodecListen::publishDelay() noexcept {
    // The next frame played is the decoded frame after those played, skipped or lost
    // on the way back; the decoded stream runs the codec's delay behind the frames
    // that were sent, which run samplesUnsent behind the frames that entered.
    const std::int64_t lost = worker != nullptr ? worker->framesLost.load(std::memory_order_relaxed) : 0;
    const auto frames = static_cast<double>(samplesSinceStart - samplesUnsent - framesConsumed - lost +
                                            codecDelayFrames.load(std::memory_order_acquire));
    delayMs.store(static_cast<float>(frames / rate * 1000.0), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------
// Worker

CodecListen::Worker::Worker(CodecListen& listen, EncoderFactory makeEncoder)
    : juce::Thread("Sheerstone codec listen"), owner(listen), factory(std::move(makeEncoder)) {
    epochSeen.store(owner.epoch.load());
}

CodecListen::Worker::~Worker() {
    stopThread(kStopTimeoutMs);
    decoder.reset();
    encoder.reset();
}

void CodecListen::Worker::run() {
    setUp();
    auto& send = owner.sendFifo;
    const int mask = owner.capacity - 1;
    while (!threadShouldExit()) {
        busy.store(true);
        const int epochNow = owner.epoch.load(std::memory_order_acquire);
        if (epochNow != epochSeen.load(std::memory_order_relaxed)) {
            if (ready && (encoder->reset() < 0 || decoder->reset() < 0)) {
                ready = false;
                isReady.store(false, std::memory_order_release);
                failed.store(true, std::memory_order_release);
            }
            // Only what the earlier run left behind: the new run's first frames may
            // already be waiting after it.
            const int stale = (owner.runStart.load(std::memory_order_relaxed) - sendRead) & mask;
            send.finishedRead(stale);
            sendRead = (sendRead + stale) & mask;
            framesLost.store(0, std::memory_order_relaxed);
            owner.returnRunStart.store(returnWrite, std::memory_order_relaxed);
            epochSeen.store(epochNow, std::memory_order_release);
        }
        if (!ready) {
            const int all = send.getNumReady();
            send.finishedRead(all);
            sendRead = (sendRead + all) & mask;
            busy.store(false);
            wait(kUnreadyWaitMs);
            continue;
        }
        const int waiting = send.getNumReady();
        if (waiting < kAacFrameFrames) {
            busy.store(false);
            wait(kIdleWaitMs);
            continue;
        }
        const int frames = std::min(waiting / kAacFrameFrames * kAacFrameFrames, kBatchFrames);
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        send.prepareToRead(frames, start1, size1, start2, size2);
        const float* in = owner.sendBuffer.data();
        std::memcpy(pcm.data(), in + 2 * start1, sizeof(float) * 2 * static_cast<std::size_t>(size1));
        std::memcpy(pcm.data() + 2 * size1, in + 2 * start2, sizeof(float) * 2 * static_cast<std::size_t>(size2));
        send.finishedRead(size1 + size2);
        sendRead = (sendRead + size1 + size2) & mask;
        encodeBatch(size1 + size2);
    }
}

void CodecListen::Worker::setUp() {
    const double hostRate = owner.rate;
    AudioStreamFormat pcmFormat;
    pcmFormat.kind = AudioStreamFormat::Kind::floatPcm;
    pcmFormat.sampleRate = hostRate;
    AudioStreamFormat aacFormat;
    aacFormat.kind = AudioStreamFormat::Kind::aac;
    aacFormat.sampleRate = aacRateFor(hostRate);
    aacFormat.framesPerPacket = 0;

    ConverterStatus status = 0;
    encoder = factory ? factory(pcmFormat, aacFormat, status) : createAacEncoder(pcmFormat, aacFormat, status);
    if (encoder == nullptr) {
        failed.store(true, std::memory_order_release);
        return;
    }
    if (encoder->setBitRate(kBitRate) < 0) {
        failed.store(true, std::memory_order_release);
        return;
    }
    owner.bitRate.store(encoder->bitRate(), std::memory_order_relaxed);

    const AudioStreamFormat completed = encoder->outputFormat();
    if (completed.kind != AudioStreamFormat::Kind::aac || !(completed.sampleRate > 0.0)) {
        failed.store(true, std::memory_order_release);
        return;
    }
    maxPacketSize = encoder->maxPacketSize();
    if (maxPacketSize <= 0) maxPacketSize = kFallbackPacketBytes;

    decoder = createAacDecoder(completed, encoder->magicCookie(), pcmFormat, status);
    if (decoder == nullptr) {
        failed.store(true, std::memory_order_release);
        return;
    }

    pcm.assign(static_cast<std::size_t>(kBatchFrames) * 2, 0.0f);
    decoded.assign(static_cast<std::size_t>(kDecodeFrames) * 2, 0.0f);
    packet.assign(static_cast<std::size_t>(maxPacketSize), 0);
    owner.codecDelayFrames.store(
        static_cast<int>(std::lround(encoder->primingFrames() * hostRate / completed.sampleRate)),
        std::memory_order_release);
    owner.aacRate.store(completed.sampleRate, std::memory_order_release);
    ready = true;
    isReady.store(true, std::memory_order_release);
}

void CodecListen::Worker::encodeBatch(int frames) {
    EncodeInput input{pcm.data(), frames, 0};
    for (int call = 0; call < kMaxEncodeCalls; ++call) {
        int bytes = 0;
        const ConverterStatus status = encoder->encode(encodeInput, &input, packet.data(), maxPacketSize, bytes);
        if (status != 0 && status != kNoMoreInput) {
            ready = false;
            isReady.store(false, std::memory_order_release);
            failed.store(true, std::memory_order_release);
            return;
        }
        if (bytes <= 0) return;

        DecodeInput source{packet.data(), bytes, false};
        for (int pull = 0; pull < kMaxDecodeCalls; ++pull) {
            int got = kDecodeFrames;
            const ConverterStatus decodeStatus = decoder->decode(decodeInput, &source, decoded.data(), got);
            if (got > 0) deliver(decoded.data(), got);
            if (got <= 0 || decodeStatus != 0) break;
        }
    }
}

void CodecListen::Worker::deliver(const float* frames, int count) {
    auto& back = owner.returnFifo;
    // Frames beyond the free space are dropped: nobody is listening that far behind.
    const int fit = std::min(count, back.getFreeSpace());
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    back.prepareToWrite(fit, start1, size1, start2, size2);
    float* out = owner.returnBuffer.data();
    std::memcpy(out + 2 * start1, frames, sizeof(float) * 2 * static_cast<std::size_t>(size1));
    std::memcpy(out + 2 * start2, frames + 2 * size1, sizeof(float) * 2 * static_cast<std::size_t>(size2));
    back.finishedWrite(size1 + size2);
    returnWrite = (returnWrite + size1 + size2) & (owner.capacity - 1);
    if (fit < count) framesLost.fetch_add(count - fit, std::memory_order_relaxed);
}

}  // namespace sheerstone
