#pragma once
// A strict reader of the one small XML grammar this product writes for itself (the
// plug-in's saved state, the shared settings file, the standalone app's device setup):
// an optional declaration, then one root element holding elements with quoted
// attributes, nothing else (no text, comments, doctype, entity definitions or
// processing instructions). Such text is outside input: projects and settings files
// are shared, hand-edited and cut short by crashes and full disks. The reader makes one
// pass over the text, never goes back, and has fixed limits on size, depth and counts,
// so no document can keep a thread busy; the framework's general XML parser can loop
// forever on some malformed text. Plain C++, so it is fuzzed without JUCE; each file
// format is a thin adapter that checks which elements and attributes it holds.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fathom7::xml {

struct StrictXmlLimits {
    std::size_t maxBytes;
    int maxDepth;       // the root is at depth 0, so 1 allows the root alone
    int maxElements;    // the root included
    int maxAttributes;  // per element
    int maxNameBytes;   // of a tag or attribute name
    int maxValueBytes;  // of an attribute value after reference decoding
};

struct XmlAttribute {
    std::string name;
    std::string value;  // references decoded, UTF-8
};

struct XmlElement {
    std::string tag;
    std::vector<XmlAttribute> attributes;  // in document order; no name twice
    int depth = 0;                         // 0 for the root, a child one more than its parent
    bool empty = false;                    // written as <tag .../>, without an end tag
};

// The document's elements in document order (an element's children follow it, one level
// deeper), or nothing when the text breaks the grammar or a limit. The caller checks
// that the text is well-formed UTF-8; names are ASCII letters, digits and "_:-.".
std::optional<std::vector<XmlElement>> readStrictXml(std::string_view text, const StrictXmlLimits& limits);

}  // namespace fathom7::xml
