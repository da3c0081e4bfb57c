// The ceiling at the hard edges of real music: short excerpts cut from a recording at
// arbitrary points start at full level out of silence and end mid-note, as a render of
// a file cut from a longer take does. Their renders must stay under the ceiling on the
// renderer's own meter and on an ideal 16x reconstruction. Runs when a recording is at
// hand (see scripts/fetch-test-recording.sh); skipped otherwise.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "limiter/Analyzer.h"
#include "limiter/DetMath.h"
#include "limiter/Engine.h"
#include "tests/support/EngineRun.h"
#include "tests/support/ProductSettings.h"
#include "tests/support/RecordingPaths.h"
#include "tests/support/ReferenceTruePeak.h"

using namespace kalmor::limiter;
using namespace sheerstone::test;

namespace {

struct Recording {
    std::string name;
    double rate = 0.0;
    std::vector<float> frames;  // interleaved stereo
};

std::vector<Recording> recordings() {
    std::vector<Recording> all;
    for (const auto& path : recordingPaths(SHEERSTONE_TEST_RECORDING_DIR)) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr || info.channels != 2) {
            if (file != nullptr) sf_close(file);
            continue;
        }
        Recording r{std::filesystem::path(path).filename().string(), static_cast<double>(info.samplerate), {}};
        r.frames.resize(static_cast<std::size_t>(info.frames) * 2);
        r.frames.resize(static_cast<std::size_t>(sf_readf_float(file, r.frames.data(), info.frames)) * 2);
        sf_close(file);
        all.push_back(std::move(r));
    }
    return all;
}

}  // namespace

TEST(RecordingEdges, ExcerptsCutAnywhereStayUnderTheCeiling) {
    const auto all = recordings();
    if (all.empty())
        GTEST_SKIP() << "no recording: set SHEERSTONE_TEST_RECORDING or run scripts/fetch-test-recording.sh";
    const double ceilingDb = -1.0;
    for (const auto& recording : all) {
        const auto length = static_cast<std::size_t>(0.2 * recording.rate);
        const std::size_t total = recording.frames.size() / 2;
        // Twelve cuts spread over the recording, at points no one chose for the music.
        for (int k = 0; k < 12; ++k) {
            const std::size_t at = (total - length) / 12 * static_cast<std::size_t>(k) + 7919;
            if (at + length > total) break;
            Stereo in{std::vector<float>(length), std::vector<float>(length)};
            for (std::size_t i = 0; i < length; ++i) {
                in.left[i] = recording.frames[2 * (at + i)];
                in.right[i] = recording.frames[2 * (at + i) + 1];
            }
            for (const Style style : {Style::Clear, Style::Punch, Style::Dense})
                for (const double driveDb : {12.0, 18.0}) {
                    Engine engine;
                    engine.prepare(recording.rate, productSettings(Quality::Master, style, driveDb, ceilingDb));
                    const Stereo out = renderCut(engine, in);
                    Analyzer meter(Analyzer::Scope::LoudnessAndTruePeak);
                    ASSERT_TRUE(meter.prepare(recording.rate));
                    meter.process(out.left.data(), out.right.data(), static_cast<int>(out.size()));
                    const double ideal = gainToDb(std::max(referenceTruePeak(out.left.data(), out.size()),
                                                           referenceTruePeak(out.right.data(), out.size())));
                    const auto where = recording.name + " from sample " + std::to_string(at) + ", style " +
                                       std::to_string(static_cast<int>(style)) + ", drive " +
                                       std::to_string(static_cast<int>(driveDb));
                    EXPECT_LE(meter.finish().truePeakDb, ceilingDb + 1e-5) << where;
                    EXPECT_LE(ideal, ceilingDb + 0.002) << where;
                }
        }
    }
}
