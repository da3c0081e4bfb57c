#pragma once

#include "limiter/Engine.h"
#include "tests/support/Programme.h"

namespace sheerstone::test {

// Runs audio through a prepared engine in blocks of `block` samples and returns the output.
Stereo render(kalmor::limiter::Engine& engine, Stereo audio, int block = 512);

}  // namespace sheerstone::test
