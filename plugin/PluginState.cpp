#include "plugin/PluginState.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "parameters/ParameterTable.h"
#include "plugin/StateDocument.h"

namespace sheerstone::state {

namespace {

// "VC2!" read as a little-endian int: the framework's binary XML wrapper.
constexpr juce::uint32 kMagic = 0x21324356;
const juce::Identifier kParam{"PARAM"};
const juce::Identifier kId{"id"};
const juce::Identifier kValue{"value"};

const ParameterDefault* findDefault(const Defaults& defaults, const juce::String& id) noexcept {
    for (const auto& d : defaults)
        if (d.id == id) return &d;
    return nullptr;
}

// Whether a saved value is a finite number. Text from a file must be a number and
// nothing else ("nan", "inf" and "12abc" are not), read the locale-independent way
// the framework reads it. The value-tree state then takes it as a float, so a
// double beyond the float range, which would become infinite there, fails too.
bool finiteAsParameter(const juce::var& value) {
    double wide = 0.0;
    if (value.isString()) {
        const auto text = value.toString().trim();
        if (text.isEmpty()) return false;
        auto p = text.getCharPointer();
        wide = juce::CharacterFunctions::readDoubleValue(p);
        if (!p.isEmpty()) return false;
    } else if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()) {
        wide = static_cast<double>(value);
    } else {
        return false;
    }
    return std::isfinite(wide) && std::abs(wide) <= static_cast<double>(std::numeric_limits<float>::max());
}

// Strict UTF-8 over exactly `length` bytes, without a NUL, so that every value
// read from the document converts to text exactly.
bool wellFormedUtf8(const unsigned char* text, int length) noexcept {
    for (int i = 0; i < length;) {
        const unsigned c = text[i];
        int extra = 0;
        unsigned lowest = 0x80, highest = 0xbf;  // range of the first continuation byte
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xc2 && c <= 0xdf)
            extra = 1;
        else if (c == 0xe0)
            extra = 2, lowest = 0xa0;
        else if (c == 0xed)
            extra = 2, highest = 0x9f;  // no surrogates
        else if (c >= 0xe1 && c <= 0xef)
            extra = 2;
        else if (c == 0xf0)
            extra = 3, lowest = 0x90;
        else if (c >= 0xf1 && c <= 0xf3)
            extra = 3;
        else if (c == 0xf4)
            extra = 3, highest = 0x8f;
        else
            return false;
        if (i + extra >= length) return false;
        if (text[i + 1] < lowest || text[i + 1] > highest) return false;
        for (int k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

Defaults defaultsOf(const juce::AudioProcessor& processor) {
    Defaults defaults;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            defaults.push_back({ranged->paramID, ranged->convertFrom0to1(ranged->getDefaultValue())});
    return defaults;
}

void write(const juce::ValueTree& parameters, juce::MemoryBlock& dest) {
    juce::ValueTree root{kRootType};
    root.setProperty(kVersionProperty, kVersion, nullptr);
    auto copy = parameters.createCopy();
    // A value that is not a number has no text the next load could read back (and
    // the framework cannot format it): leave it out, and the load takes the default.
    for (auto child : copy)
        if (child.hasProperty(kValue) && child.getProperty(kValue).isDouble() &&
            !std::isfinite(static_cast<double>(child.getProperty(kValue))))
            child.removeProperty(kValue, nullptr);
    root.appendChild(copy, nullptr);
    if (const auto xml = root.createXml()) juce::AudioProcessor::copyXmlToBinary(*xml, dest);
}

juce::ValueTree read(const void* data, int sizeInBytes, const Defaults& defaults) {
    // The framework's wrapper: magic, text length, UTF-8 text, a zero byte.
    if (data == nullptr || sizeInBytes <= 8) return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kMagic) return {};
    const auto declared = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (declared < 1) return {};
    // The text ends at its declared length, at the end of the data or at a zero
    // byte, whichever comes first, as the framework's own reader has it.
    const auto* text = bytes + 8;
    const int available = std::min(sizeInBytes - 8, declared);
    const int length = static_cast<int>(std::find(text, text + available, 0) - text);
    if (length < 1 || static_cast<std::size_t>(length) > DocumentLimits{}.maxBytes || !wellFormedUtf8(text, length))
        return {};
    const auto root = readDocument(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    if (!root.isValid() || !root.getType().toString().equalsIgnoreCase(kRootType)) return {};
    if (static_cast<int>(root.getProperty(kVersionProperty, 0)) != kVersion) return {};
    const auto saved = root.getChildWithName(kParametersType);
    if (!saved.isValid()) return {};

    auto tree = saved.createCopy();
    bool hasBypass = false;
    // The value-tree state connects every child that carries a parameter's id,
    // whatever its type, so every child is checked.
    for (auto child : tree) {
        const auto id = child.getProperty(kId).toString();
        if (id == param::idOf(param::Id::listen)) child.setProperty(kValue, 0, nullptr);
        if (id == param::idOf(param::Id::bypass) && child.hasType(kParam)) hasBypass = true;
        if (const auto* d = findDefault(defaults, id);
            d != nullptr && child.hasProperty(kValue) && !finiteAsParameter(child.getProperty(kValue)))
            child.setProperty(kValue, d->value, nullptr);
    }
    if (!hasBypass) {
        juce::ValueTree bypass{kParam};
        bypass.setProperty(kId, param::idOf(param::Id::bypass), nullptr);
        bypass.setProperty(kValue, 0, nullptr);
        tree.appendChild(bypass, nullptr);
    }
    // A parameter the state does not mention would otherwise keep whatever the
    // instance had before the load, and the next save would not even record it: a
    // state always sets every parameter, to its default when it has nothing to say.
    for (const auto& d : defaults) {
        juce::ValueTree entry;
        for (int i = tree.getNumChildren(); --i >= 0 && !entry.isValid();)
            if (tree.getChild(i).getProperty(kId).toString() == d.id) entry = tree.getChild(i);
        if (!entry.isValid()) {
            entry = juce::ValueTree{kParam};
            entry.setProperty(kId, d.id, nullptr);
            tree.appendChild(entry, nullptr);
        }
        if (!entry.hasProperty(kValue)) entry.setProperty(kValue, d.value, nullptr);
    }
    return tree;
}

}  // namespace sheerstone::state
