#pragma once

#include <cstdint>
#include <memory>

#include "Params.h"

namespace kalmor::limiter {

// Result of one Engine::process call.
struct BlockStats {
    double reductionDb = 0.0;       // largest gain reduction of the cores, dB >= 0
    double floorReductionDb = 0.0;  // largest floor reduction of the active core, dB >= 0
    int clamps = 0;                 // output values changed by the final clamp
};

// Running statistics since the last reset or resetStats().
struct EngineStats {
    std::int64_t samples = 0;
    std::int64_t reducedSamples = 0;
    double reductionSumDb = 0.0;
    double reductionMaxDb = 0.0;
    std::int64_t reductionHistogram[240] = {};
    double inputEnergy = 0.0;
    double clipEnergy = 0.0;
    std::int64_t subLowCount = 0;
    std::int64_t subHighCount = 0;
    double subLowSumDb = 0.0;
    double subHighSumDb = 0.0;
    double subLowMaxDb = 0.0;
    double subHighMaxDb = 0.0;
    std::int64_t clamps = 0;
};

// The stereo true-peak limiter: drive, clip stage, sub lock, true-peak detection,
// two crossfadable look-ahead cores, containment, verify stage and a final clamp.
// In place, sample accurate, with a latency fixed at prepare. Not thread-safe: all
// calls come from one thread at a time; nothing allocates after prepare().
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void prepare(double sampleRate, const Params& params);
    void reset() noexcept;
    void setParams(const Params& params) noexcept;
    double process(float* left, float* right, int numSamples, BlockStats* stats) noexcept;
    // The input ends `samples` samples into the next process() call: what follows is
    // silence, and the output is cut where the input ends (a render trimmed to its
    // input's length). The verify stage then takes silence from that point on, so it
    // limits the output as it will be kept, a step into silence at the cut included,
    // instead of a tail the cut removes. reset() forgets it.
    void endInputAfter(std::int64_t samples) noexcept;

    int latencySamples() const noexcept;
    double effectiveCeilingDb() const noexcept;
    double codecMarginNowDb() const noexcept;
    const EngineStats& stats() const noexcept;
    void resetStats() noexcept;
    // True while the two cores crossfade after a change of the smoothing cascade.
    bool crossfading() const noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalmor::limiter
