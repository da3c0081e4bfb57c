/*
 * Converts between settings entries and the properties-file text. Reading checks the size and
 * strict UTF-8 first, then hands the text to the strict XML reader with limits fitted to the
 * two-level grammar. It walks the flat element list that comes back and refuses the whole file on
 * the first element out of shape. Writing builds the text by hand, escaping every name and value,
 * and skips entries the reader would refuse.
 */
#include "kit/SettingsDocument.h"

#include "kit/StrictXml.h"
#include "kit/Utf8.h"

#include <algorithm>

namespace fathom7::ui::detail {

namespace {

void appendEscaped(std::string& out, const std::string& text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\0': break;  // cannot be written as a reference
            default:
                // Bytes from 0x80 up pass through unchanged, so UTF-8 sequences survive; control
                // bytes become decimal references, a tab as &#9;.
                if (c < 0x20)
                    out += "&#" + std::to_string(c) + ";";
                else
                    out.push_back(ch);
        }
    }
}

}  // namespace

std::optional<SettingsEntries> readSettingsDocument(std::string_view text, const SettingsLimits& limits) {
    if (text.size() > limits.maxBytes || !fathom7::text::isStrictUtf8(text, true)) return std::nullopt;
    // A PROPERTIES root holding VALUE elements, each with a name and a value only.
    const auto elements = xml::readStrictXml(text, {.maxBytes = limits.maxBytes,
                                                    .maxDepth = 2,
                                                    .maxElements = limits.maxValues + 1,
                                                    .maxAttributes = 2,
                                                    .maxNameBytes = limits.maxNameBytes,
                                                    .maxValueBytes = limits.maxValueBytes});
    // The first element is taken as the root; maxElements is maxValues + 1 to count it, and
    // maxDepth 2 allows only the root and its children.
    if (!elements || elements->front().tag != "PROPERTIES" || !elements->front().attributes.empty())
        return std::nullopt;
    SettingsEntries entries;
    for (auto element = elements->begin() + 1; element != elements->end(); ++element) {
        // Each VALUE must carry the XML reader's empty flag, otherwise the whole file is refused.
        if (element->tag != "VALUE" || !element->empty) return std::nullopt;
        const std::string* entryName = nullptr;
        const std::string* entryValue = nullptr;
        for (const auto& attribute : element->attributes) {
            if (attribute.name == "name")
                entryName = &attribute.value;
            else if (attribute.name == "val")
                entryValue = &attribute.value;
            else
                return std::nullopt;
        }
        // A missing name or val, or an empty name, refuses the file; an empty value is accepted.
        if (entryName == nullptr || entryValue == nullptr || entryName->empty() ||
            static_cast<int>(entryName->size()) > limits.maxNameBytes)
            return std::nullopt;
        // A linear search, bounded by maxValues: a repeat keeps its first position but its last
        // value, so a=1, b=2, a=3 reads as a=3, b=2.
        const auto same = std::find_if(entries.begin(), entries.end(),
                                       [entryName](const auto& entry) { return entry.first == *entryName; });
        if (same != entries.end())
            same->second = *entryValue;
        else
            entries.emplace_back(*entryName, *entryValue);
    }
    return entries;
}

std::string writeSettingsDocument(const SettingsEntries& entries) {
    // Entries the reader would refuse are left out, so one bad value cannot make the
    // whole file unreadable.
    const SettingsLimits limits;
    const auto writable = [&limits](const std::pair<std::string, std::string>& entry) {
        // A name containing a NUL is skipped, since appendEscaped would drop the NUL and write a
        // different name; sizes are checked before escaping, matching the reader's limits after
        // decoding.
        return !entry.first.empty() && entry.first.find('\0') == std::string::npos &&
               static_cast<int>(entry.first.size()) <= limits.maxNameBytes &&
               static_cast<int>(entry.second.size()) <= limits.maxValueBytes;
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
    bool any = false;
    for (const auto& entry : entries) any = any || writable(entry);
    // With nothing writable, the root is written self-closed, giving a document with no VALUE
    // elements.
    if (!any) return out + "<PROPERTIES/>\n";
    out += "<PROPERTIES>\n";
    for (const auto& entry : entries) {
        if (!writable(entry)) continue;
        const auto& [key, value] = entry;
        out += "  <VALUE name=\"";
        appendEscaped(out, key);
        out += "\" val=\"";
        appendEscaped(out, value);
        out += "\"/>\n";
    }
    return out + "</PROPERTIES>\n";
}

}  // namespace fathom7::ui::detail
