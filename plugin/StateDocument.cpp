#include "plugin/StateDocument.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sheerstone::state {

namespace {

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameStart(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool isNameChar(char c) noexcept { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// Every loop below consumes at least one character per turn or stops, and every
// collection is capped by the limits: the cost is linear in the text, whatever it holds.
class Reader {
public:
    Reader(const char* text, std::size_t length, const DocumentLimits& documentLimits)
        : at(text), end(text + length), limits(documentLimits) {}

    juce::ValueTree document() {
        if (startsWith("\xef\xbb\xbf")) at += 3;
        skipSpace();
        if (startsWith("<?xml") && at + 5 < end && (isSpace(at[5]) || at[5] == '?')) {
            at += 5;
            if (!declaration()) return {};
        }
        skipSpace();
        const juce::ValueTree root = rootElement();
        skipSpace();
        return at == end ? root : juce::ValueTree{};
    }

private:
    bool startsWith(const char* literal) const noexcept {
        const std::size_t n = std::strlen(literal);
        return static_cast<std::size_t>(end - at) >= n && std::memcmp(at, literal, n) == 0;
    }

    bool take(char c) noexcept {
        if (at == end || *at != c) return false;
        ++at;
        return true;
    }

    void skipSpace() noexcept {
        while (at != end && isSpace(*at)) ++at;
    }

    bool name(std::string& out) {
        out.clear();
        if (at == end || !isNameStart(*at)) return false;
        while (at != end && isNameChar(*at)) {
            if (static_cast<int>(out.size()) >= limits.maxNameBytes) return false;
            out.push_back(*at++);
        }
        return true;
    }

    // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and numeric references; `at` is on the '&'.
    bool reference(std::string& out) {
        static constexpr struct {
            const char* text;
            char value;
        } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& entity : kNamed) {
            if (startsWith(entity.text)) {
                at += std::strlen(entity.text);
                out.push_back(entity.value);
                return true;
            }
        }
        if (!startsWith("&#")) return false;
        at += 2;
        const bool hex = take('x');
        std::uint32_t cp = 0;
        int digits = 0;
        for (; at != end && *at != ';'; ++at) {
            const char c = *at;
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0 || ++digits > 7) return false;
            cp = cp * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
        }
        if (digits == 0 || !take(';')) return false;
        if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        appendUtf8(out, cp);
        return true;
    }

    bool quotedValue(std::string& out) {
        out.clear();
        if (at == end || (*at != '"' && *at != '\'')) return false;
        const char quote = *at++;
        while (at != end && *at != quote) {
            if (*at == '<') return false;
            if (*at == '&') {
                if (!reference(out)) return false;
            } else {
                out.push_back(*at++);
            }
            if (static_cast<int>(out.size()) > limits.maxValueBytes) return false;
        }
        return take(quote);
    }

    // One ` name="value"` pair, or false when the element's attributes have ended
    // (`ended` set) or the text breaks the grammar (`ended` clear).
    bool attribute(std::string& key, std::string& value, bool& ended) {
        const char* before = at;
        skipSpace();
        ended = at != end && (*at == '>' || *at == '/' || *at == '?');
        if (ended || at == before) return false;  // pairs are separated by white space
        if (!name(key)) return false;
        skipSpace();
        if (!take('=')) return false;
        skipSpace();
        return quotedValue(value);
    }

    bool declaration() {
        std::string key, value;
        bool ended = false;
        std::vector<std::string> seen;
        while (attribute(key, value, ended)) {
            const bool known = key == "version" || key == "encoding" || key == "standalone";
            if (!known || std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
            // The wrapper holds UTF-8 and nothing else.
            if (key == "encoding" && !juce::String(value).equalsIgnoreCase("UTF-8")) return false;
            seen.push_back(key);
        }
        if (!ended || !startsWith("?>")) return false;
        at += 2;
        return true;
    }

    bool attributes(juce::ValueTree& node) {
        std::string key, value;
        bool ended = false;
        int count = 0;
        while (attribute(key, value, ended)) {
            const juce::Identifier id{juce::String(key)};
            if (++count > limits.maxAttributes || node.hasProperty(id)) return false;
            node.setProperty(id, juce::String::fromUTF8(value.data(), static_cast<int>(value.size())), nullptr);
        }
        return ended;
    }

    juce::ValueTree rootElement() {
        std::vector<juce::ValueTree> open;
        open.reserve(static_cast<std::size_t>(limits.maxDepth));
        std::string tag;
        int elements = 0;
        while (true) {
            if (!take('<')) return {};  // text between elements is not part of the grammar
            if (take('/')) {
                if (!name(tag)) return {};
                skipSpace();
                if (!take('>') || open.empty() || open.back().getType().toString() != juce::String(tag)) return {};
                const juce::ValueTree closed = open.back();
                open.pop_back();
                if (open.empty()) return closed;
            } else {
                // Comments, doctypes, entity definitions and instructions all fail here.
                if (!name(tag)) return {};
                if (++elements > limits.maxElements || static_cast<int>(open.size()) >= limits.maxDepth) return {};
                juce::ValueTree node{juce::Identifier{juce::String(tag)}};
                if (!attributes(node)) return {};
                const bool empty = take('/');
                if (!take('>')) return {};
                if (!open.empty()) open.back().appendChild(node, nullptr);
                if (empty && open.empty()) return node;
                if (!empty) open.push_back(node);
            }
            skipSpace();
        }
    }

    const char* at;
    const char* const end;
    const DocumentLimits& limits;
};

}  // namespace

juce::ValueTree readDocument(const char* text, std::size_t length, const DocumentLimits& limits) {
    if (text == nullptr || length > limits.maxBytes || limits.maxDepth < 1) return {};
    return Reader(text, length, limits).document();
}

}  // namespace sheerstone::state
