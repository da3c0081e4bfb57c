#include "plugin/ScopeFeedReader.h"

#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace sheerstone {

namespace {

constexpr float kNone = -200.0f;
constexpr double kNominalHopsPerSecond = 187.5;
constexpr int kRmsEntries = 56;           // 0.3 s of hops
constexpr long long kMeterLookBack = 64;  // entries a frame's meters look at, at most
constexpr double kLevelFallDbPerSecond = 24.0;
constexpr double kReductionFallDbPerSecond = 20.0;
constexpr double kHoldSeconds = 2.0;

float decibels(float linear) { return linear > 1.0e-10f ? 20.0f * std::log10(linear) : kNone; }

float powerDecibels(double meanSquare) {
    return meanSquare >= 1.0e-20 ? static_cast<float>(10.0 * std::log10(meanSquare)) : kNone;
}

bool moved(float a, float b, float tolerance) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) != std::isnan(b);
    return std::abs(a - b) > tolerance;
}

float readout(const std::atomic<float>& value) {
    const float v = value.load(std::memory_order_relaxed);
    return std::isfinite(v) && v > MeterFeed::kNoValue ? v : kNone;
}

}  // namespace

float ScopeWatchedValues::targetLineOf(::SheerstoneAudioProcessor& processor) {
    auto raw = [&](const char* id) {
        const auto* value = processor.state().getRawParameterValue(id);
        return value != nullptr && std::isfinite(value->load()) ? value->load() : 0.0f;
    };
    const float target = std::round(raw(param::idOf(param::Id::targetValue)) * 10.0f) / 10.0f;
    switch (std::clamp(static_cast<int>(std::lround(raw(param::idOf(param::Id::targetKind)))), 0, 3)) {
        case 1:
        case 2: return target;
        case 3: return processor.meterFeed().effectiveCeilingDb.load(std::memory_order_relaxed) - target;
        default: return std::numeric_limits<float>::quiet_NaN();  // Off: no line
    }
}

ScopeWatchedValues ScopeWatchedValues::of(::SheerstoneAudioProcessor& processor, bool reducedEffects) {
    auto raw = [&](const char* id) {
        const auto* value = processor.state().getRawParameterValue(id);
        return value != nullptr ? value->load() : 0.0f;
    };
    auto& feed = processor.meterFeed();
    ScopeWatchedValues v;
    v.style = std::clamp(static_cast<int>(std::lround(raw(param::idOf(param::Id::style)))), 0, 2);
    v.ceiling = raw(param::idOf(param::Id::ceiling));
    v.effectiveCeiling = feed.effectiveCeilingDb.load(std::memory_order_relaxed);
    v.targetLine = targetLineOf(processor);
    v.integratedLufs = readout(feed.integratedLufs);
    v.truePeakMax = readout(feed.trueMaxDb);
    v.listenMode = std::clamp(feed.listenNow.load(std::memory_order_relaxed), 0, 3);
    v.codecMarginNow = feed.codecMarginNowDb.load(std::memory_order_relaxed);
    v.bypassed = raw(param::idOf(param::Id::bypass)) > 0.5f || feed.hostBypassedShown.load(std::memory_order_relaxed);
    v.reducedEffects = reducedEffects;
    return v;
}

bool ScopeFeedReader::watch(ui::Scope& scope, const ScopeWatchedValues& now) noexcept {
    if (now.style != scope.drawnStyle || moved(now.ceiling, scope.ceiling, 1.0e-4f)) {
        scope.groundDirty = scope.historyDirty = true;
    } else {
        if (moved(now.targetLine, scope.targetLine, 1.0e-4f)) scope.groundDirty = true;
        if (now.reducedEffects != scope.reducedEffects) scope.historyDirty = true;
    }
    if (scope.historyDirty) {
        scope.drawnCeiling = now.ceiling;
        scope.drawnStyle = now.style;
    }
    const bool codecMarginShown = now.codecMarginNow > 0.05f;
    const bool overlay =
        now.bypassed != scope.bypassed || codecMarginShown != scope.codecMarginShown ||
        now.listenMode != scope.listenMode || moved(now.effectiveCeiling, scope.effectiveCeiling, 0.001f) ||
        moved(now.truePeakMax, scope.truePeakMax, 0.001f) || moved(now.integratedLufs, scope.integratedLufs, 0.001f);
    scope.ceiling = now.ceiling;
    scope.targetLine = now.targetLine;
    scope.integratedLufs = now.integratedLufs;
    scope.truePeakMax = now.truePeakMax;
    scope.listenMode = now.listenMode;
    scope.effectiveCeiling = now.effectiveCeiling;
    scope.codecMarginShown = codecMarginShown;
    scope.bypassed = now.bypassed;
    scope.reducedEffects = now.reducedEffects;
    return overlay;
}

void ScopeFeedReader::clear(ui::Scope& scope) noexcept {
    scope.clearHistory();
    scope.reductionMeterDb = 0.0f;
    scope.reductionHoldDb = 0.0f;
    lastSeen = -1;
    holdSeconds = 0.0;
}

void ScopeFeedReader::ingest(ui::Scope& scope, const MeterFrame* frames, int count) noexcept {
    for (int i = 0; i < count; ++i) {
        const MeterFrame& g = frames[i];
        ui::HistoryEntry e;
        e.peakDb = decibels(g.peak);
        e.peakLeftDb = decibels(g.peakLeft);
        e.peakRightDb = decibels(g.peakRight);
        e.truePeakDb = decibels(g.truePeak);
        e.meanSquare = g.meanSquare;
        e.meanSquareLeft = g.meanSquareLeft;
        e.meanSquareRight = g.meanSquareRight;
        // fmax drops a NaN rather than carrying it into the drawing.
        e.reductionDb = std::fmax(g.reductionDb, 0.0f);
        e.slowReductionDb = std::min(e.reductionDb, std::fmax(g.slowReductionDb, 0.0f));
        e.shortTermLufs = g.shortTermLufs;
        e.momentaryLufs = g.momentaryLufs;
        e.peakHoldDb = e.peakDb;

        const long long previous = scope.newest;
        scope.append(e);
        // A peak hold spans the entry and its two neighbours, so the previous entry's is
        // known only now.
        if (previous >= 0 && previous >= scope.oldest) {
            auto& p = scope.entry(previous);
            const float before = scope.entry(std::max(previous - 1, scope.oldest)).peakDb;
            p.peakHoldDb = std::max({e.peakDb, p.peakDb, before});
        }
        double sum = 0.0;
        int n = 0;
        for (long long j = std::max(scope.newest - 8, scope.oldest); j <= scope.newest; ++j, ++n)
            sum += scope.entry(j).meanSquare;
        scope.entry(scope.newest).rmsDb = n > 0 ? powerDecibels(std::max(1.0e-20, sum / n)) : kNone;
    }
    scope.hopCounter += count;
}

bool ScopeFeedReader::updateMeters(ui::Scope& scope, double elapsedSeconds) noexcept {
    const double h = std::clamp(std::isfinite(elapsedSeconds) ? elapsedSeconds : 0.0, 0.0, 0.1);
    const auto levelFall = static_cast<float>(kLevelFallDbPerSecond * h);
    const auto reductionFall = static_cast<float>(kReductionFallDbPerSecond * h);
    bool active = false;

    if (scope.newest < 0 || scope.newest == lastSeen) {
        scope.meterLeftDb = std::max(kNone, scope.meterLeftDb - levelFall);
        scope.meterRightDb = std::max(kNone, scope.meterRightDb - levelFall);
        scope.reductionMeterDb = std::max(0.0f, scope.reductionMeterDb - reductionFall);
        active = scope.reductionMeterDb > 0.0f || scope.meterLeftDb > -60.0f;
    } else {
        float reduction = 0.0f, left = kNone, right = kNone;
        for (long long j = std::max({lastSeen + 1, scope.oldest, scope.newest - kMeterLookBack}); j <= scope.newest;
             ++j) {
            const auto& e = scope.entry(j);
            reduction = std::fmax(reduction, e.reductionDb);
            left = std::fmax(left, e.peakLeftDb);
            right = std::fmax(right, e.peakRightDb);
        }
        scope.meterLeftDb = std::max(scope.meterLeftDb - levelFall, left);
        scope.meterRightDb = std::max(scope.meterRightDb - levelFall, right);

        double sumLeft = 0.0, sumRight = 0.0;
        int n = 0;
        for (long long j = std::max(scope.oldest, scope.newest - (kRmsEntries - 1)); j <= scope.newest; ++j, ++n) {
            sumLeft += scope.entry(j).meanSquareLeft;
            sumRight += scope.entry(j).meanSquareRight;
        }
        scope.meterRmsLeftDb = powerDecibels(sumLeft / n);
        scope.meterRmsRightDb = powerDecibels(sumRight / n);

        scope.reductionMeterDb = std::max(scope.reductionMeterDb - reductionFall, reduction);
        if (reduction >= scope.reductionHoldDb) {
            scope.reductionHoldDb = reduction;
            holdSeconds = 0.0;
        }
        scope.meterShortTermLufs = scope.entry(scope.newest).shortTermLufs;
        scope.meterMomentaryLufs = scope.entry(scope.newest).momentaryLufs;
        lastSeen = scope.newest;
        active = true;
    }

    holdSeconds += h;
    if (holdSeconds > kHoldSeconds)
        scope.reductionHoldDb = std::max(scope.reductionMeterDb, scope.reductionHoldDb - reductionFall);
    return active;
}

bool ScopeFeedReader::scroll(ui::Scope& scope, double elapsedSeconds) noexcept {
    if (scope.newest < 0) return false;
    const double h = std::clamp(std::isfinite(elapsedSeconds) ? elapsedSeconds : 0.0, 0.0, 0.1);
    scope.scrollBurstHops = std::max(std::exp(-h / 1.5) * scope.scrollBurstHops, static_cast<double>(scope.hopCounter));
    scope.hopCounter = 0;
    // Stay behind the newest hop by a few columns and the largest recent burst, so that
    // bursts of frames do not make the display jump.
    const double lag = 3.0 * scope.hopsPerColumn + scope.scrollBurstHops + 1.5;
    const double target = static_cast<double>(scope.newest) + 0.5 - lag;
    const double previous = scope.scrollPosition;
    double position = target;
    if (previous > 0.0 && std::abs(target - previous) <= 400.0) {
        const double predicted = previous + kNominalHopsPerSecond * h;
        position = predicted + std::min(3.0 * h, 1.0) * (target - predicted);
    }
    position = std::min(position, static_cast<double>(scope.newest) + 0.5);
    scope.scrollPosition = position;

    // The window's column is settled here and nowhere else, so that a display with
    // nothing new to show reports no move and its frame composes nothing.
    const long long newColumn = std::min(scope.columnAtHop(position), scope.lastCompleteColumn());
    const bool moved = newColumn != scope.column;
    scope.column = newColumn;
    return moved;
}

float ScopeFeedReader::visibleMaxReduction(const ui::Scope& scope) const noexcept {
    if (scope.newest < 0) return 0.0f;
    const long long end =
        std::min(static_cast<long long>(std::floor((scope.column + 1) * scope.hopsPerColumn)) - 1, scope.newest);
    const long long start = std::max(scope.oldest, static_cast<long long>(std::floor(end - ui::Scope::kHopsPerWindow)));
    float largest = 0.0f;
    for (long long j = start; j <= end; ++j) largest = std::fmax(largest, scope.entry(j).reductionDb);
    return largest;
}

}  // namespace sheerstone
