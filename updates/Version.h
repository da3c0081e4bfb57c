#pragma once
// The order of version texts the update service names. Any text is accepted, since the
// reply and the settings file are outside input: fields that are both plain numbers
// compare as numbers (so 1.0.10 follows 1.0.9), anything else compares as text.
#include <string_view>

namespace kalmor::updates {

// Negative when a is older than b, zero when they name the same version, positive when a
// is newer. Both texts are trimmed; a missing field reads as "0", so 1.1 equals 1.1.0.
int compareVersions(std::string_view a, std::string_view b);

// Whether `latest` names a newer version than `current`; never for an empty text.
bool isNewerVersion(std::string_view latest, std::string_view current);

}  // namespace kalmor::updates
