#include "kit/SettingsDocument.h"

#include "kit/Utf8.h"

#include <cstdint>
#include <cstring>

namespace fathom7::ui::detail {

namespace {

bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void appendUtf8 (std::string& out, std::uint32_t cp)
{
    if (cp < 0x80)
    {
        out.push_back (static_cast<char> (cp));
    }
    else if (cp < 0x800)
    {
        out.push_back (static_cast<char> (0xC0 | (cp >> 6)));
        out.push_back (static_cast<char> (0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        out.push_back (static_cast<char> (0xE0 | (cp >> 12)));
        out.push_back (static_cast<char> (0x80 | ((cp >> 6) & 0x3F)));
        out.push_back (static_cast<char> (0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back (static_cast<char> (0xF0 | (cp >> 18)));
        out.push_back (static_cast<char> (0x80 | ((cp >> 12) & 0x3F)));
        out.push_back (static_cast<char> (0x80 | ((cp >> 6) & 0x3F)));
        out.push_back (static_cast<char> (0x80 | (cp & 0x3F)));
    }
}

// Every loop consumes at least one character per turn or stops, and every collection is
// capped by the limits: the cost is linear in the text, whatever it holds.
class Reader
{
public:
    Reader (std::string_view text, const SettingsLimits& settingsLimits)
        : at (text.data()), end (text.data() + text.size()), limits (settingsLimits) {}

    std::optional<SettingsEntries> document()
    {
        if (startsWith ("\xEF\xBB\xBF"))
            at += 3;
        skipSpace();
        if (startsWith ("<?xml") && at + 5 < end && (isSpace (at[5]) || at[5] == '?'))
        {
            at += 5;
            if (! declaration())
                return std::nullopt;
        }
        skipSpace();
        SettingsEntries entries;
        if (! properties (entries))
            return std::nullopt;
        skipSpace();
        if (at != end)
            return std::nullopt;
        return entries;
    }

private:
    bool startsWith (const char* literal) const noexcept
    {
        const std::size_t n = std::strlen (literal);
        return static_cast<std::size_t> (end - at) >= n && std::memcmp (at, literal, n) == 0;
    }

    bool take (char c) noexcept
    {
        if (at == end || *at != c)
            return false;
        ++at;
        return true;
    }

    bool takeLiteral (const char* literal) noexcept
    {
        if (! startsWith (literal))
            return false;
        at += std::strlen (literal);
        return true;
    }

    void skipSpace() noexcept
    {
        while (at != end && isSpace (*at))
            ++at;
    }

    static bool isNameStart (char c) noexcept
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }

    static bool isNameChar (char c) noexcept
    {
        return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    bool name (std::string& out)
    {
        out.clear();
        if (at == end || ! isNameStart (*at))
            return false;
        while (at != end && isNameChar (*at))
        {
            if (static_cast<int> (out.size()) >= limits.maxNameBytes)
                return false;
            out.push_back (*at++);
        }
        return true;
    }

    // A named entity or a character reference; `at` is on the '&'.
    bool reference (std::string& out)
    {
        static constexpr struct
        {
            const char* text;
            char value;
        } kNamed[] = { { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' } };
        for (const auto& entity : kNamed)
            if (takeLiteral (entity.text))
            {
                out.push_back (entity.value);
                return true;
            }
        if (! takeLiteral ("&#"))
            return false;
        const bool hex = take ('x');
        std::uint32_t cp = 0;
        int digits = 0;
        for (; at != end && *at != ';'; ++at)
        {
            const char c = *at;
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0 || ++digits > 7)
                return false;
            cp = cp * (hex ? 16u : 10u) + static_cast<std::uint32_t> (digit);
        }
        if (digits == 0 || ! take (';'))
            return false;
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        appendUtf8 (out, cp);
        return true;
    }

    bool quotedValue (std::string& out, int maxBytes)
    {
        out.clear();
        if (at == end || (*at != '"' && *at != '\''))
            return false;
        const char quote = *at++;
        while (at != end && *at != quote)
        {
            if (*at == '<')
                return false;
            if (*at == '&')
            {
                if (! reference (out))
                    return false;
            }
            else
            {
                out.push_back (*at++);
            }
            if (static_cast<int> (out.size()) > maxBytes)
                return false;
        }
        return take (quote);
    }

    // One ` key="value"` pair, or false when the attributes have ended (`ended` set) or the
    // text breaks the grammar (`ended` clear).
    bool attribute (std::string& key, std::string& value, bool& ended)
    {
        const char* before = at;
        skipSpace();
        ended = at != end && (*at == '>' || *at == '/' || *at == '?');
        if (ended || at == before)
            return false;  // pairs are separated by white space
        if (! name (key))
            return false;
        skipSpace();
        if (! take ('='))
            return false;
        skipSpace();
        return quotedValue (value, limits.maxValueBytes);
    }

    bool declaration()
    {
        std::string key, value;
        bool ended = false;
        bool seen[3] = { false, false, false };
        while (attribute (key, value, ended))
        {
            static constexpr const char* kKnown[] = { "version", "encoding", "standalone" };
            int index = -1;
            for (int i = 0; i < 3; ++i)
                if (key == kKnown[i])
                    index = i;
            if (index < 0 || seen[index])
                return false;
            seen[index] = true;
            if (index == 1 && ! equalsIgnoringCase (value, "UTF-8"))
                return false;
        }
        return ended && takeLiteral ("?>");
    }

    static bool equalsIgnoringCase (const std::string& a, const char* b)
    {
        const std::size_t n = std::strlen (b);
        if (a.size() != n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
        {
            char c = a[i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char> (c - 'a' + 'A');
            if (c != b[i])
                return false;
        }
        return true;
    }

    bool properties (SettingsEntries& entries)
    {
        if (! takeLiteral ("<PROPERTIES"))
            return false;
        if (at != end && isNameChar (*at))
            return false;  // a longer tag name
        skipSpace();
        if (takeLiteral ("/>"))
            return true;
        if (! take ('>'))
            return false;
        int count = 0;
        while (true)
        {
            skipSpace();
            if (takeLiteral ("</PROPERTIES"))
            {
                skipSpace();
                return take ('>');
            }
            if (++count > limits.maxValues || ! value (entries))
                return false;
        }
    }

    // `<VALUE name="…" val="…"/>`, in either attribute order.
    bool value (SettingsEntries& entries)
    {
        if (! takeLiteral ("<VALUE"))
            return false;
        std::string key, text, entryName, entryValue;
        bool ended = false, haveName = false, haveValue = false;
        while (attribute (key, text, ended))
        {
            if (key == "name" && ! haveName && static_cast<int> (text.size()) <= limits.maxNameBytes && ! text.empty())
            {
                haveName = true;
                entryName = std::move (text);
            }
            else if (key == "val" && ! haveValue)
            {
                haveValue = true;
                entryValue = std::move (text);
            }
            else
            {
                return false;
            }
        }
        if (! ended || ! haveName || ! haveValue || ! takeLiteral ("/>"))
            return false;
        for (auto& entry : entries)
            if (entry.first == entryName)
            {
                entry.second = std::move (entryValue);
                return true;
            }
        entries.emplace_back (std::move (entryName), std::move (entryValue));
        return true;
    }

    const char* at;
    const char* const end;
    const SettingsLimits& limits;
};

void appendEscaped (std::string& out, const std::string& text)
{
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char> (ch);
        switch (ch)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\0': break;  // cannot be written as a reference
            default:
                if (c < 0x20)
                    out += "&#" + std::to_string (c) + ";";
                else
                    out.push_back (ch);
        }
    }
}

}  // namespace

std::optional<SettingsEntries> readSettingsDocument (std::string_view text, const SettingsLimits& limits)
{
    if (text.size() > limits.maxBytes || ! fathom7::text::isStrictUtf8 (text, true))
        return std::nullopt;
    return Reader (text, limits).document();
}

std::string writeSettingsDocument (const SettingsEntries& entries)
{
    // Entries the reader would refuse are left out, so one bad value cannot make the
    // whole file unreadable.
    const SettingsLimits limits;
    const auto writable = [&limits] (const std::pair<std::string, std::string>& entry) {
        return ! entry.first.empty() && entry.first.find ('\0') == std::string::npos
            && static_cast<int> (entry.first.size()) <= limits.maxNameBytes
            && static_cast<int> (entry.second.size()) <= limits.maxValueBytes;
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
    bool any = false;
    for (const auto& entry : entries)
        any = any || writable (entry);
    if (! any)
        return out + "<PROPERTIES/>\n";
    out += "<PROPERTIES>\n";
    for (const auto& entry : entries)
    {
        if (! writable (entry))
            continue;
        const auto& [key, value] = entry;
        out += "  <VALUE name=\"";
        appendEscaped (out, key);
        out += "\" val=\"";
        appendEscaped (out, value);
        out += "\"/>\n";
    }
    return out + "</PROPERTIES>\n";
}

}  // namespace fathom7::ui::detail
