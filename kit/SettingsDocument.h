#pragma once
// The shared settings file's text, read and written without the framework's XML parser.
// The file is outside input: other hosts and other versions write it, crashes and disks cut
// it short, users edit it. The reader accepts exactly what the settings writer produces (an
// optional declaration, a PROPERTIES element holding empty VALUE elements with a name and a
// value) and refuses everything else; the strict XML reader (kit/StrictXml.h) makes one pass
// over the text with fixed limits, so no file can keep the editor's thread busy. Plain C++,
// so the fuzz target needs no JUCE.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fathom7::ui::detail {

struct SettingsLimits {
    std::size_t maxBytes = 256 * 1024;  // a file with every known key is well under 1 KB
    int maxValues = 512;
    int maxNameBytes = 256;
    int maxValueBytes = 32 * 1024;  // after reference decoding
};

// Keys and values in file order, UTF-8.
using SettingsEntries = std::vector<std::pair<std::string, std::string>>;

// The entries of a settings text, or nothing when it breaks the grammar, is not UTF-8 or
// exceeds a limit. A key given twice keeps its last value.
std::optional<SettingsEntries> readSettingsDocument(std::string_view text, const SettingsLimits& limits = {});

// The text the reader accepts for `entries`, laid out as the framework's properties file
// writes it.
std::string writeSettingsDocument(const SettingsEntries& entries);

}  // namespace fathom7::ui::detail
