#include "LoudnessReference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sheerstone::test {

double referenceLoudnessRange(const std::vector<double>& shortTermLufs) {
    std::vector<double> gated;
    double sum = 0.0;
    for (double v : shortTermLufs)
        if (v > -70.0) {
            gated.push_back(v);
            sum += std::pow(10.0, (v + 0.691) / 10.0);
        }
    if (gated.empty()) return -std::numeric_limits<double>::infinity();
    const double relative = -0.691 + 10.0 * std::log10(sum / static_cast<double>(gated.size())) - 20.0;
    std::vector<double> kept;
    for (double v : gated)
        if (v > relative) kept.push_back(v);
    if (kept.empty()) return -std::numeric_limits<double>::infinity();
    std::sort(kept.begin(), kept.end());
    const double last = static_cast<double>(kept.size() - 1);
    return kept[static_cast<std::size_t>(std::llround(0.95 * last))] -
           kept[static_cast<std::size_t>(std::llround(0.10 * last))];
}

}  // namespace sheerstone::test
