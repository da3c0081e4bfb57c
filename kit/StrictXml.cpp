/*
 * Parses the restricted XML grammar into a flat list of elements in document order, each with its
 * tag, attributes, depth and whether it closed itself. readStrictXml refuses oversized text, then
 * a Reader moves one pointer forward. document skips a byte order mark and an optional
 * declaration, rootElement reads tags until the root closes, and only white space may follow. Tags
 * and attributes pass through name, attribute and quotedValue, which decode references with
 * reference and appendUtf8. Every failure returns false up the chain and ends in nullopt, so
 * nothing of a partial parse is kept.
 */
#include "kit/StrictXml.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace fathom7::xml {

namespace {

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names are ASCII only: a byte of 0x80 or above is neither a start nor a name character, so a
// non-ASCII name fails.
bool isNameStart(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }

bool isNameChar(char c) noexcept { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Encodes a code point that reference has already range-checked; example: &#233; gives 0xE9, below
// 0x800, so two bytes: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool equalsIgnoringAsciiCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != b[i]) return false;
    }
    return true;
}

// Every loop consumes at least one character per turn or stops, and every collection is
// capped by the limits: the cost is linear in the text, whatever it holds.
class Reader {
public:
    Reader(std::string_view text, const StrictXmlLimits& readerLimits)
        : at(text.data()), end(text.data() + text.size()), limits(readerLimits) {}

    std::optional<std::vector<XmlElement>> document() {
        // A leading UTF-8 byte order mark is skipped.
        if (startsWith("\xEF\xBB\xBF")) at += 3;
        skipSpace();
        // The character after "<?xml" must be white space or '?', so a tag such as
        // "<?xml-stylesheet" is not taken as a declaration and then fails as an element.
        if (startsWith("<?xml") && at + 5 < end && (isSpace(at[5]) || at[5] == '?')) {
            at += 5;
            if (!declaration()) return std::nullopt;
        }
        skipSpace();
        std::vector<XmlElement> elements;
        if (!rootElement(elements)) return std::nullopt;
        skipSpace();
        if (at != end) return std::nullopt;
        return elements;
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

    bool takeLiteral(const char* literal) noexcept {
        if (!startsWith(literal)) return false;
        at += std::strlen(literal);
        return true;
    }

    void skipSpace() noexcept {
        while (at != end && isSpace(*at)) ++at;
    }

    bool name(std::string& out) {
        out.clear();
        if (at == end || !isNameStart(*at)) return false;
        while (at != end && isNameChar(*at)) {
            // Checked before each push: a name of exactly maxNameBytes passes, one byte more
            // fails.
            if (static_cast<int>(out.size()) >= limits.maxNameBytes) return false;
            out.push_back(*at++);
        }
        return true;
    }

    // A named entity or a character reference; `at` is on the '&'.
    bool reference(std::string& out) {
        static constexpr struct {
            const char* text;
            char value;
        } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& entity : kNamed)
            if (takeLiteral(entity.text)) {
                out.push_back(entity.value);
                return true;
            }
        // Any other '&', an unknown entity name included, fails.
        if (!takeLiteral("&#")) return false;
        const bool hex = take('x');
        std::uint32_t cp = 0;
        int digits = 0;
        for (; at != end && *at != ';'; ++at) {
            const char c = *at;
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            // Seven digits keep cp below 2^32, so it cannot wrap: at most 0xFFFFFFF in hex or
            // 9999999 in decimal, both past 0x10FFFF and refused below; leading zeros count as
            // digits.
            if (digit < 0 || ++digits > 7) return false;
            cp = cp * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
        }
        // Refuses "&#;" and "&#x;", and a reference cut off by the end of the text.
        if (digits == 0 || !take(';')) return false;
        // NUL, code points past the Unicode range and surrogate halves are never written out.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        appendUtf8(out, cp);
        return true;
    }

    bool quotedValue(std::string& out) {
        out.clear();
        if (at == end || (*at != '"' && *at != '\'')) return false;
        const char quote = *at++;
        while (at != end && *at != quote) {
            // A raw '<' is never allowed inside a value.
            if (*at == '<') return false;
            if (*at == '&') {
                if (!reference(out)) return false;
            } else {
                out.push_back(*at++);
            }
            // Measured after each character or decoded reference, so a value may end at exactly
            // maxValueBytes.
            if (static_cast<int>(out.size()) > limits.maxValueBytes) return false;
        }
        return take(quote);
    }

    // One ` name="value"` pair, or false when the attributes have ended (`ended` set) or
    // the text breaks the grammar (`ended` clear).
    bool attribute(std::string& key, std::string& value, bool& ended) {
        const char* before = at;
        skipSpace();
        // The end test comes before the white space test, so "<a>" and "<a/>" need no space before
        // the close.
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
        bool seen[3] = {false, false, false};
        while (attribute(key, value, ended)) {
            static constexpr const char* kKnown[] = {"version", "encoding", "standalone"};
            int index = -1;
            for (int i = 0; i < 3; ++i)
                if (key == kKnown[i]) index = i;
            // An unknown key, or a key given twice, fails the document.
            if (index < 0 || seen[index]) return false;
            seen[index] = true;
            // The text is UTF-8 and nothing else.
            if (index == 1 && !equalsIgnoringAsciiCase(value, "UTF-8")) return false;
        }
        // A grammar failure leaves ended clear; '>' or '/' set it but are not "?>", so both fail
        // here.
        return ended && takeLiteral("?>");
    }

    bool attributes(std::vector<XmlAttribute>& out) {
        std::string key, value;
        bool ended = false;
        while (attribute(key, value, ended)) {
            if (static_cast<int>(out.size()) >= limits.maxAttributes) return false;
            for (const auto& existing : out)
                if (existing.name == key) return false;
            out.push_back({std::move(key), std::move(value)});
        }
        return ended;
    }

    bool rootElement(std::vector<XmlElement>& elements) {
        // Indices rather than pointers, since push_back on elements may move them.
        std::vector<std::size_t> open;  // the elements whose end tag is still to come
        std::string tag;
        while (true) {
            if (!take('<')) return false;  // text between elements is not part of the grammar
            if (take('/')) {
                if (!name(tag)) return false;
                skipSpace();
                // The end tag must close the innermost open element; with none open it fails.
                if (!take('>') || open.empty() || elements[open.back()].tag != tag) return false;
                open.pop_back();
                if (open.empty()) return true;
            } else {
                // Comments, doctypes, entity definitions and instructions all fail here.
                if (!name(tag)) return false;
                // Checked before the element is built; its depth is the number of open elements,
                // so with maxDepth 1 a child of the root, at depth 1, fails.
                if (static_cast<int>(elements.size()) >= limits.maxElements ||
                    static_cast<int>(open.size()) >= limits.maxDepth)
                    return false;
                XmlElement element;
                element.tag = tag;
                element.depth = static_cast<int>(open.size());
                if (!attributes(element.attributes)) return false;
                element.empty = take('/');
                if (!take('>')) return false;
                elements.push_back(std::move(element));
                // A self-closing root such as "<root/>" is the whole document.
                if (!elements.back().empty)
                    open.push_back(elements.size() - 1);
                else if (open.empty())
                    return true;
            }
            skipSpace();
        }
    }

    const char* at;
    const char* const end;
    const StrictXmlLimits& limits;
};

}  // namespace

std::optional<std::vector<XmlElement>> readStrictXml(std::string_view text, const StrictXmlLimits& limits) {
    // Oversized text is refused before any parsing.
    if (text.size() > limits.maxBytes) return std::nullopt;
    return Reader(text, limits).document();
}

}  // namespace fathom7::xml
