#pragma once

#include <cstdint>

#include "HalfbandTables.h"
#include "HalfbandUp.h"

namespace kalmor::limiter {

// Estimates, for each input sample, the largest magnitude the continuous signal
// reaches within half a sample of it: 8x interpolation by three half-band stages,
// a nine-point maximum around the sample's oversampled position and a parabolic
// refinement. Answers with a fixed delay of 50 samples at every rate.
class TruePeakDetector {
public:
    static constexpr int kLatency = 50;  // floor((8*43 + 4*8 + 2*8 + 12) / 8)

    TruePeakDetector() noexcept;
    void reset() noexcept;

    // Returns true once 50 samples were pushed since the reset; the estimate then
    // belongs to the sample pushed 50 pushes earlier. Nothing is written otherwise.
    bool push(double x, double& peak) noexcept;

    // first.push(x[0], peak[0]) and second.push(x[1], peak[1]) with the same results,
    // the two detectors going through their stages side by side so their chains of
    // dependent operations overlap. ready[i] is what push would return.
    static void pushInStep(TruePeakDetector& first, TruePeakDetector& second, const double x[2], double peak[2],
                           bool ready[2]) noexcept;

    // push(x[i], peak[i]) for i = 0 .. count - 1 with the same results, ready[i] being
    // what push would return (peak[i] is 0 where it is false). Each stage runs over a
    // whole run of inputs at a time, several outputs side by side in vector lanes,
    // which is far cheaper than one push per sample where no sample depends on the
    // answer for the one before it.
    void pushRun(const double* x, int count, double* peak, bool* ready) noexcept;

    // pushRun for a caller that only needs to know an estimate where it may pass a cap:
    // where sample i's estimate may exceed caps[i], peak[i] is that estimate; elsewhere
    // it is the largest of the nine magnitudes the estimate refines, which lies at or
    // below both the estimate and the cap. Cheaper, as those samples are not refined.
    void pushRunCapped(const double* x, int count, const double* caps, double* peak, bool* ready) noexcept;

    // pushRun for a caller that keeps only the largest estimate: the larger of `floor`
    // and the largest estimate of the run, which is exactly what taking the maximum of
    // `floor` and every estimate pushRun gives. Cheaper, as most samples can be ruled
    // out without refining their estimate.
    double pushRunLargest(const double* x, int count, double floor) noexcept;

    int latency() const noexcept { return kLatency; }

private:
    struct Dispatch;
    friend struct Dispatch;
    // The body of push and pushInStep for N detectors, built once per instruction set.
    template <int N>
    static void run(TruePeakDetector* const* detectors, const double* x, double* peak, bool* ready) noexcept;
    // pushRun's body for at most kRun inputs, built once per instruction set.
    static constexpr int kRun = 64;
    // With `largest`, peak and ready are not written: *largest becomes the larger of
    // itself and the chunk's largest estimate. With `caps`, as pushRunCapped.
    void runChunk(const double* x, int count, double* peak, bool* ready, double* largest, const double* caps) noexcept;
    static double refineAt(const double* magnitude, int j) noexcept;
    static double largestOfNine(const double* magnitude, int j) noexcept;

    HalfbandUp<88> stage1_;
    HalfbandUpInGroups<18, 2> stage2_;  // two 2x values a sample
    HalfbandUpInGroups<18, 4> stage3_;  // four 4x values a sample
    // The magnitudes of the last push's eight oversampled values: the windows of the
    // next push's estimate reach back into them.
    double lastMagnitudes_[8] = {};
    std::int64_t pushed_ = 0;
};

}  // namespace kalmor::limiter
