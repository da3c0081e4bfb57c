/*
 * Reads a saved state's text through the kit's strict XML reader and rebuilds the nesting as a
 * juce::ValueTree, since that reader gives a flat list of elements, each with its depth. The
 * caller's limits are passed through field by field. A null text, or any text the reader refuses,
 * gives an invalid tree.
 */
#include "plugin/StateDocument.h"

#include <string_view>
#include <vector>

#include "kit/StrictXml.h"

namespace sheerstone::state {

juce::ValueTree readDocument(const char* text, std::size_t length, const DocumentLimits& limits) {
    if (text == nullptr) return {};
    const auto elements =
        fathom7::xml::readStrictXml(std::string_view(text, length), {.maxBytes = limits.maxBytes,
                                                                     .maxDepth = limits.maxDepth,
                                                                     .maxElements = limits.maxElements,
                                                                     .maxAttributes = limits.maxAttributes,
                                                                     .maxNameBytes = limits.maxNameBytes,
                                                                     .maxValueBytes = limits.maxValueBytes});
    if (!elements) return {};
    // Elements come in document order, so the parent of each is the last one opened a
    // level above it.
    std::vector<juce::ValueTree> open;
    for (const auto& element : *elements) {
        juce::ValueTree node{juce::Identifier{juce::String(element.tag)}};
        for (const auto& attribute : element.attributes)
            node.setProperty(juce::Identifier{juce::String(attribute.name)},
                             juce::String::fromUTF8(attribute.value.data(), static_cast<int>(attribute.value.size())),
                             nullptr);
        // Cutting the stack to the element's depth drops the branches that have closed. A root at
        // depth 0 empties the stack, so it gets no parent. A child at depth 1 keeps only the root
        // and is appended to it.
        open.resize(static_cast<std::size_t>(element.depth));
        if (!open.empty()) open.back().appendChild(node, nullptr);
        open.push_back(node);
    }
    // The first node pushed stays at the bottom of the stack, because only depth 0 ever empties
    // it, so front() is the document's root.
    return open.front();
}

}  // namespace sheerstone::state
