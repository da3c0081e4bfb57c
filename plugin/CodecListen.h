#pragma once
// The CODEC listen mode: the limited output as a streaming service would play it,
// encoded to AAC at 256 kbps and decoded again. The codec cannot run on the audio
// thread, so each piece goes to a worker thread through one lock-free FIFO and
// comes back through another; playback starts once enough decoded audio waits,
// and whenever the worker cannot keep up the piece is silent instead of broken.
// The audio thread only copies frames.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "plugin/AacConverter.h"

namespace sheerstone {

class CodecListen {
public:
    // Published `status` values, drawn by the listen caption.
    static constexpr int kOff = 0;
    static constexpr int kStarting = 1;
    static constexpr int kRunning = 2;
    static constexpr int kLate = 3;
    static constexpr int kUnavailable = 4;

    static constexpr int kBitRate = 256000;
    static constexpr double kDefaultRate = 48000.0;

    // Creates the encoder for the worker; tests swap it to simulate a missing or a
    // misbehaving codec. Takes effect at the next prepare.
    using EncoderFactory = std::function<std::unique_ptr<AacEncoder>(
        const AudioStreamFormat& pcm, const AudioStreamFormat& aac, ConverterStatus& status)>;

    class Worker;

    CodecListen();
    ~CodecListen();
    CodecListen(const CodecListen&) = delete;
    CodecListen& operator=(const CodecListen&) = delete;

    // Stops any previous worker, sizes the FIFOs for the rate and starts a new
    // worker. Only while audio processing is suspended.
    void prepare(double sampleRate);
    // Stops and frees the worker; CODEC is silent and unavailable until the next prepare.
    void release();
    void setEncoderFactory(EncoderFactory factory);

    // One piece of output in CODEC, in place (any length).
    void process(float* left, float* right, int numSamples) noexcept;
    // A piece in any other mode: ends the run in progress, if any.
    void leave() noexcept;

    // The rate the AAC stream runs at for a host rate: the host rate when AAC has
    // it, else 44100 for multiples of 44100 and 48000 otherwise.
    static double aacRateFor(double hostRate) noexcept;

    double sampleRate() const noexcept { return rate; }
    int primeTargetFrames() const noexcept { return primeTarget; }
    int trimThresholdFrames() const noexcept { return trimThreshold; }
    // The worker's converters are set up (false before setup, after a failure and
    // without a worker). Any thread.
    bool workerReady() const noexcept;
    // The AAC rate of the running encoder, 0 until it is set up. Any thread.
    double encoderRate() const noexcept { return aacRate.load(std::memory_order_acquire); }
    // The worker has taken the latest run and encoded everything it can; nothing
    // more will come back until more is sent. For tests and benchmarks that step
    // the audio side against the worker.
    bool workerCaughtUp() const noexcept;
    // Decoded frames waiting to be played.
    int framesReady() const noexcept { return returnFifo.getNumReady(); }

    // Read by the editor.
    std::atomic<int> status{kOff};
    std::atomic<float> delayMs{0.0f};
    std::atomic<int> bitRate{0};
    // Moves on at the start of every codec run; the worker answers through its own
    // `epochSeen`.
    std::atomic<int> epoch{0};
    // Where in the send FIFO the latest run begins: frames before it belong to an
    // earlier run and the worker drops them. Written before `epoch` moves on.
    std::atomic<int> runStart{0};
    // Where in the return FIFO the run the worker answered begins: frames before it
    // were decoded for an earlier run, frames after it already belong to this one.
    // Written by the worker before `epochSeen` moves on.
    std::atomic<int> returnRunStart{0};

private:
    friend class Worker;

    void silence(float* left, float* right, int n) noexcept;
    void send(const float* left, const float* right, int n) noexcept;
    void receive(float* left, float* right, int n) noexcept;
    void discardReturned() noexcept;
    void discardReturnedBefore(int position) noexcept;
    void publishDelay() noexcept;

    double rate = kDefaultRate;
    int capacity = 0;
    std::vector<float> sendBuffer, returnBuffer;
    juce::AbstractFifo sendFifo{1};
    juce::AbstractFifo returnFifo{1};
    std::unique_ptr<Worker> worker;
    EncoderFactory encoderFactory;

    // Audio-thread state of the run.
    bool active = false;
    bool priming = true;
    // The worker has taken this run's epoch: from here on everything it returns
    // belongs to the run, so sending starts only then.
    bool acknowledged = false;
    int sendWrite = 0;
    int returnRead = 0;
    std::int64_t samplesSinceStart = 0;
    // Input frames of this run that did not fit into the send FIFO, and decoded
    // frames played or skipped: with the codec's own delay they give the delay.
    std::int64_t samplesUnsent = 0;
    std::int64_t framesConsumed = 0;
    int primeTarget = 4096;
    int trimThreshold = 8192;
    int lateHold = 0;

    // Published by the worker once set up: the codec's delay in host frames.
    std::atomic<int> codecDelayFrames{0};
    std::atomic<double> aacRate{0.0};
};

// The encode/decode thread, alive from one prepare to the next release.
class CodecListen::Worker : public juce::Thread {
public:
    static constexpr int kBatchFrames = 4096;
    static constexpr int kAacFrameFrames = 1024;
    static constexpr int kDecodeFrames = 8192;
    static constexpr int kMaxEncodeCalls = 64;
    static constexpr int kMaxDecodeCalls = 7;
    static constexpr int kIdleWaitMs = 2;
    static constexpr int kUnreadyWaitMs = 20;
    static constexpr int kStopTimeoutMs = 2000;
    // A status of our own for "the input callback has nothing more", distinct from
    // every codec error (those are negative).
    static constexpr ConverterStatus kNoMoreInput = ('s' << 24) | ('h' << 16) | ('n' << 8) | 'i';

    Worker(CodecListen& owner, EncoderFactory factory);
    ~Worker() override;

    void run() override;

    std::atomic<bool> failed{false};
    std::atomic<int> epochSeen{0};
    std::atomic<bool> isReady{false};
    // Set from the top of a loop turn until the worker finds nothing to encode.
    std::atomic<bool> busy{true};
    // Decoded frames of this run that found the return FIFO full and were dropped.
    std::atomic<std::int64_t> framesLost{0};

private:
    void setUp();
    void encodeBatch(int frames);
    void deliver(const float* frames, int count);

    CodecListen& owner;
    EncoderFactory factory;
    std::unique_ptr<AacEncoder> encoder;
    std::unique_ptr<AacDecoder> decoder;
    bool ready = false;
    std::vector<float> pcm;
    std::vector<float> decoded;
    std::vector<std::uint8_t> packet;
    int maxPacketSize = 0;
    int sendRead = 0;
    int returnWrite = 0;
};

}  // namespace sheerstone
