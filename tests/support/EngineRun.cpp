#include "EngineRun.h"

#include <algorithm>

namespace sheerstone::test {

Stereo render(kalmor::limiter::Engine& engine, Stereo audio, int block) {
    for (std::size_t at = 0; at < audio.size(); at += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), audio.size() - at));
        engine.process(audio.left.data() + at, audio.right.data() + at, n, nullptr);
    }
    return audio;
}

}  // namespace sheerstone::test
