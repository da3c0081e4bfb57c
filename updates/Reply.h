#pragma once
// The update service's answer, taken from its JSON text. The text comes from the network,
// so it is refused unless it is UTF-8, at most kMaxReplyBytes long, nested no deeper than
// a reply needs, free of numbers longer than 18 digits, a JSON object, and every field the
// check reads has the expected type.
// The version must be a short printable text; a page or download link that is not an
// https address is dropped, because the editor offers these links to the user.
#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace kalmor::updates {

constexpr std::size_t kMaxReplyBytes = 16383;
constexpr int kMaxVersionBytes = 64;

// The names this build sends and reads: the platform sent with the request, the reply's
// version entry for it, and its entry in the reply's "download" object.
struct PlatformKeys {
    const char* platform;
    const char* versionKey;
    const char* downloadKey;
};

PlatformKeys thisPlatform() noexcept;

struct Reply {
    juce::String latest;    // trimmed, never empty
    juce::String page;      // an https address or empty
    juce::String download;  // an https address or empty
};

// `latest` is "latest", else the platform's version entry, else "version" (the first that
// is not empty after trimming). Missing entries and nulls read as empty; any other type
// where text or an object is expected refuses the whole reply.
std::optional<Reply> parseReply(std::string_view body, const PlatformKeys& keys = thisPlatform());

// The same rules for values read back from the settings file, which users can edit:
// the value trimmed, or empty when it would not be accepted from a reply.
juce::String acceptedVersionText(const juce::String& text);
juce::String acceptedLink(const juce::String& text);

}  // namespace kalmor::updates
