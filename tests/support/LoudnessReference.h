#pragma once
// Loudness range written plainly from EBU Tech 3342 for tests: given short-term
// loudness values (LUFS, one per 100 ms step), apply the absolute gate at
// -70 LUFS and the relative gate 20 LU under the mean power of the rest, and
// return the 95th minus the 10th percentile by nearest rank. -infinity when no
// value passes the gates. Independent of the product's gating stores.

#include <vector>

namespace sheerstone::test {

double referenceLoudnessRange(const std::vector<double>& shortTermLufs);

}  // namespace sheerstone::test

using sheerstone::test::referenceLoudnessRange;
