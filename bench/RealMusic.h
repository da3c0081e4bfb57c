// Real music for the benchmarks: a synthetic programme flatters a limiter that is
// held deep in reduction, while records move in and out of it. The recordings are
// the paths in SHEERSTONE_TEST_RECORDING (joined by ':', any format sox reads), else
// the tracks scripts/fetch-test-recording.sh keeps in
// ~/.cache/sheerstone-test-recording. sox decodes them at the rate asked for; a
// benchmark that finds none is not registered. The engine meets them as the processor
// runs it, with subnormals flushed (FlushSubnormals).
#pragma once

#include <sys/stat.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RecordingPaths.h"

namespace sheerstone::bench {

struct Music {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

inline std::vector<std::string> musicPaths() {
    const char* home = std::getenv("HOME");
    const auto paths =
        test::recordingPaths(std::string(home != nullptr ? home : "") + "/.cache/sheerstone-test-recording");
    std::vector<std::string> present;
    for (const auto& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) present.push_back(path);
    }
    return present;
}

inline bool musicAtHand() { return !musicPaths().empty(); }

// Excerpts of kExcerptSeconds out of every kEverySeconds of each recording, so that a
// pass covers the loud and the quiet stretches of whole tracks in a fifth of their
// time. SHEERSTONE_BENCH_MUSIC_SECONDS caps the total (a profiler's run).
inline Music loadMusic(double rate) {
    constexpr double kExcerptSeconds = 5.0, kEverySeconds = 25.0;
    double cap = 1e9;
    if (const char* seconds = std::getenv("SHEERSTONE_BENCH_MUSIC_SECONDS")) cap = std::atof(seconds);
    const auto limit = static_cast<std::size_t>(cap * rate);
    const auto excerpt = static_cast<std::size_t>(kExcerptSeconds * rate);
    const auto every = static_cast<std::size_t>(kEverySeconds * rate);
    Music music;
    for (const auto& path : musicPaths()) {
        // Single-quoted for the shell, and absolute, so that no name reads as an option.
        const std::string absolute = std::filesystem::absolute(path).string();
        std::string quoted = "'";
        for (char c : absolute) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
        const std::string command = "sox " + quoted + " -t raw -e floating-point -b 32 -c 2 -r " +
                                    std::to_string(static_cast<long>(rate)) + " - 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) continue;
        std::vector<float> frames(2 * 4096);
        std::size_t at = 0;
        for (std::size_t got; (got = std::fread(frames.data(), 2 * sizeof(float), 4096, pipe)) > 0;) {
            for (std::size_t i = 0; i < got; ++i, ++at) {
                if (at % every >= excerpt || music.size() >= limit) continue;
                music.left.push_back(frames[2 * i]);
                music.right.push_back(frames[2 * i + 1]);
            }
        }
        ::pclose(pipe);
    }
    return music;
}

// Subnormal numbers flushed to zero, as the processor runs the engine (the plug-in
// and the renderer): the quiet stretches of a record leave the engine's envelopes
// decaying through subnormals, which cost the bare engine far more than the rest.
class FlushSubnormals {
public:
    explicit FlushSubnormals(bool on) {
#if defined(__SSE__)
        saved_ = _mm_getcsr();
        if (on) _mm_setcsr(saved_ | 0x8040u);  // flush to zero, and denormals are zero
#else
        (void)on;
#endif
    }
    ~FlushSubnormals() {
#if defined(__SSE__)
        _mm_setcsr(saved_);
#endif
    }
    FlushSubnormals(const FlushSubnormals&) = delete;
    FlushSubnormals& operator=(const FlushSubnormals&) = delete;

private:
    unsigned saved_ = 0;
};

}  // namespace sheerstone::bench
