#pragma once

#include "limiter/Engine.h"
#include "tests/support/Programme.h"

namespace sheerstone::test {

// Runs audio through a prepared engine in blocks of `block` samples and returns the output.
Stereo render(kalmor::limiter::Engine& engine, Stereo audio, int block = 512);

// What the renderer does: the input, then silence for the latency, the end announced to
// the engine, the first latency samples dropped and the rest cut at the input's length.
Stereo renderCut(kalmor::limiter::Engine& engine, const Stereo& in);

}  // namespace sheerstone::test
