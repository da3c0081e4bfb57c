#pragma once
// `sheerstone album`: the tracks of a record mastered together. Every track gets the
// same settings and one DRIVE, so that their loudness relative to each other stays as
// mixed; a learn finds that DRIVE for the album's loudness, all tracks' 400 ms blocks
// gated together. Independent tracks render in parallel, one processor each; gapless
// tracks are one continuous stream through one processor, cut back at the boundaries.
// Nothing in OUTDIR changes unless the whole album succeeds.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/Settings.h"

class SheerstoneAudioProcessor;

namespace sheerstone::cli {

struct AlbumRequest {
    std::string outFolder;            // created when missing
    std::vector<std::string> inputs;  // in album order
    std::string extension = "wav";    // wav, flac, aiff or caf: the outputs' format
    bool gapless = false;
    bool learn = false;
    bool floatOutput = false;
    bool force = false;  // replace existing outputs, read-only ones too
    int jobs = 1;        // tracks rendered at once (without gapless)
    int blockSamples = 4096;
    Settings settings;
    // A processor with `settings` over the preset, as render makes it. Called on the
    // calling thread only.
    std::function<std::unique_ptr<SheerstoneAudioProcessor>(const Settings&)> makeProcessor;
};

// Renders the album into OUTDIR and returns its report, one line of JSON without the
// newline. Throws UsageError before anything is written for a bad request, and after a
// failure later on, once OUTDIR is as it was.
std::string renderAlbum(const AlbumRequest& request);

}  // namespace sheerstone::cli
