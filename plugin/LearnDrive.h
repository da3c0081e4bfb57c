#pragma once
// Learn: set DRIVE once so that the music meets a loudness target. The audio
// thread only measures windows of 4 s (8 s for a short-term target), each at one
// DRIVE; the decisions, a fit of how the result moves with DRIVE, run on the
// message thread. The same decision procedure runs offline in the command-line
// tool, fed by a function that measures one window at a given DRIVE.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sheerstone {

// Target kinds, the same indices as the "target_kind" choice.
enum class LearnKind { Off = 0, Integrated = 1, ShortTermMax = 2, Plr = 3 };

// What one window measured. Loudness that does not exist is anything <= -1e299.
struct LearnWindow {
    double inIntegrated = -1.0e300;
    double outIntegrated = -1.0e300;
    double outShortTermMax = -1.0e300;
    double outTruePeakDb = -1.0e300;
};

struct LearnDecision {
    enum class Kind { Continue, Done, Stop };
    Kind kind = Kind::Continue;
    double drive = 0.0;
};

// The fit: from the windows measured so far, the next DRIVE or the end of the learn.
class LearnFit {
public:
    static constexpr double kDoneWithinDb = 0.25;
    static constexpr double kPriorSlope = 0.8;
    static constexpr double kMinSlope = 0.15;
    static constexpr double kMaxSlope = 1.2;
    static constexpr double kMaxStepDb = 12.0;
    static constexpr double kMinSpreadDb2 = 0.25;  // Sxx below this: the drives tried are too close to fit
    static constexpr double kQuietLufs = -69.0;
    static constexpr int kMaxWindows = 9;
    static constexpr double kMaxDrive = 30.0;

    void start(LearnKind kind, double target, double drive);
    // One finished window, measured at the last DRIVE handed out.
    LearnDecision decide(const LearnWindow& window);

    LearnKind kind() const noexcept { return learnKind; }
    double target() const noexcept { return learnTarget; }
    double currentDrive() const noexcept { return learnDrives.empty() ? 0.0 : learnDrives.back(); }
    const std::vector<double>& drives() const noexcept { return learnDrives; }
    const std::vector<double>& results() const noexcept { return learnResults; }
    double bestDrive() const noexcept { return learnBestDrive; }
    double bestError() const noexcept { return learnBestError; }

private:
    LearnKind learnKind = LearnKind::Integrated;
    double learnTarget = -8.0;
    double learnInputPowerSum = 0.0;
    int learnInputCount = 0;
    std::vector<double> learnDrives;
    std::vector<double> learnResults;
    double learnBestDrive = 0.0;
    double learnBestError = 1.0e9;
};

// Audio-thread side: measures the current window and publishes its results. The
// owner keeps the two analyzers (input before the engine, engine output) and resets
// them whenever beginPiece says a new window starts.
class LearnMeter {
public:
    static constexpr double kShortTermSettleSeconds = 3.0;

    void prepare(double sampleRate) noexcept;

    // Audio thread, at the top of a host block and before the block reads its
    // parameters: the message thread sets DRIVE before it starts a window, so a
    // window taken up here is measured at its DRIVE from its first sample. True when
    // a new window starts: the owner then resets both learn analyzers.
    bool beginPiece() noexcept;
    // Audio thread, after both analyzers took the piece. `Meter` gives shortTermLufs,
    // integratedLufs and truePeakDb.
    template <class Meter>
    void endPiece(int n, const Meter& in, const Meter& out) noexcept {
        if (samplesMeasured >= settleSamples) maxShortTerm = std::max(maxShortTerm, out.shortTermLufs());
        inIntegrated.store(static_cast<float>(clampLoudness(in.integratedLufs())), std::memory_order_relaxed);
        outIntegrated.store(static_cast<float>(clampLoudness(out.integratedLufs())), std::memory_order_relaxed);
        outShortTermMax.store(static_cast<float>(clampLoudness(maxShortTerm)), std::memory_order_relaxed);
        outTruePeakDb.store(static_cast<float>(clampLoudness(out.truePeakDb())), std::memory_order_relaxed);
        samplesMeasured += n;
        learnSamples.store(samplesMeasured, std::memory_order_release);
    }

    // Message thread.
    void startWindow() noexcept { learnGeneration.fetch_add(1, std::memory_order_release); }
    // Whether the audio thread measured at least `windowSamples` of the current window.
    bool windowComplete(std::int64_t windowSamples) const noexcept;
    LearnWindow results() const noexcept;
    std::int64_t samples() const noexcept { return learnSamples.load(std::memory_order_acquire); }
    // Whether the audio thread has taken up the window the message thread asked for.
    bool onCurrentWindow() const noexcept {
        return learnGenerationSeen.load(std::memory_order_acquire) == learnGeneration.load(std::memory_order_relaxed);
    }

    std::atomic<bool> learnActive{false};

private:
    // Published floats cannot hold the analyzer's -1e300; anything that low is "none".
    static double clampLoudness(double v) noexcept { return v > -1.0e9 ? v : -1.0e9; }

    std::atomic<int> learnGeneration{0};
    std::atomic<int> learnGenerationSeen{-1};
    std::atomic<std::int64_t> learnSamples{0};
    std::atomic<float> inIntegrated{-1.0e9f};
    std::atomic<float> outIntegrated{-1.0e9f};
    std::atomic<float> outShortTermMax{-1.0e9f};
    std::atomic<float> outTruePeakDb{-1.0e9f};
    std::int64_t samplesMeasured = 0;
    std::int64_t settleSamples = 0;
    double maxShortTerm = -1.0e9;
};

// The learn as the user sees it: idle, learning, done or stopped, with the result
// shown for a while. Message thread, driven by a 100 ms timer.
class LearnDrive {
public:
    enum State { Idle = 0, Learning = 1, Done = 2, Stopped = 3 };
    static constexpr int kResultTicks = 40;  // the result shows for 4 s
    static constexpr double kWindowSeconds = 4.0;
    static constexpr double kShortTermWindowSeconds = 8.0;
    static constexpr double kDriveMoveDb = 0.005;

    static double windowSeconds(LearnKind kind) noexcept {
        return kind == LearnKind::ShortTermMax ? kShortTermWindowSeconds : kWindowSeconds;
    }

    // The target a learn starts with: Off becomes Integrated, and then a value above
    // -3 (left over from a PLR target) becomes -8 LUFS.
    struct Target {
        LearnKind kind;
        double value;
    };
    static Target targetOnStart(LearnKind kind, double value) noexcept;

    // Starts measuring at `drive`.
    void begin(LearnKind kind, double target, double drive);
    // Stops a running learn at once; DRIVE stays where the last window put it.
    void cancel() noexcept;

    struct Tick {
        bool stopTimer = false;
        bool setDrive = false;  // move DRIVE to `drive`
        double drive = 0.0;
    };
    // One timer tick. `windowKind` is the target kind now (it sets the window length).
    // A decision's DRIVE goes to `applyDrive` before the next window starts, so the
    // audio thread never measures a window at the DRIVE before.
    Tick tick(double sampleRate, LearnKind windowKind, const std::function<void(double drive)>& applyDrive);

    int learnState() const noexcept { return state.load(std::memory_order_relaxed); }
    int windowNumber() const noexcept { return static_cast<int>(fit.results().size()) + 1; }
    double progress(double sampleRate, LearnKind windowKind) const noexcept;
    std::string caption(double drive, double sampleRate, LearnKind windowKind) const;
    const LearnFit& fitNow() const noexcept { return fit; }

    LearnMeter meter;

    // The offline learn of the command-line tool: `measure` plays the programme at a
    // DRIVE and reports the window. Returns the final state (Done or Stopped) and
    // DRIVE; windows that do not count are retried at most kMaxQuietRetries times.
    struct OfflineResult {
        State state = Stopped;
        double drive = 0.0;
        int windows = 0;
        LearnFit fit;
    };
    static constexpr int kMaxQuietRetries = 20;
    static OfflineResult runOffline(LearnKind kind, double target, double startDrive,
                                    const std::function<LearnWindow(double drive)>& measure);

private:
    std::atomic<int> state{Idle};
    int learnCountdown = 0;
    LearnFit fit;
};

// The caption under the LEARN key for a state, window number, progress (0..1) and DRIVE.
std::string learnCaption(int state, int windowNumber, double progress, double drive);

}  // namespace sheerstone
