/*
 * Builds a list of named saved states, each a byte block in the framework's binary state layout,
 * whose XML breaks one rule a strict reader keeps or grows large enough to cost time. wrapState
 * puts a header word, a length field and a trailing zero byte around the XML text; the
 * one-argument form fills the length from the text, while the two-argument form lets a state
 * declare any length. hostileStates assembles most entries from shared head, parameter and tail
 * pieces and returns them in a fixed order, with one entry given directly as finished bytes.
 */
#pragma once
// Saved states built to hurt a reader: the one that once kept the framework's XML
// parser spinning for good, and the classic attacks on XML readers. Shared by the
// state tests (every one is refused) and the restore benchmark (how long a refusal takes).

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace sheerstone::test {

struct NamedState {
    std::string name;
    juce::MemoryBlock bytes;
};

// The framework's binary wrapper around `text`, with `declared` as its length field.
inline juce::MemoryBlock wrapState(const std::string& text, juce::uint32 declared) {
    // Writes the header word, the length field, the text bytes and one zero byte, in that order;
    // flushing before returning puts every byte in the block. The stream starts the block afresh
    // rather than appending.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(declared));
    out.write(text.data(), text.size());
    out.writeByte(0);
    out.flush();
    return block;
}

// Declares the real text length, not counting the zero byte written after it.
inline juce::MemoryBlock wrapState(const std::string& text) {
    return wrapState(text, static_cast<juce::uint32>(text.size()));
}

// Most states are made from a declaration and root in head, one parameter list in params and the
// closing tag in tail, with one fault put among them, so each state differs from a readable one in
// a single way.
inline std::vector<NamedState> hostileStates() {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SHEERSTONE stateVersion=\"1\">";
    const std::string params = "<PARAMETERS><PARAM id=\"drive\" value=\"9\"/></PARAMETERS>";
    const std::string tail = "</SHEERSTONE>";
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };

    std::vector<NamedState> states;
    // A stray declaration inside an attribute value and unterminated tags.
    juce::MemoryOutputStream stall;
    // This state is given as finished bytes, header included, rather than built with wrapState.
    juce::Base64::convertFromBase64(
        stall,
        "VkMyIQwBAAA8P3htbCB2ZXJzaW9uPSIxLjAiIGVuY29kaW5nPSJVVEYtOCI/Pgo8U0hFRVJTVE9ORSBzdGF0ZVZlcnNpb249IjEiPjxQQVJB"
        "TWQ9InN0eWxlIiB2YWx1ZT0iPD94bWwgdmVyc2lvbj0iMS4wIiBlbmNvZGluZz0iVVRGLTQiPz4KIGlkPSJhdHRhY2siIHZhbHVlPSIwLjMi"
        "Lz48UEFSQU0gaWQ9InB1bmNoIiB2YWx1ZT0iNTAiLz48UEFSQU0gaWQ9ImxpbmsiIHZhbHVlPSI3NSIvPjxQQVJBTSBpZD0iY3VydmUiIHZh"
        "bHVlPSIxZWEgdmFsdWU9IjQ1Ii8+PFBBUkFNIGlkPSJwdW5jaCIgdmFsdWU9IjU1Ii8+PFBBUj0icHVuY2giIHZhbHVlPSI1NSIvPjxQQVJB"
        "TSBpZD0ibGlzdGUiLz48UEFSQU0gaWQ9ImNvbm4iIHZhbHVldGE9Ig==");
    states.push_back({"stray declaration in a value", stall.getMemoryBlock()});
    // Twenty thousand opening tags with no closing tag.
    states.push_back({"deep nesting", wrapState(head + repeat("<PARAMETERS>", 20000))});
    // Each entity repeats the one before ten times, so &c; would expand to 10 × 10 × 10 = 1000
    // characters if the reader resolved entities.
    states.push_back(
        {"entity definitions",
         wrapState("<?xml version=\"1.0\"?><!DOCTYPE SHEERSTONE [<!ENTITY a \"aaaaaaaaaa\">"
                   "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                   "<SHEERSTONE stateVersion=\"1\"><PARAMETERS><PARAM id=\"drive\" value=\"&c;\"/>"
                   "</PARAMETERS></SHEERSTONE>")});
    states.push_back(
        {"undefined entity", wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=\"&x;\"/></PARAMETERS>" + tail)});
    states.push_back(
        {"very long attribute", wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=\"" + std::string(60000, '9') +
                                          "\"/>"
                                          "</PARAMETERS>" +
                                          tail)});
    // The length field claims 0x7fffffff bytes while only about 36 KB of text follow.
    states.push_back({"huge declared length", wrapState(head + repeat("<PARAMETERS>", 3000), 0x7fffffffu)});
    // Valid apart from 100000 spaces of padding, so only its size sets it apart.
    states.push_back({"oversized document", wrapState(head + params + std::string(100000, ' ') + tail)});
    // 2000 copies of the same parameter element inside one list.
    states.push_back(
        {"thousands of elements", wrapState(head + "<PARAMETERS>" + repeat("<PARAM id=\"drive\" value=\"1\"/>", 2000) +
                                            "</PARAMETERS>" + tail)});
    // From here each state uses one small XML feature or mistake, so the refusal cannot rest on
    // size.
    states.push_back({"comment", wrapState(head + "<!-- a note -->" + params + tail)});
    states.push_back({"processing instruction", wrapState(head + "<?tool run?>" + params + tail)});
    states.push_back({"character data", wrapState(head + "<PARAMETERS><![CDATA[x]]></PARAMETERS>" + tail)});
    states.push_back({"text between elements",
                      wrapState(head + "<PARAMETERS>loud<PARAM id=\"drive\" value=\"9\"/></PARAMETERS>" + tail)});
    states.push_back(
        {"unquoted value", wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=9/></PARAMETERS>" + tail)});
    states.push_back(
        {"'<' inside a value", wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=\"<9\"/></PARAMETERS>" + tail)});
    states.push_back(
        {"repeated attribute",
         wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=\"9\" value=\"1\"/></PARAMETERS>" + tail)});
    states.push_back({"mismatched closing tag", wrapState(head + "<PARAMETERS></PARAMS>" + tail)});
    states.push_back({"unterminated", wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=\"9\"/>")});
    states.push_back({"two roots", wrapState(head + params + tail + "<SHEERSTONE/>")});
    states.push_back({"second declaration", wrapState(head + "<?xml version=\"1.0\"?>" + params + tail)});
    states.push_back(
        {"other encoding",
         wrapState("<?xml version=\"1.0\" encoding=\"UTF-16\"?><SHEERSTONE stateVersion=\"1\">" + params + tail)});
    states.push_back({"attributes without space",
                      wrapState(head + "<PARAMETERS><PARAM id=\"drive\"value=\"9\"/></PARAMETERS>" + tail)});
    // A numeric character reference to code point zero ahead of the value.
    states.push_back({"reference to code point zero",
                      wrapState(head + "<PARAMETERS><PARAM id=\"drive\" value=\"&#0;9\"/></PARAMETERS>" + tail)});
    return states;
}

}  // namespace sheerstone::test
