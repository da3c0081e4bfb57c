#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "limiter/Annex2TruePeak.h"
#include "limiter/DetMath.h"
#include "limiter/Engine.h"
#include "tests/support/EngineRun.h"
#include "tests/support/ProductSettings.h"
#include "tests/support/Programme.h"
#include "tests/support/ReferenceTruePeak.h"

using namespace kalmor::limiter;
using namespace sheerstone::test;

namespace {

float singlePrecisionCeiling(double db) {
    const double linear = dbToGain(db);
    float f = static_cast<float>(linear);
    if (static_cast<double>(f) > linear) f = std::nextafterf(f, 0.0f);
    return f;
}

}  // namespace

// ---------------------------------------------------------------------------
// The true-peak guarantee over varied material, rates, qualities and drive.

struct GuaranteeCase {
    double rate;
    Quality quality;
    Material material;
    double driveDb;
};

class EngineTruePeak : public ::testing::TestWithParam<GuaranteeCase> {};

TEST_P(EngineTruePeak, OutputNeverExceedsCeilingInTruePeak) {
    const GuaranteeCase c = GetParam();
    const double ceilingDb = -1.0;
    Engine engine;
    engine.prepare(c.rate, productSettings(c.quality, Style::Punch, c.driveDb, ceilingDb));
    // The programme ends abruptly; running it out through the whole latency lets the
    // engine see that step, so the measured output is what a listener would get.
    Stereo in = makeProgramme(c.material, c.rate, 2.0);
    const std::size_t tail = static_cast<std::size_t>(engine.latencySamples()) + 4096;
    in.left.resize(in.size() + tail, 0.0f);
    in.right.resize(in.left.size(), 0.0f);
    const Stereo out = render(engine, in);

    const double effectiveCeilingDb = ceilingDb - (c.quality == Quality::Live ? 0.05 : 0.0);
    const float limit = singlePrecisionCeiling(effectiveCeilingDb);
    float samplePeak = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
        samplePeak = std::max({samplePeak, std::fabs(out.left[i]), std::fabs(out.right[i])});
    EXPECT_LE(samplePeak, limit);

    // The standard meter (BS.1770 Annex 2) must read the ceiling in every quality and at every rate.
    Annex2TruePeak annex2;
    annex2.prepare(c.rate);
    const float* channels[2] = {out.left.data(), out.right.data()};
    annex2.process(channels, 2, static_cast<int>(out.size()));
    annex2.flush(2);
    EXPECT_LE(annex2.maxDbTP(), effectiveCeilingDb + 0.01);

    // The ideal reconstruction (16x, long filter) also sees content in the top few percent
    // of the band, which only the containment filter of master quality at 44.1 and 48 kHz
    // removes; elsewhere the bound is the measured worst case, kept as a regression guard.
    const double truePeakDb = gainToDb(
        std::max(referenceTruePeak(out.left.data(), out.size()), referenceTruePeak(out.right.data(), out.size())));
    const double overshoot = truePeakDb - ceilingDb;
    const bool contained = c.quality == Quality::Master && c.rate <= 48000.0;
    std::printf("[true peak] %6.0f Hz %-6s %-12s drive %4.1f dB: %+.4f dB ideal, %+.4f dB Annex 2, %d clamps\n", c.rate,
                c.quality == Quality::Master ? "master" : "live", materialName(c.material), c.driveDb, overshoot,
                annex2.maxDbTP() - ceilingDb, static_cast<int>(engine.stats().clamps));
    EXPECT_LE(overshoot, contained ? 0.06 : 1.7);
}

std::vector<GuaranteeCase> guaranteeCases() {
    std::vector<GuaranteeCase> cases;
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const Quality q : {Quality::Master, Quality::Live})
            for (const Material m : allMaterials())
                for (const double drive : {0.0, 12.0, 30.0})
                    if (m == Material::Music || drive != 12.0) cases.push_back({rate, q, m, drive});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programmes, EngineTruePeak, ::testing::ValuesIn(guaranteeCases()),
                         [](const ::testing::TestParamInfo<GuaranteeCase>& info) {
                             const GuaranteeCase& c = info.param;
                             return std::to_string(static_cast<int>(c.rate)) +
                                    (c.quality == Quality::Master ? "_master_" : "_live_") + materialName(c.material) +
                                    "_drive" + std::to_string(static_cast<int>(c.driveDb));
                         });
