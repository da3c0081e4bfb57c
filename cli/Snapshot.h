#pragma once
// `sheerstone snapshot`: the real editor, drawn offscreen after it has watched the demo
// programme play for a while, written as a PNG (for documentation and review).
#include "cli/OutputFile.h"
#include "cli/Settings.h"

#include <string>

namespace sheerstone::cli {

struct SnapshotRequest {
    std::string output;    // the PNG to write
    int width = 1040;      // snapped to the nearest of the editor's sizes
    double seconds = 6.0;  // of the demo programme, played before the picture is taken
    Settings settings;
    int preset = -1;
    bool advancedOpen = false;  // the advanced settings panel drawn open
    OutputPolicy policy;
};

// The width of one of the editor's five sizes written as WIDTHxHEIGHT; throws UsageError
// listing them for any other text.
int snapshotWidth(const std::string& size);

// Returns the size drawn. OUT, which must end in .png, is checked before the demo plays
// and replaced only by a complete picture, as a render's OUT is; throws UsageError
// saying why when it cannot be written.
std::pair<int, int> writeSnapshot(const SnapshotRequest& request);

}  // namespace sheerstone::cli
