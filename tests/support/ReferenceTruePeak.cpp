#include "ReferenceTruePeak.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sheerstone::test {
namespace {

constexpr int kPhases = 16;
constexpr int kHalfSpan = 192;  // the kernel reaches this many samples on either side
constexpr int kTaps = 2 * kHalfSpan;
constexpr double kCutoff = 0.489;  // cycles per sample; the stop-band starts near 0.5
constexpr double kBeta = 12.3;     // Kaiser window for roughly 120 dB of stop-band
constexpr int kRefined = 8;        // oversampled maxima refined on the continuous kernel
constexpr int kGoldenSteps = 32;

double besselI0(double x) {
    const double q = 0.25 * x * x;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 200 && term > 1e-18 * sum; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

// The interpolation kernel at t samples from the sample it weights.
double kernel(double t) {
    if (std::fabs(t) >= kHalfSpan) return 0.0;
    static const double windowNorm = besselI0(kBeta);
    const double u = t / kHalfSpan;
    const double window = besselI0(kBeta * std::sqrt(1.0 - u * u)) / windowNorm;
    const double x = 2.0 * kCutoff * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    return 2.0 * kCutoff * sinc * window;
}

// The polyphase form of the kernel: row p gives the oversampled point p/16 after
// sample i from the samples i + kHalfSpan - j, j = 0..kTaps-1.
const std::vector<double>& phaseTable() {
    static const std::vector<double> table = [] {
        std::vector<double> t(static_cast<std::size_t>(kPhases * kTaps));
        for (int p = 0; p < kPhases; ++p)
            for (int j = 0; j < kTaps; ++j) {
                // Sample n = i + kHalfSpan - j weighted at time i + p/16: offset t - n.
                const double offset = static_cast<double>(p) / kPhases - (kHalfSpan - j);
                t[static_cast<std::size_t>(p * kTaps + j)] = kernel(offset);
            }
        return t;
    }();
    return table;
}

struct Signal {
    std::vector<double> padded;  // 2 * kHalfSpan zeros on either side
    std::size_t count = 0;
    double at(long long n) const {  // n in the original indexing
        const long long i = n + 2 * kHalfSpan;
        return i >= 0 && i < static_cast<long long>(padded.size()) ? padded[static_cast<std::size_t>(i)] : 0.0;
    }
};

// The reconstruction at any time t (in samples), straight from the kernel.
double evaluate(const Signal& s, double t) {
    const long long first = static_cast<long long>(std::ceil(t - kHalfSpan));
    const long long last = static_cast<long long>(std::floor(t + kHalfSpan));
    double sum = 0.0;
    for (long long n = first; n <= last; ++n) {
        const double x = s.at(n);
        if (x != 0.0) sum += x * kernel(t - static_cast<double>(n));
    }
    return sum;
}

struct Candidate {
    double value;  // parabolic estimate, used only to rank
    double time;   // oversampled position of the grid maximum, in samples
};

double measure(const Signal& s) {
    const std::vector<double>& table = phaseTable();
    double best = 0.0;
    for (double v : s.padded) best = std::max(best, std::fabs(v));

    std::vector<Candidate> candidates;
    candidates.reserve(kRefined + 1);
    auto offer = [&](Candidate c) {
        if (static_cast<int>(candidates.size()) < kRefined) {
            candidates.push_back(c);
            return;
        }
        auto lowest = std::min_element(candidates.begin(), candidates.end(),
                                       [](const Candidate& a, const Candidate& b) { return a.value < b.value; });
        if (c.value > lowest->value) *lowest = c;
    };

    // The oversampled stream covers every time where the tails can be non-zero.
    const long long begin = -kHalfSpan;
    const long long end = static_cast<long long>(s.count) + kHalfSpan;
    double before = 0.0, current = 0.0;
    double currentTime = 0.0;
    bool haveBefore = false, haveCurrent = false;
    for (long long i = begin; i < end; ++i) {
        // Samples i + kHalfSpan - j for j = 0..kTaps-1, i.e. from i + kHalfSpan down.
        const double* x = s.padded.data() + (i + kHalfSpan + 2 * kHalfSpan);
        for (int p = 0; p < kPhases; ++p) {
            const double* h = table.data() + p * kTaps;
            double y = 0.0;
            for (int j = 0; j < kTaps; ++j) y += h[j] * x[-j];
            const double next = std::fabs(y);
            const double nextTime = static_cast<double>(i) + static_cast<double>(p) / kPhases;
            best = std::max(best, next);
            if (haveBefore && haveCurrent && current >= before && current >= next && current > 0.0) {
                const double r = before - 2.0 * current + next;
                const double vertex = r < 0.0 ? current - (before - next) * (before - next) / (8.0 * r) : current;
                offer({vertex, currentTime});
            }
            before = current;
            haveBefore = haveCurrent;
            current = next;
            currentTime = nextTime;
            haveCurrent = true;
        }
    }

    // Golden-section search on the continuous reconstruction, one grid step either side.
    const double g = 0.5 * (std::sqrt(5.0) - 1.0);
    for (const Candidate& c : candidates) {
        double a = c.time - 1.0 / kPhases, b = c.time + 1.0 / kPhases;
        double x1 = b - g * (b - a), x2 = a + g * (b - a);
        double f1 = std::fabs(evaluate(s, x1)), f2 = std::fabs(evaluate(s, x2));
        best = std::max({best, f1, f2});
        for (int step = 0; step < kGoldenSteps; ++step) {
            if (f1 >= f2) {
                b = x2;
                x2 = x1;
                f2 = f1;
                x1 = b - g * (b - a);
                f1 = std::fabs(evaluate(s, x1));
                best = std::max(best, f1);
            } else {
                a = x1;
                x1 = x2;
                f1 = f2;
                x2 = a + g * (b - a);
                f2 = std::fabs(evaluate(s, x2));
                best = std::max(best, f2);
            }
        }
    }
    return best;
}

template <typename T>
double run(const T* samples, std::size_t count) {
    if (samples == nullptr || count == 0) return 0.0;
    Signal s;
    s.count = count;
    s.padded.assign(count + 4 * static_cast<std::size_t>(kHalfSpan), 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(samples[i]);
        s.padded[i + 2 * kHalfSpan] = std::isfinite(v) ? v : 0.0;
    }
    return measure(s);
}

}  // namespace

double referenceTruePeak(const float* samples, std::size_t count) { return run(samples, count); }

double referenceTruePeak(const double* samples, std::size_t count) { return run(samples, count); }

}  // namespace sheerstone::test
