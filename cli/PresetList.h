#pragma once
// The factory presets as the renderer shows them: the `presets` table with the
// settings each preset sets, and the short list a bad preset name is answered with.

#include <string>

namespace sheerstone::cli {

// One row per preset: index, name and the value of every parameter a preset sets,
// read back from a processor that loaded it, under a header of parameter IDs.
std::string presetTable();

// "0 Club master -8, 1 Trap master -7, ..." on one line.
std::string presetNames();

}  // namespace sheerstone::cli
