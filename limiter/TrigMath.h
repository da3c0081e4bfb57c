#pragma once

namespace kalmor::limiter::trigmath {

// tan x for 0 <= x < pi/2 by Taylor series of sine and cosine; above pi/4 it is
// evaluated as the cotangent of the complement, where the series stay accurate.
double tanDet(double x) noexcept;

}  // namespace kalmor::limiter::trigmath
