// The shared settings file's reader with arbitrary bytes: it never crashes or stalls (the
// fuzz run gives each input a few seconds), and whatever it accepts is written back by the
// settings writer and read again to the same entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kit/SettingsDocument.h"

using namespace fathom7::ui::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = readSettingsDocument(text);
    if (!entries.has_value()) return 0;

    const std::string written = writeSettingsDocument(*entries);
    // Escaping can grow a document past the size limit; the settings file never writes
    // such a document, so only smaller ones must read back.
    if (written.size() > SettingsLimits{}.maxBytes) return 0;
    const auto reread = readSettingsDocument(written);
    if (!reread.has_value() || *reread != *entries) std::abort();
    return 0;
}
