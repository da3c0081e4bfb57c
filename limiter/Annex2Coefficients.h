#pragma once

#include <cstring>

#include "FirKernels.h"

namespace kalmor::limiter {

// The 4x interpolation filter of ITU-R BS.1770-4, Annex 2 (48 taps), as the four
// phases of 12 taps the Annex tabulates. Tap k multiplies the sample k steps back
// (k = 0 the newest). The values are exact multiples of 2^-16. Phase p lands
// p/4 + 1/8 of a sample after the sample six steps back, so all four phases
// interpolate between the samples six and five steps back. Phases 3 and 2 are
// phases 0 and 1 reversed, as the symmetric 48-tap prototype implies.
inline constexpr double kAnnex2Phase[4][12] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
     0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
     0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
     0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
     0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750},
};

inline constexpr int kAnnex2Taps = 12;

// One interpolated point: `newestFirst` holds the last 12 samples, newest first
// (a window into a history stored twice, so it never wraps).
inline double annex2Interpolate(int phase, const double* newestFirst) noexcept {
    const double* h = kAnnex2Phase[phase];
    double sum = 0.0;
    for (int k = 0; k < kAnnex2Taps; ++k) sum += h[k] * newestFirst[k];
    return sum;
}

namespace detail {
// The phase table turned on its side: tap k of all four phases side by side.
struct Annex2Columns {
    double tap[kAnnex2Taps][4];
};
constexpr Annex2Columns makeAnnex2Columns() {
    Annex2Columns c{};
    for (int k = 0; k < kAnnex2Taps; ++k)
        for (int p = 0; p < 4; ++p) c.tap[k][p] = kAnnex2Phase[p][k];
    return c;
}
inline constexpr Annex2Columns kAnnex2Columns = makeAnnex2Columns();
}  // namespace detail

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// All four phases at once, one per lane: each lane adds its taps in the same order
// as annex2Interpolate, so out[p] equals annex2Interpolate(p, newestFirst) bit for bit.
KALMOR_INLINE void annex2InterpolateAll(const double* newestFirst, double out[4]) noexcept {
    fir::Lanes sum = {0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < kAnnex2Taps; ++k) {
        fir::Lanes h;
        std::memcpy(&h, detail::kAnnex2Columns.tap[k], sizeof h);
        sum += h * newestFirst[k];
    }
    std::memcpy(out, &sum, sizeof sum);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace kalmor::limiter
