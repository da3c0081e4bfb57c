/*
 * Measures a stereo stream: loudness always, the sample peak and the engine's true-peak detectors
 * unless the scope is loudness only, and Annex 2 and fold-down peaks only for the full scope.
 * process hands each block to the enabled parts and keeps the running peaks in Impl, which the
 * live getters read between blocks. finish drains the detectors with zeros and gathers a Metrics
 * record, which toJson writes with fixed keys and locale-independent numbers. prepare sets the
 * sample rate and then resets everything; reset starts a new measurement at the same rate.
 */
#include "Analyzer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Annex2TruePeak.h"
#include "DetMath.h"
#include "FoldDownPeak.h"
#include "Loudness.h"
#include "TruePeakDetector.h"

namespace kalmor::limiter {

namespace {

constexpr int kFlushSamples = 64;  // more than the detectors' 50-sample delay
constexpr double kMissingBelow = -1e299;

double finiteOr(double v, double fallback) noexcept { return std::isfinite(v) ? v : fallback; }

double dbOrMissing(double linear) noexcept { return linear > 0.0 ? gainToDb(linear) : Analyzer::kMissing; }

// "%.4f" or null, without printf: the host may have switched the C locale to one
// with a decimal comma, and the report must stay JSON.
char* appendValue(char* at, char* end, double v) noexcept {
    if (v <= kMissingBelow || !std::isfinite(v)) {
        constexpr char kNull[] = "null";
        // Both appends stop at end: text is cut short there, and a number that does not fit is
        // left out.
        const std::size_t n = std::min<std::size_t>(sizeof(kNull) - 1, static_cast<std::size_t>(end - at));
        std::memcpy(at, kNull, n);
        return at + n;
    }
    const auto r = std::to_chars(at, end, v, std::chars_format::fixed, 4);
    return r.ec == std::errc() ? r.ptr : at;
}

char* appendText(char* at, char* end, const char* text) noexcept {
    const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(end - at));
    std::memcpy(at, text, n);
    return at + n;
}

}  // namespace

std::string Metrics::toJson() const {
    static constexpr const char* kKeys[9] = {"{\"integrated_lufs\":",
                                             ",\"max_short_term_lufs\":",
                                             ",\"max_momentary_lufs\":",
                                             ",\"lra_lu\":",
                                             ",\"sample_peak_db\":",
                                             ",\"true_peak_db\":",
                                             ",\"true_peak_annex2_db\":",
                                             ",\"fold_down_true_peak_db\":",
                                             ",\"plr_db\":"};
    // values follows the order of kKeys one to one.
    const double values[9] = {integratedLufs, maxShortTermLufs, maxMomentaryLufs,   lraLu, samplePeakDb,
                              truePeakDb,     truePeakAnnex2Db, foldDownTruePeakDb, plrDb};
    char buffer[512];
    char* const end = buffer + sizeof(buffer) - 1;
    char* at = buffer;
    for (int i = 0; i < 9; ++i) {
        at = appendText(at, end, kKeys[i]);
        at = appendValue(at, end, values[i]);
    }
    at = appendText(at, end, "}");
    return std::string(buffer, static_cast<std::size_t>(at - buffer));
}

struct Analyzer::Impl {
    explicit Impl(Scope s) noexcept : truePeaks(s != Scope::Loudness), reportPeaks(s == Scope::Everything) {}
    const bool truePeaks;    // the engine's detectors and the sample peak
    const bool reportPeaks;  // Annex 2 and fold-down
    Loudness loudness;
    Loudness::IntegratedScan integratedScan;
    Annex2TruePeak annex2;
    FoldDownPeak foldDown;
    TruePeakDetector detectors[2];
    double truePeak = 0.0;
    double samplePeak = 0.0;
    // The largest true peak since takeTruePeakSpan last cleared it, while truePeak covers
    // everything since reset.
    double truePeakSpan = 0.0;

    void pushDetector(int channel, double v) noexcept {
        double peak = 0.0;
        // Only a push that returns true has put an estimate in peak.
        if (detectors[channel].push(v, peak)) {
            truePeak = std::max(truePeak, peak);
            truePeakSpan = std::max(truePeakSpan, peak);
        }
    }
};

Analyzer::Analyzer(Scope scope) : impl_(std::make_unique<Impl>(scope)) {}

Analyzer::~Analyzer() = default;

bool Analyzer::prepare(double fs) {
    // Only the loudness result is returned; Annex 2 and fold-down are prepared whatever the scope.
    const bool ok = impl_->loudness.prepare(fs, 2, nullptr, kGateCapacity);
    impl_->annex2.prepare(fs);
    impl_->foldDown.prepare(fs);
    reset();
    return ok;
}

void Analyzer::reset() noexcept {
    Impl& m = *impl_;
    m.loudness.reset();
    m.annex2.reset();
    m.foldDown.reset();
    m.detectors[0].reset();
    m.detectors[1].reset();
    m.truePeak = 0.0;
    m.samplePeak = 0.0;
    m.truePeakSpan = 0.0;
}

void Analyzer::process(const float* left, const float* right, int numSamples) noexcept {
    // An empty block or a missing channel is ignored as a whole.
    if (numSamples <= 0 || left == nullptr || right == nullptr) return;
    Impl& m = *impl_;
    const float* pair[2] = {left, right};
    // Loudness gets the raw samples in every scope.
    m.loudness.process(pair, numSamples);
    if (m.reportPeaks) {
        m.annex2.process(pair, 2, numSamples);
        m.foldDown.process(pair, 2, numSamples);
    }
    if (!m.truePeaks) return;
    // Only the largest estimate counts, so each detector takes the block in runs and
    // reports just that.
    constexpr int kChunk = 256;
    double values[kChunk];
    for (int c = 0; c < 2; ++c) {
        const float* x = pair[c];
        // The running values start from the stored ones, so the second channel continues from the
        // first and the results are maxima over both.
        double samplePeak = m.samplePeak;
        double truePeak = m.truePeak;
        double span = m.truePeakSpan;
        for (int at = 0; at < numSamples; at += kChunk) {
            const int n = std::min(kChunk, numSamples - at);
            for (int i = 0; i < n; ++i) {
                double v = static_cast<double>(x[at + i]);
                // A NaN or infinity counts as silence for the peaks, so one bad sample cannot make
                // them unreadable.
                if (!std::isfinite(v)) v = 0.0;
                samplePeak = std::max(samplePeak, std::fabs(v));
                values[i] = v;
            }
            // The span never exceeds the running peak, so the run's largest estimate
            // above the span is all either of them can take.
            const double largest = m.detectors[c].pushRunLargest(values, n, span);
            truePeak = std::max(truePeak, largest);
            span = largest;
        }
        m.samplePeak = samplePeak;
        m.truePeak = truePeak;
        m.truePeakSpan = span;
    }
}

double Analyzer::momentaryLufs() const noexcept {
    return finiteOr(Loudness::lufsOfPower(impl_->loudness.momentaryPower()), kMissing);
}

double Analyzer::shortTermLufs() const noexcept {
    return finiteOr(Loudness::lufsOfPower(impl_->loudness.shortTermPower()), kMissing);
}

double Analyzer::integratedLufs() const noexcept { return finiteOr(impl_->loudness.integratedLufs(), kMissing); }

// A range that cannot be measured reads 0 here but kMissing from the live version.
double Analyzer::loudnessRangeLu() const noexcept { return finiteOr(impl_->loudness.loudnessRangeLu(), 0.0); }

double Analyzer::liveLoudnessRangeLu() const noexcept {
    return finiteOr(impl_->loudness.histogramLoudnessRangeLu(), kMissing);
}

void Analyzer::startIntegratedScan() noexcept { impl_->integratedScan.start(impl_->loudness); }

bool Analyzer::stepIntegratedScan(int budget) noexcept { return impl_->integratedScan.step(impl_->loudness, budget); }

double Analyzer::scannedIntegratedLufs() const noexcept { return finiteOr(impl_->integratedScan.lufs(), kMissing); }

double Analyzer::truePeakDb() const noexcept { return dbOrMissing(impl_->truePeak); }

// Hands out the largest true peak since the last take and starts a new span; truePeak is kept.
double Analyzer::takeTruePeakSpan() noexcept {
    const double span = impl_->truePeakSpan;
    impl_->truePeakSpan = 0.0;
    return span;
}

const Loudness& Analyzer::loudness() const noexcept { return impl_->loudness; }

Metrics Analyzer::finish() noexcept {
    Impl& m = *impl_;
    // Zero samples drain each detector so the stream's final samples are measured too.
    static constexpr float kZeros[kFlushSamples] = {};
    if (m.reportPeaks) {
        // Annex 2 has its own flush; fold-down just takes the zeros as one more block.
        m.annex2.flush(2);
        const float* zeros[2] = {kZeros, kZeros};
        m.foldDown.process(zeros, 2, kFlushSamples);
    }
    if (m.truePeaks)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kFlushSamples; ++i) m.pushDetector(c, 0.0);

    Metrics r;
    r.integratedLufs = finiteOr(m.loudness.integratedLufs(), kMissing);
    r.maxShortTermLufs = finiteOr(Loudness::lufsOfPower(m.loudness.maxShortTermPower()), kMissing);
    r.maxMomentaryLufs = finiteOr(Loudness::lufsOfPower(m.loudness.maxMomentaryPower()), kMissing);
    r.lraLu = finiteOr(m.loudness.loudnessRangeLu(), 0.0);
    r.samplePeakDb = dbOrMissing(m.samplePeak);
    r.truePeakDb = dbOrMissing(m.truePeak);
    r.truePeakAnnex2Db = m.annex2.maxLinear() > 0.0 ? m.annex2.maxDbTP() : kMissing;
    r.foldDownTruePeakDb = m.foldDown.maxLinear() > 0.0 ? m.foldDown.maxDbTPHalfSum() : kMissing;
    // PLR is true peak minus integrated loudness, e.g. -1.0 dBTP and -14.0 LUFS give 13.0; with
    // either missing it is 0.
    r.plrDb =
        (r.truePeakDb > kMissingBelow && r.integratedLufs > kMissingBelow) ? r.truePeakDb - r.integratedLufs : 0.0;
    return r;
}

}  // namespace kalmor::limiter
