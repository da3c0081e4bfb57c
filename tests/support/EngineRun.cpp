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

Stereo renderCut(kalmor::limiter::Engine& engine, const Stereo& in) {
    const auto latency = static_cast<std::size_t>(engine.latencySamples());
    const std::size_t n = in.size();
    Stereo audio = in;
    audio.left.resize(n + latency, 0.0f);
    audio.right.resize(n + latency, 0.0f);
    constexpr std::size_t kBlock = 512;
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
        const std::size_t count = std::min(kBlock, audio.size() - at);
        if (at < n && at + count >= n) engine.endInputAfter(static_cast<std::int64_t>(n - at));
        engine.process(audio.left.data() + at, audio.right.data() + at, static_cast<int>(count), nullptr);
    }
    Stereo out;
    out.left.assign(audio.left.begin() + static_cast<long>(latency), audio.left.end());
    out.right.assign(audio.right.begin() + static_cast<long>(latency), audio.right.end());
    return out;
}

}  // namespace sheerstone::test
