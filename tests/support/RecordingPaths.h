#pragma once
// Where the optional real recordings are: the files SHEERSTONE_TEST_RECORDING names
// (separated by ':'), or else every .ogg in the folder scripts/fetch-test-recording.sh
// fills, in name order. Plain C++ and header-only, so the benchmarks can find the same
// music without linking the test support.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace sheerstone::test {

inline std::vector<std::string> recordingPaths(const std::string& defaultFolder) {
    std::vector<std::string> paths;
    if (const char* named = std::getenv("SHEERSTONE_TEST_RECORDING")) {
        const std::string list = named;
        for (std::size_t from = 0; from <= list.size();) {
            const std::size_t to = std::min(list.find(':', from), list.size());
            if (to > from) paths.push_back(list.substr(from, to - from));
            from = to + 1;
        }
        return paths;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(defaultFolder, error))
        if (entry.path().extension() == ".ogg") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace sheerstone::test
