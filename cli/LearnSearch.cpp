#include "cli/LearnSearch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace sheerstone::cli {

namespace {

constexpr double kMissingBelow = -1.0e299;
// Before any slope is known: what a typical mastering DRIVE of 4 to 8 dB gives per dB,
// under plain gain because limiting takes some of every dB away.
constexpr double kPriorSlope = 0.7;
// How much DRIVE beyond the plain gain the first guess adds per dB that must be limited.
constexpr double kLimitedShare = 0.25;
constexpr double kMinSlope = 0.05;
constexpr double kMaxSlope = 1.5;
// Extrapolating towards the target, step this much further than the straight line
// says, and aim a little (a share of kAimWithin) past the target: loudness mostly
// bends over as DRIVE grows, so the line falls short, and landing just past the
// target brackets it for regula falsi.
constexpr double kStepBeyond = 0.15;
constexpr double kAimPast = 0.6;
// A silent trial says nothing of the slope: step this far up instead.
constexpr double kSilentStepDb = 10.0;
// Where the slope is probed when the very first trial already sat at full DRIVE.
constexpr double kSlopeProbeDb = 6.0;

struct Point {
    double drive = 0.0;
    double g = 0.0;  // signed distance from the target, rising with DRIVE; -inf for silence
    kalmor::limiter::Metrics metrics;
};

double quantise(double drive) {
    const double stepped = std::round(drive / LearnSearch::kDriveStep) * LearnSearch::kDriveStep;
    return std::clamp(stepped, 0.0, LearnSearch::kMaxDrive);
}

double magnitude(const Point& p) {
    return std::isfinite(p.g) ? std::abs(p.g) : std::numeric_limits<double>::infinity();
}

// The slope between the two points with finite distance nearest to `from` on its side.
double slopeNear(const std::vector<Point>& points, const Point& from, bool below) {
    const Point* other = nullptr;
    for (const auto& p : points) {
        if (!std::isfinite(p.g) || p.drive == from.drive || (p.g < 0.0) != below) continue;
        if (other == nullptr || std::abs(p.drive - from.drive) < std::abs(other->drive - from.drive)) other = &p;
    }
    if (other == nullptr || !std::isfinite(from.g)) return kPriorSlope;
    const double slope = (from.g - other->g) / (from.drive - other->drive);
    return std::clamp(slope, kMinSlope, kMaxSlope);
}

}  // namespace

double LearnSearchResult::totalSeconds() const noexcept {
    double total = 0.0;
    for (const auto& t : trials) total += t.seconds;
    return total;
}

LearnSearch::LearnSearch(LearnKind kind, double target) : searchKind(kind), searchTarget(target) {
    if (kind == LearnKind::Off) throw std::invalid_argument("a learn needs a target kind other than Off");
}

double LearnSearch::valueOf(LearnKind kind, const kalmor::limiter::Metrics& m) noexcept {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (kind) {
        case LearnKind::Integrated: return m.integratedLufs > kMissingBelow ? m.integratedLufs : nan;
        case LearnKind::ShortTermMax: return m.maxShortTermLufs > kMissingBelow ? m.maxShortTermLufs : nan;
        case LearnKind::Plr:
            // The metrics carry PLR as 0 when either side is missing.
            return m.integratedLufs > kMissingBelow && m.truePeakDb > kMissingBelow ? m.plrDb : nan;
        case LearnKind::Off: break;
    }
    return nan;
}

double LearnSearch::firstGuess(const kalmor::limiter::Metrics& input, double ceilingDb) const noexcept {
    const double value = valueOf(searchKind, input);
    if (!std::isfinite(value)) return 0.0;
    const double headroom = input.truePeakDb > kMissingBelow ? ceilingDb - input.truePeakDb : 0.0;
    // PLR only falls once the peaks meet the ceiling, and then about dB for dB.
    if (searchKind == LearnKind::Plr) return quantise(std::max(headroom, 0.0) + value - searchTarget);
    const double gain = searchTarget - value;
    return quantise(gain + kLimitedShare * std::max(0.0, gain - std::max(headroom, 0.0)));
}

LearnSearchResult LearnSearch::run(double firstDrive, const RenderAt& renderAt, const Progress& progress) const {
    const double sign = searchKind == LearnKind::Plr ? -1.0 : 1.0;
    LearnSearchResult result;
    std::vector<Point> points;

    auto evaluate = [&](double drive) -> std::optional<Point> {
        drive = quantise(drive);
        for (const auto& p : points)
            if (p.drive == drive) return std::nullopt;  // nothing new to learn there
        const auto started = std::chrono::steady_clock::now();
        Point p{drive, 0.0, renderAt(drive)};
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double value = valueOf(searchKind, p.metrics);
        p.g = std::isfinite(value) ? sign * (value - searchTarget) : -std::numeric_limits<double>::infinity();
        result.trials.push_back({drive, value, seconds});
        if (progress) progress(static_cast<int>(result.trials.size()), result.trials.back());
        points.push_back(p);
        return p;
    };

    // The bracket: lo falls short of the target, hi goes past it. loG and hiG are the
    // distances regula falsi works with; Illinois halves the one kept twice running.
    std::optional<Point> lo, hi;
    double loG = 0.0, hiG = 0.0;
    int lastMoved = 0;  // -1 lo moved last, +1 hi moved last
    auto place = [&](const Point& p) {
        if (p.g < 0.0) {
            if (!lo || p.drive > lo->drive) {
                lo = p;
                loG = p.g;
                if (lastMoved == -1 && hi) hiG *= 0.5;
                lastMoved = -1;
            }
        } else if (p.g > 0.0) {
            if (!hi || p.drive < hi->drive) {
                hi = p;
                hiG = p.g;
                if (lastMoved == 1 && lo) loG *= 0.5;
                lastMoved = 1;
            }
        }
    };

    std::optional<Point> last = evaluate(firstDrive);
    place(*last);
    while (last && magnitude(*last) > kAimWithin && static_cast<int>(result.trials.size()) < kMaxRenders) {
        double next = 0.0;
        if (lo && hi) {
            const double width = hi->drive - lo->drive;
            if (width <= 1.5 * kDriveStep) break;
            const double middle = 0.5 * (lo->drive + hi->drive);
            next = std::isfinite(loG) ? lo->drive - loG * width / (hiG - loG) : middle;
            // Regula falsi that hugs one end gains almost nothing per render: bisect.
            const double margin = std::max(kDriveStep, 0.05 * width);
            if (!(next > lo->drive + margin && next < hi->drive - margin)) next = middle;
        } else if (lo) {
            if (lo->drive >= kMaxDrive) {
                // One more trial a little lower tells whether the ceiling holds the output back.
                const auto measured =
                    std::count_if(points.begin(), points.end(), [](const Point& p) { return std::isfinite(p.g); });
                if (measured >= 2 || !std::isfinite(lo->g) || searchKind == LearnKind::Plr) break;
                next = kMaxDrive - kSlopeProbeDb;
            } else {
                next = std::isfinite(lo->g) ? lo->drive + ((1.0 + kStepBeyond) * -lo->g + kAimPast * kAimWithin) /
                                                              slopeNear(points, *lo, true)
                                            : lo->drive + kSilentStepDb;
                next = std::max(next, lo->drive + kDriveStep);
            }
        } else {
            if (hi->drive <= 0.0) break;
            next = hi->drive - ((1.0 + kStepBeyond) * hi->g + kAimPast * kAimWithin) / slopeNear(points, *hi, false);
            next = std::min(next, hi->drive - kDriveStep);
        }
        last = evaluate(next);
        if (last) place(*last);
    }

    const Point* best = nullptr;
    for (const auto& p : points)
        if (best == nullptr || magnitude(p) < magnitude(*best)) best = &p;
    result.drive = best->drive;
    result.metrics = best->metrics;
    result.value = valueOf(searchKind, best->metrics);

    using Verdict = LearnSearchResult::Verdict;
    if (!std::isfinite(best->g))
        result.verdict = Verdict::Silent;
    else if (std::abs(best->g) <= kTolerance)
        result.verdict = Verdict::Met;
    else if (!hi && lo && lo->drive >= kMaxDrive) {
        // How much the last few dB of DRIVE still bought.
        const double slope = slopeNear(points, *lo, true);
        const bool measured =
            std::count_if(points.begin(), points.end(), [](const Point& p) { return std::isfinite(p.g); }) >= 2;
        result.verdict = searchKind != LearnKind::Plr && measured && slope < kCeilingSlope ? Verdict::HeldByCeiling
                                                                                           : Verdict::ShortAtFullDrive;
    } else if (!lo && hi && hi->drive <= 0.0)
        result.verdict = Verdict::LoudAtNoDrive;
    else
        result.verdict = Verdict::Closest;
    return result;
}

const char* learnKindName(LearnKind kind) noexcept {
    switch (kind) {
        case LearnKind::Integrated: return "integrated";
        case LearnKind::ShortTermMax: return "short_term_max";
        case LearnKind::Plr: return "plr";
        case LearnKind::Off: break;
    }
    return "off";
}

const char* verdictName(LearnSearchResult::Verdict verdict) noexcept {
    using Verdict = LearnSearchResult::Verdict;
    switch (verdict) {
        case Verdict::Met: return "met";
        case Verdict::Closest: return "closest";
        case Verdict::LoudAtNoDrive: return "loud_at_no_drive";
        case Verdict::ShortAtFullDrive: return "short_at_full_drive";
        case Verdict::HeldByCeiling: return "held_by_ceiling";
        case Verdict::Silent: return "silent";
    }
    return "closest";
}

}  // namespace sheerstone::cli
