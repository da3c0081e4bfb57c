/*
 * Compares dotted version texts field by field after trimming surrounding whitespace. A missing
 * field counts as "0", so "1.2" equals "1.2.0". Two all-digit fields compare by numeric value
 * without conversion; any other pair compares as plain bytes.
 */
#include "updates/Version.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kalmor::updates {

namespace {

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Each dot starts a new field, so "" yields one empty field and "1..2" yields "1", "", "2".
std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto dot = s.find('.');
        out.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

// Digits of any length compare without converting, so no field can overflow.
int compareNumbers(std::string_view a, std::string_view b) noexcept {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // Leading zeros are stripped down to one digit, then the longer run is the larger. For
    // example, "010" against "9" becomes "10" against "9", and length 2 > 1 gives 1.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool allDigits(std::string_view s) noexcept { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    const auto fa = fields(trim(a));
    const auto fb = fields(trim(b));
    const std::size_t count = std::max(fa.size(), fb.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view x = i < fa.size() ? fa[i] : std::string_view("0");
        const std::string_view y = i < fb.size() ? fb[i] : std::string_view("0");
        int c = 0;
        // A mixed pair such as "2a" against "10" compares bytes: '2' > '1' gives 1.
        if (allDigits(x) && allDigits(y))
            c = compareNumbers(x, y);
        else if (x != y)
            c = x.compare(y) < 0 ? -1 : 1;
        if (c != 0) return c;
    }
    return 0;
}

bool isNewerVersion(std::string_view latest, std::string_view current) {
    // Text that is empty after trimming on either side is never newer.
    return !trim(latest).empty() && !trim(current).empty() && compareVersions(latest, current) > 0;
}

}  // namespace kalmor::updates
