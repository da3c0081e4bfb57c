#include "parameters/ParameterTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace sheerstone::param {

namespace {

constexpr std::string_view kMinus = "\xE2\x88\x92";  // U+2212, as the editor prints it

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool containsIgnoringCase(std::string_view text, std::string_view part) noexcept {
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalIgnoringCase(text.substr(i, part.size()), part)) return true;
    return false;
}

// Fixed notation with `decimals` digits, the magnitude rounded half up at the last digit;
// a negative value that does not read as zero takes the typographic minus.
std::string fixed(double value, int decimals) {
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i) scale *= 10.0;
    const auto units = static_cast<long long>(std::abs(value) * scale + 0.5);
    std::string digits = std::to_string(units);
    const auto places = static_cast<std::size_t>(std::max(decimals, 0));
    if (places > 0 && digits.size() <= places) digits = std::string(places + 1 - digits.size(), '0') + digits;
    std::string text = value < 0.0 && units != 0 ? std::string(kMinus) : std::string();
    if (places == 0) return text + digits;
    return text + digits.substr(0, digits.size() - places) + "." + digits.substr(digits.size() - places);
}

std::string trimmed(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, kMinus.size()) == kMinus) {
            out += '-';
            at += kMinus.size();
        } else {
            out += text[at++];
        }
    }
    const auto first = out.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(" \t\r\n") + 1 - first);
}

// The first number among the text's digits, points and signs, whatever else surrounds
// them ("-1.0 dB", "1.00 s"): a sign, digits with at most one point. Empty without a digit.
std::optional<double> firstNumber(std::string_view text) {
    std::string kept;
    for (const char c : text)
        if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+') kept += c;
    std::size_t at = 0;
    const bool negative = !kept.empty() && kept[0] == '-';
    if (!kept.empty() && (kept[0] == '-' || kept[0] == '+')) ++at;
    const std::size_t begin = at;
    bool point = false, digit = false;
    for (; at < kept.size(); ++at) {
        if (kept[at] >= '0' && kept[at] <= '9')
            digit = true;
        else if (kept[at] == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digit) return std::nullopt;
    double magnitude = 0.0;
    const auto [end, error] = std::from_chars(kept.data() + begin, kept.data() + at, magnitude);
    if (error == std::errc::result_out_of_range) {
        // Beyond a double: past any range's end with a digit before the point, else zero.
        const std::string_view whole(kept.data() + begin, at - begin);
        const bool large = whole.substr(0, whole.find('.')).find_first_not_of('0') != std::string_view::npos;
        magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc{} || end == kept.data() + begin) {
        return std::nullopt;
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

const Spec* find(std::string_view id) noexcept {
    for (const auto& s : kTable)
        if (id == s.id) return &s;
    return nullptr;
}

double releaseSeconds(double percent) noexcept {
    return std::pow(10.0, (percent - kReleaseMiddlePercent) / kReleasePercentPerDecade);
}

double releasePercent(double seconds) noexcept {
    return kReleaseMiddlePercent + kReleasePercentPerDecade * std::log10(seconds);
}

std::string toText(const Spec& s, float value) {
    const float v = std::isfinite(value) ? std::clamp(value, s.start, s.end) : s.defaultValue;
    switch (s.text) {
        case Text::tenths: return fixed(v, 1);
        case Text::ceilingDb: return fixed(v, std::abs(10.0f * v - std::round(10.0f * v)) > 0.05f ? 2 : 1) + " dB";
        case Text::releaseSeconds: return fixed(releaseSeconds(v), 2) + " s";
        case Text::milliseconds: return fixed(v, 1) + " ms";
        case Text::percent: return std::to_string(std::lround(v)) + " %";
        case Text::lufs: return fixed(std::round(v * 10.0f) / 10.0f, 1);
        case Text::choice: {
            const int index = std::clamp(static_cast<int>(std::lround(v)), 0, s.choiceCount - 1);
            return s.choices[static_cast<std::size_t>(index)];
        }
        case Text::toggle: return v > 0.5f ? "On" : "Off";
    }
    return {};
}

std::optional<float> fromText(const Spec& s, std::string_view text) {
    const std::string typed = trimmed(text);
    if (typed.empty()) return std::nullopt;
    if (s.kind == Kind::choice) {
        for (int i = 0; i < s.choiceCount; ++i)
            if (equalIgnoringCase(typed, s.choices[static_cast<std::size_t>(i)])) return static_cast<float>(i);
        if (typed.size() == 1 && typed[0] >= '0' && typed[0] < '0' + s.choiceCount)
            return static_cast<float>(typed[0] - '0');
        return std::nullopt;
    }
    if (s.kind == Kind::toggle) {
        for (const char* on : {"on", "true", "yes", "1"})
            if (equalIgnoringCase(typed, on)) return 1.0f;
        for (const char* off : {"off", "false", "no", "0"})
            if (equalIgnoringCase(typed, off)) return 0.0f;
        return std::nullopt;
    }
    const auto number = firstNumber(typed);
    if (!number) return std::nullopt;
    double value = *number;
    if (s.text == Text::releaseSeconds) {
        const double seconds = containsIgnoringCase(typed, "ms") || value >= 10.0 ? value / 1000.0 : value;
        if (!(seconds > 0.0)) return std::nullopt;
        value = releasePercent(seconds);
    }
    return static_cast<float>(std::clamp(value, static_cast<double>(s.start), static_cast<double>(s.end)));
}

float fromTextOrDefault(const Spec& s, std::string_view text) { return fromText(s, text).value_or(s.defaultValue); }

}  // namespace sheerstone::param
