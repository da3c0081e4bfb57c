#include "TrigMath.h"

#include <array>

namespace kalmor::limiter::trigmath {
namespace {

// (-1)^k / (2k+1)! and (-1)^k / (2k)!, k = 0..10: sine through x^21, cosine through x^20.
constexpr std::array<double, 11> makeSineCoefficients() {
    std::array<double, 11> c{};
    double factorial = 1.0;  // (2k+1)!
    for (int k = 0; k < 11; ++k) {
        if (k > 0) factorial *= static_cast<double>((2 * k) * (2 * k + 1));
        c[static_cast<std::size_t>(k)] = (k % 2 == 0 ? 1.0 : -1.0) / factorial;
    }
    return c;
}
constexpr std::array<double, 11> makeCosineCoefficients() {
    std::array<double, 11> c{};
    double factorial = 1.0;  // (2k)!
    for (int k = 0; k < 11; ++k) {
        if (k > 0) factorial *= static_cast<double>((2 * k - 1) * (2 * k));
        c[static_cast<std::size_t>(k)] = (k % 2 == 0 ? 1.0 : -1.0) / factorial;
    }
    return c;
}
constexpr auto kSine = makeSineCoefficients();
constexpr auto kCosine = makeCosineCoefficients();

double sineSeries(double x) noexcept {
    const double x2 = x * x;
    double p = kSine[10];
    for (int k = 9; k >= 0; --k) p = p * x2 + kSine[static_cast<std::size_t>(k)];
    return x * p;
}

double cosineSeries(double x) noexcept {
    const double x2 = x * x;
    double p = kCosine[10];
    for (int k = 9; k >= 0; --k) p = p * x2 + kCosine[static_cast<std::size_t>(k)];
    return p;
}

}  // namespace

double tanDet(double x) noexcept {
    if (x <= 0.7853981633974483) return sineSeries(x) / cosineSeries(x);
    const double y = (1.5707963267948966 - x) + 6.123233995736766e-17;
    return cosineSeries(y) / sineSeries(y);
}

}  // namespace kalmor::limiter::trigmath
