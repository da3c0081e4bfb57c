// The audio thread's cost of the meter feed late in a long session: the worst and
// the mean time of a 64-sample callback at 48 kHz (output loudness meter plus feed)
// while the meter already holds minutes to hours of history. Every 400 ms the feed
// refreshes the integrated loudness and the loudness range; "exact" takes both
// whole from the exact block lists at that callback (what the feed once did),
// "sliced" is what the feed does now: the integrated loudness scanned 2048 blocks
// per hop, the range from the 0.01 LU histogram. A 64-sample callback lasts 1333 us.
//
// The history is built with the bare loudness meter (the analyzer's true-peak
// meters would take minutes to fill hours); the feed and the loudness queries are
// the plug-in's own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "limiter/Analyzer.h"
#include "limiter/Loudness.h"
#include "plugin/MeterFeed.h"

namespace {

using kalmor::limiter::Analyzer;
using kalmor::limiter::Loudness;

constexpr double kRate = 48000.0;
constexpr int kCallback = 64;
constexpr int kBlockSamples = 4800;  // one 100 ms loudness block

// Noise at a level that wanders from block to block over about 40 LU, with the odd
// jump, so the stores hold spread values as a long programme would give them.
class Programme {
public:
    Programme() : noise(kBlockSamples * 16) {
        std::uint64_t s = 99;
        double lp = 0.0;
        for (float& v : noise) {
            lp += (2.0 * uniform(s) - 1.0 - lp) * 0.4;
            v = static_cast<float>(2.0 * lp);
        }
    }

    // The next n samples (n never crosses a block), the same on both channels.
    void next(float* out, int n) {
        for (int i = 0; i < n; ++i) {
            if (position % kBlockSamples == 0) advanceLevel();
            out[i] = noise[static_cast<std::size_t>(position % noise.size())] * gain;
            ++position;
        }
    }

private:
    static double uniform(std::uint64_t& s) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    }

    void advanceLevel() {
        const double u = uniform(levelSeed);
        levelDb = u < 0.01 ? -45.0 + 40.0 * uniform(levelSeed) : std::clamp(levelDb + (u - 0.5) * 3.0, -50.0, -6.0);
        gain = static_cast<float>(std::pow(10.0, levelDb / 20.0));
    }

    std::vector<float> noise;
    std::uint64_t levelSeed = 7;
    double levelDb = -20.0;
    float gain = 0.1f;
    std::size_t position = 0;
};

// The analyzer's loudness answers, on a bare loudness meter. kSliced: the feed's
// way now (the integrated loudness scanned a slice per hop, the range from the
// histogram); otherwise both taken whole from the exact lists at the readout.
template <bool kSliced>
struct SessionMeter {
    Loudness loudness;
    Loudness::IntegratedScan scan;
    double whole = Analyzer::kMissing;

    static double orMissing(double v) { return std::isfinite(v) ? v : Analyzer::kMissing; }
    double momentaryLufs() const { return orMissing(Loudness::lufsOfPower(loudness.momentaryPower())); }
    double shortTermLufs() const { return orMissing(Loudness::lufsOfPower(loudness.shortTermPower())); }
    double liveLoudnessRangeLu() const {
        const double v = kSliced ? loudness.histogramLoudnessRangeLu() : loudness.loudnessRangeLu();
        return std::isfinite(v) ? v : 0.0;
    }
    void startIntegratedScan() {
        if (kSliced)
            scan.start(loudness);
        else
            whole = orMissing(loudness.integratedLufs());
    }
    bool stepIntegratedScan(int budget) { return kSliced ? scan.step(loudness, budget) : true; }
    double scannedIntegratedLufs() const { return kSliced ? orMissing(scan.lufs()) : whole; }
    void reset() { loudness.reset(); }
};

// Meters holding `minutes` of programme, built once and extended for longer sessions.
struct Session {
    Loudness meter;
    Programme programme;
    long long samples = 0;
    std::map<int, Loudness> byMinutes;

    Session() { meter.prepare(kRate, 2, nullptr, Analyzer::kGateCapacity); }

    const Loudness& at(int minutes) {
        auto found = byMinutes.find(minutes);
        if (found != byMinutes.end()) return found->second;
        std::vector<float> x(kBlockSamples);
        const long long wanted = static_cast<long long>(minutes) * 60 * static_cast<long long>(kRate);
        while (samples < wanted) {
            programme.next(x.data(), kBlockSamples);
            const float* ch[2] = {x.data(), x.data()};
            meter.process(ch, kBlockSamples);
            samples += kBlockSamples;
        }
        return byMinutes.emplace(minutes, meter).first->second;
    }
};

Session& session() {
    static Session s;
    return s;
}

// One iteration is one readout period of the feed: 76 hops of 256 samples.
template <bool kSliced>
void MeterFeedCallback(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    SessionMeter<kSliced> output{session().at(minutes)};
    sheerstone::MeterFeed feed;
    feed.prepare(kRate);
    Programme programme;
    std::vector<float> x(kCallback);
    kalmor::limiter::BlockStats stats;
    const int callbacksPerPeriod = 4 * feed.hopsPerReadout() * feed.hopSamples() / kCallback;

    double worst = 0.0, total = 0.0;
    long long callbacks = 0;
    // The slowest callback of each period is the one that refreshes the readouts;
    // their median is what that callback costs, free of the odd preemption.
    std::vector<double> periodWorst;
    for (auto _ : state) {
        double periodMax = 0.0;
        for (int c = 0; c < callbacksPerPeriod; ++c) {
            programme.next(x.data(), kCallback);
            const auto started = std::chrono::steady_clock::now();
            const float* ch[2] = {x.data(), x.data()};
            output.loudness.process(ch, kCallback);
            for (int offset = 0; offset < kCallback;) {
                const int chunk = std::min(feed.samplesLeftInHop(), kCallback - offset);
                feed.addChunk(x.data() + offset, x.data() + offset, chunk, stats, 0.5, output);
                offset += chunk;
            }
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
            periodMax = std::max(periodMax, us);
            total += us;
            ++callbacks;
        }
        worst = std::max(worst, periodMax);
        periodWorst.push_back(periodMax);
        benchmark::DoNotOptimize(feed.loudnessRangeLu.load());
    }
    std::sort(periodWorst.begin(), periodWorst.end());
    state.counters["worst_callback_us"] = worst;
    state.counters["readout_callback_us"] = periodWorst.empty() ? 0.0 : periodWorst[periodWorst.size() / 2];
    state.counters["mean_callback_us"] = total / static_cast<double>(std::max(1LL, callbacks));
    state.counters["history_h"] = static_cast<double>(output.loudness.blockCount()) / 36000.0;
}

// 26 minutes, 1.8 hours and 3.6 hours (the exact lists hold 3.64 hours).
BENCHMARK_TEMPLATE(MeterFeedCallback, false)
    ->Name("MeterFeedCallback/exact")
    ->ArgName("minutes")
    ->Arg(26)
    ->Arg(108)
    ->Arg(216)
    ->Iterations(25)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(MeterFeedCallback, true)
    ->Name("MeterFeedCallback/sliced")
    ->ArgName("minutes")
    ->Arg(26)
    ->Arg(108)
    ->Arg(216)
    ->Iterations(25)
    ->Unit(benchmark::kMillisecond);

}  // namespace
