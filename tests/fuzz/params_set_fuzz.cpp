// Params::set with arbitrary key and value bytes (split at the first zero byte):
// never crashes, a refused call leaves the record unchanged, and an accepted value
// survives a round trip through toJson.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "limiter/Params.h"

using kalmor::limiter::Params;

namespace {

// Rebuilds a record from its JSON by feeding every key/value pair back through set.
bool readBack(const std::string& json, Params& out) {
    std::size_t at = 1;
    while (at < json.size() && json[at] == '"') {
        const std::size_t keyEnd = json.find('"', at + 1);
        const std::size_t valueEnd = json.find_first_of(",}", keyEnd + 2);
        if (keyEnd == std::string::npos || valueEnd == std::string::npos) return false;
        if (!out.set(json.substr(at + 1, keyEnd - at - 1), json.substr(keyEnd + 2, valueEnd - keyEnd - 2)))
            return false;
        at = valueEnd + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    const std::size_t keyLength = zero ? static_cast<const char*>(zero) - bytes : size;
    const std::string key(bytes, keyLength);
    const std::string value =
        keyLength < size ? std::string(bytes + keyLength + 1, size - keyLength - 1) : std::string();

    Params p;
    const std::string before = p.toJson();
    if (!p.set(key, value)) {
        if (p.toJson() != before) std::abort();
        return 0;
    }
    const std::string after = p.toJson();
    Params back;
    if (!readBack(after, back) || back.toJson() != after) std::abort();
    return 0;
}
