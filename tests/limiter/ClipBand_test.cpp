/*
 * Checks the 115-tap band filter table kClipBand against its design: mirror symmetry, unity gain
 * at DC, exact centre taps, a flat passband, the -3 dB point and stopband depth. Responses are
 * computed straight from the taps by responseDb and sampled on evenly spaced grids, with frequency
 * given as a fraction of the sample rate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "limiter/ClipBandTable.h"

using namespace kalmor::limiter;

namespace {

// Magnitude response in dB at f (in units of the sample rate), evaluated directly
// from the taps as a discrete-time Fourier transform.
double responseDb(double f) {
    double re = 0.0, im = 0.0;
    // f is in cycles per sample, so 0.5 is Nyquist.
    const double w = 2.0 * M_PI * f;
    for (int k = 0; k < kClipBandTaps; ++k) {
        re += kClipBand[static_cast<std::size_t>(k)] * std::cos(w * k);
        im -= kClipBand[static_cast<std::size_t>(k)] * std::sin(w * k);
    }
    // The 1e-300 keeps log10 finite where the magnitude is zero.
    return 20.0 * std::log10(std::sqrt(re * re + im * im) + 1e-300);
}

std::vector<double> grid(double from, double to, int points) {
    // Returns points + 1 values that include both ends: grid(0, 0.5, 2) gives 0, 0.25 and 0.5.
    std::vector<double> f(static_cast<std::size_t>(points) + 1);
    for (int i = 0; i <= points; ++i) f[static_cast<std::size_t>(i)] = from + (to - from) * i / points;
    return f;
}

}  // namespace

TEST(ClipBand, SymmetricWithUnityDcGain) {
    ASSERT_EQ(kClipBand.size(), 115u);
    for (int k = 0; k < kClipBandTaps; ++k)
        EXPECT_EQ(kClipBand[static_cast<std::size_t>(k)], kClipBand[static_cast<std::size_t>(kClipBandTaps - 1 - k)])
            << k;
    double sum = 0.0;
    for (double t : kClipBand) sum += t;
    // Taps that sum to 1 give a gain of exactly 0 dB at DC.
    EXPECT_NEAR(sum, 1.0, 1e-15);
}

TEST(ClipBand, CentreTapsAreTheDesignedOnes) {
    EXPECT_EQ(kClipBand[57], 0.85349814837004134);
    EXPECT_EQ(kClipBand[56], 0.14118896116073129);
    EXPECT_EQ(kClipBand[58], 0.14118896116073129);
    EXPECT_EQ(kClipBand[55], -0.12597944285345175);
    EXPECT_EQ(kClipBand[59], -0.12597944285345175);
}

TEST(ClipBand, PassbandFlatWithinNineHundredthsOfADecibel) {
    double worst = 0.0;
    for (double f : grid(0.0, 0.408, 4000)) worst = std::fmax(worst, std::fabs(responseDb(f)));
    EXPECT_LE(worst, 0.09);
}

TEST(ClipBand, HalfPowerPointNearTheBandEdge) {
    // The response falls monotonically through the transition band: bisect for -3 dB.
    double lo = 0.408, hi = 0.453;
    ASSERT_GT(responseDb(lo), -3.0);
    ASSERT_LT(responseDb(hi), -3.0);
    // Sixty halvings shrink the 0.045-wide bracket far below double resolution.
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (responseDb(mid) > -3.0 ? lo : hi) = mid;
    }
    EXPECT_NEAR(lo, 0.4225, 0.002);
    for (double f : grid(0.408, 0.453, 1000)) EXPECT_LE(responseDb(f + 1e-5), responseDb(f) + 1e-9) << f;
}

TEST(ClipBand, StopbandBelowNinetyDecibelsWithRippleUnderNinetyThree) {
    const std::vector<double> f = grid(0.453, 0.5, 6000);
    std::vector<double> db(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) db[i] = responseDb(f[i]);
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_LE(db[i], -90.0) << f[i];
    // Every ripple peak of the stopband.
    int peaks = 0;
    for (std::size_t i = 1; i + 1 < f.size(); ++i)
        if (db[i] >= db[i - 1] && db[i] >= db[i + 1]) {
            ++peaks;
            EXPECT_LE(db[i], -93.0) << f[i];
        }
    // At least one peak must be found, so the ripple check cannot pass with nothing to check.
    EXPECT_GT(peaks, 0);
}
