#pragma once
// Which addresses the update check may talk to or show. The request goes out over HTTPS
// only; plain HTTP is accepted for a loopback host alone, where a test serves the
// replies. A redirect never lowers HTTPS to HTTP. Links from a reply are only shown, so
// they must be HTTPS web addresses: a file, script or other scheme is never offered.
#include <optional>
#include <string>
#include <string_view>

namespace kalmor::updates {

constexpr std::size_t kMaxAddressBytes = 2048;

// An absolute https address with a host, or http to 127.x.x.x or [::1]; printable ASCII,
// no user name, no fragment.
bool isAcceptedServiceAddress(std::string_view address);

bool isHttpsAddress(std::string_view address);

// The address a redirect from `current` to `location` leads to, or nothing when it must
// not be followed. `location` is absolute or a path on the same origin.
std::optional<std::string> redirectTarget(std::string_view current, std::string_view location);

// An https address with a host, printable ASCII, at most kMaxAddressBytes.
bool isShowableLink(std::string_view link);

}  // namespace kalmor::updates
