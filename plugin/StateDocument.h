#pragma once
// A saved state's XML text read into a value tree by the kit's strict reader
// (kit/StrictXml.h) of exactly the grammar the plug-in writes: an optional
// declaration, then the root element holding elements with quoted attributes, nothing
// else. A saved state is outside input: projects are shared, hand-edited and
// half-written by crashes. That reader makes one pass over the text with fixed limits
// on size and depth, so no document can keep the host's thread busy; the framework's
// general XML parser can loop forever on some malformed text and is never given a state.

#include <cstddef>

#include <juce_data_structures/juce_data_structures.h>

namespace sheerstone::state {

struct DocumentLimits {
    std::size_t maxBytes = 64 * 1024;  // a complete state is about 1.2 KB
    int maxDepth = 3;                  // root, parameter tree, parameter
    int maxElements = 64;              // a complete state has 19
    int maxAttributes = 16;            // per element
    int maxNameBytes = 64;
    int maxValueBytes = 1024;  // an attribute value after entity decoding
};

// The document as a tree: each element becomes a node of its tag's type with its
// attributes as text properties, as the framework's own conversion from XML gives.
// An invalid tree when the text breaks the grammar or a limit. `text` is UTF-8 of
// `length` bytes; the caller has checked that it is well formed.
juce::ValueTree readDocument(const char* text, std::size_t length, const DocumentLimits& limits = {});

}  // namespace sheerstone::state
