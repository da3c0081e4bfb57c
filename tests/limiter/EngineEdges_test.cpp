#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "limiter/Analyzer.h"
#include "limiter/DetMath.h"
#include "limiter/Engine.h"
#include "tests/support/EngineRun.h"
#include "tests/support/ProductSettings.h"
#include "tests/support/Programme.h"
#include "tests/support/ReferenceTruePeak.h"

using namespace kalmor::limiter;
using namespace sheerstone::test;

// The ceiling at every rate the product accepts and at a render's edges: the output
// cut at the input's length, as the renderer writes it, must stay under the ceiling on
// the renderer's own meter and, in master quality, on an ideal 16x reconstruction of
// that output followed and preceded by silence. Every signal starts at full level and
// ends mid-way, so both edges are hard steps.

namespace {

enum class Signal { Music, Steps, Dc, Squares };

const char* signalName(Signal s) {
    switch (s) {
        case Signal::Music: return "music";
        case Signal::Steps: return "steps";
        case Signal::Dc: return "dc";
        case Signal::Squares: return "squares";
    }
    return "?";
}

Stereo makeSignal(Signal s, double rate, double seconds) {
    if (s == Signal::Music) return makeProgramme(Material::Music, rate, seconds);
    if (s == Signal::Squares) return makeProgramme(Material::Squares, rate, seconds);
    const auto n = static_cast<std::size_t>(seconds * rate);
    Stereo out{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        // Steps: full-scale levels that jump every 20 ms, between signs and sizes.
        const auto step = static_cast<int>(static_cast<double>(i) / (0.02 * rate));
        const float v = s == Signal::Dc ? 0.99f : (step % 3 == 0 ? 0.98f : step % 3 == 1 ? -0.97f : 0.4f);
        out.left[i] = out.right[i] = v;
    }
    return out;
}

struct EdgeCase {
    double rate;
    Quality quality;
    Signal signal;
    Style style;
    double driveDb;
};

class EngineEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EngineEdges, CutOutputStaysUnderTheCeiling) {
    const EdgeCase c = GetParam();
    const double ceilingDb = -1.0;
    Engine engine;
    engine.prepare(c.rate, productSettings(c.quality, c.style, c.driveDb, ceilingDb));
    const Stereo out = renderCut(engine, makeSignal(c.signal, c.rate, 0.25));

    Analyzer meter;
    ASSERT_TRUE(meter.prepare(c.rate));
    meter.process(out.left.data(), out.right.data(), static_cast<int>(out.size()));
    const double ownDb = meter.finish().truePeakDb;
    const bool master = c.quality == Quality::Master;
    const double idealDb = master ? gainToDb(std::max(referenceTruePeak(out.left.data(), out.size()),
                                                      referenceTruePeak(out.right.data(), out.size())))
                                  : -1e300;
    std::printf("[edges] %6.0f Hz %-6s %-7s drive %4.1f: own %+.4f dB, ideal %+.4f dB over the ceiling\n", c.rate,
                master ? "master" : "live", signalName(c.signal), c.driveDb, ownDb - ceilingDb,
                master ? idealDb - ceilingDb : 0.0);
    // The own meter is the detector the engine's last check limits with, and that check
    // covers what its own moving gain adds, so the meter never passes the ceiling; 1e-5 dB
    // leaves room only for rounding the output to single precision (a few parts in 1e8).
    EXPECT_LE(ownDb, ceilingDb + 1e-5);
    // The ideal reading stays within 0.002 dB of the ceiling.
    if (master) EXPECT_LE(idealDb, ceilingDb + 0.002);
}

// The grid above gives each signal one style and one drive. The own meter's bound is
// checked here for every style and a range of drives, where the verify stage works
// hardest: the rates below 44.1 kHz and 44.1 kHz itself, squares and music, in both
// qualities (live has no containment, so its squares keep harmonics up to half the rate).
TEST(EngineEdgesOwnMeter, NeverPassesTheCeilingAtAnyStyleOrDrive) {
    const double ceilingDb = -1.0;
    for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0, 44100.0})
        for (const Quality q : {Quality::Master, Quality::Live})
            for (const Signal s : {Signal::Music, Signal::Squares}) {
                const Stereo in = makeSignal(s, rate, 0.25);
                for (const Style style : {Style::Clear, Style::Punch, Style::Dense})
                    for (const double driveDb : {0.0, 9.0, 18.0, 30.0}) {
                        Engine engine;
                        engine.prepare(rate, productSettings(q, style, driveDb, ceilingDb));
                        const Stereo out = renderCut(engine, in);
                        Analyzer meter(Analyzer::Scope::LoudnessAndTruePeak);
                        ASSERT_TRUE(meter.prepare(rate));
                        meter.process(out.left.data(), out.right.data(), static_cast<int>(out.size()));
                        EXPECT_LE(meter.finish().truePeakDb, ceilingDb + 1e-5)
                            << rate << " Hz " << (q == Quality::Master ? "master " : "live ") << signalName(s)
                            << " style " << static_cast<int>(style) << " drive " << driveDb;
                    }
            }
}

std::vector<EdgeCase> edgeCases() {
    std::vector<EdgeCase> cases;
    const Style styles[3] = {Style::Clear, Style::Punch, Style::Dense};
    const double drives[3] = {0.0, 18.0, 30.0};
    int k = 0;
    for (const double rate :
         {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0})
        for (const Quality q : {Quality::Master, Quality::Live})
            for (const Signal s : {Signal::Music, Signal::Steps, Signal::Dc, Signal::Squares}) {
                // Styles and drives take turns, so each rate meets all of them.
                cases.push_back({rate, q, s, styles[k % 3], drives[(k / 3) % 3]});
                ++k;
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RatesAndSignals, EngineEdges, ::testing::ValuesIn(edgeCases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             const EdgeCase& c = info.param;
                             return std::to_string(static_cast<int>(c.rate)) +
                                    (c.quality == Quality::Master ? "_master_" : "_live_") + signalName(c.signal) +
                                    "_drive" + std::to_string(static_cast<int>(c.driveDb));
                         });

}  // namespace
