#pragma once
// An independent true-peak reference for tests: the largest magnitude of the
// band-limited signal the samples describe, found by 16x oversampling with a long
// Kaiser-windowed sinc (16 phases of 384 taps, cut-off 0.489 of the rate, about
// 120 dB stop-band) over the whole buffer with zero padding long enough for the
// tails, then refined between the oversampled points on the continuous kernel.
// Never below the sample peak. Slow and plain on purpose; not for the product.

#include <cstddef>

namespace sheerstone::test {

double referenceTruePeak(const float* samples, std::size_t count);   // linear
double referenceTruePeak(const double* samples, std::size_t count);  // linear

}  // namespace sheerstone::test

using sheerstone::test::referenceTruePeak;
