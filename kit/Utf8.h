#pragma once
// Checking text from outside (a settings file, a server's reply) before any parser sees it.
#include <string_view>

namespace fathom7::text {

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF, and no
// NUL. With `refuseControls`, also none of the C0 controls but tab and the line ends, as
// XML requires.
bool isStrictUtf8(std::string_view text, bool refuseControls) noexcept;

}  // namespace fathom7::text
