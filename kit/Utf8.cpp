/*
 * Walks the text once: ASCII bytes are checked alone, and each multi-byte sequence is decoded to
 * its code point to test its range and form.
 */
#include "kit/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace fathom7::text {

bool isStrictUtf8(std::string_view text, bool refuseControls) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == 0 || (refuseControls && c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0;
        // C0 and C1 are refused as leads since they can only give overlong two-byte forms; F4 is
        // the last lead and its values past U+10FFFF fail below.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07u;
        } else
            return false;
        // Fails when fewer than extra bytes follow the lead.
        if (text.size() - i <= static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

}  // namespace fathom7::text
