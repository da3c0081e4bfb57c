#pragma once
// `sheerstone snapshot`: the real editor, drawn offscreen after it has watched the demo
// programme play for a while, written as a PNG (for documentation and review).
#include "cli/Settings.h"

#include <string>

namespace sheerstone::cli {

struct SnapshotRequest {
    std::string output;     // the PNG to write
    int width = 1040;       // snapped to the nearest of the editor's sizes
    double seconds = 6.0;   // of the demo programme, played before the picture is taken
    Settings settings;
    int preset = -1;
};

// Returns the size actually drawn; throws UsageError when the file cannot be written.
std::pair<int, int> writeSnapshot(const SnapshotRequest& request);

}  // namespace sheerstone::cli
