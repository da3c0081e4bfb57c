#include "updates/Reply.h"

#include "updates/ServiceAddress.h"

#include "kit/Utf8.h"

#include <cstdint>

namespace kalmor::updates {

namespace {

// A reply needs depth 2 (the object and its "download" object); the framework's parser
// recurses once per level, so deep nesting is refused before it is parsed.
constexpr int kMaxDepth = 8;
// The framework's number reader gathers digits in plain integers without a bound: a
// number's integer digits overflow past 18, an exponent's past 9. A reply has no use for
// numbers like that, so such text is refused before it is parsed. After a minus sign the
// reader takes whatever character comes next as the first digit (a letter counts as a
// digit worth 17 or more), so a minus must be followed by a digit, as JSON requires.
constexpr int kMaxDigitRun = 18;
constexpr int kMaxExponentDigits = 9;

// Outside strings: brackets balanced and nested at most kMaxDepth deep, no digit run
// longer than the number reader takes safely, and a digit after every minus sign that is
// not an exponent's.
bool safeForParser(std::string_view text) noexcept {
    int depth = 0;
    int digits = 0;
    int digitLimit = kMaxDigitRun;
    bool afterExponentMark = false;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c >= '0' && c <= '9') {
            if (digits == 0) digitLimit = afterExponentMark ? kMaxExponentDigits : kMaxDigitRun;
            if (++digits > digitLimit) return false;
            afterExponentMark = false;
            continue;
        }
        digits = 0;
        if (c == '-' && !afterExponentMark && (i + 1 == text.size() || text[i + 1] < '0' || text[i + 1] > '9'))
            return false;
        afterExponentMark = c == 'e' || c == 'E' || ((c == '+' || c == '-') && afterExponentMark);
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) return false;
        } else if ((c == '}' || c == ']') && --depth < 0) {
            return false;
        }
    }
    return true;
}

bool isPrintableAscii(const juce::String& s) {
    for (auto p = s.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

// Text of an entry: missing and null give an empty text, a string its trimmed text, any
// other type nothing.
std::optional<juce::String> textEntry(const juce::var& object, const char* name) {
    const auto& value = object[juce::Identifier(name)];
    if (value.isVoid() || value.isUndefined()) return juce::String();
    if (!value.isString()) return std::nullopt;
    return value.toString().trim();
}

}  // namespace

PlatformKeys thisPlatform() noexcept {
#if JUCE_MAC
    return {"mac", "macVersion", "mac"};
#elif JUCE_WINDOWS
    return {"win", "winVersion", "win"};
#else
    return {"linux", "linuxVersion", "linux"};
#endif
}

juce::String acceptedVersionText(const juce::String& text) {
    const auto t = text.trim();
    if (t.getNumBytesAsUTF8() > static_cast<std::size_t>(kMaxVersionBytes) || !isPrintableAscii(t)) return {};
    return t;
}

juce::String acceptedLink(const juce::String& text) {
    const auto t = text.trim();
    return isShowableLink(t.toStdString()) ? t : juce::String();
}

std::optional<Reply> parseReply(std::string_view body, const PlatformKeys& keys) {
    if (body.empty() || body.size() > kMaxReplyBytes || !fathom7::text::isStrictUtf8(body, false) ||
        !safeForParser(body))
        return std::nullopt;

    juce::var root;
    const auto text = juce::String::fromUTF8(body.data(), static_cast<int>(body.size()));
    if (juce::JSON::parse(text, root).failed() || root.getDynamicObject() == nullptr) return std::nullopt;

    const auto latest = textEntry(root, "latest");
    const auto platformVersion = textEntry(root, keys.versionKey);
    const auto version = textEntry(root, "version");
    const auto page = textEntry(root, "page");
    if (!latest || !platformVersion || !version || !page) return std::nullopt;

    juce::String download;
    const auto& downloads = root[juce::Identifier("download")];
    if (downloads.getDynamicObject() != nullptr) {
        const auto entry = textEntry(downloads, keys.downloadKey);
        if (!entry) return std::nullopt;
        download = *entry;
    } else if (!downloads.isVoid() && !downloads.isUndefined()) {
        return std::nullopt;
    }

    Reply reply;
    reply.latest = latest->isNotEmpty() ? *latest : (platformVersion->isNotEmpty() ? *platformVersion : *version);
    if (reply.latest.isEmpty() || acceptedVersionText(reply.latest) != reply.latest) return std::nullopt;
    reply.page = acceptedLink(*page);
    reply.download = acceptedLink(download);
    return reply;
}

}  // namespace kalmor::updates
