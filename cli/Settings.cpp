#include "cli/Settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sheerstone::cli {

namespace {

std::pair<std::string, std::string> splitAssignment(const std::string& option, const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError(option + " expects NAME=VALUE, got " + quotedValue(text));
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Why a number was refused, when it is not plain from the text itself.
std::string numberRefusal(const std::string& text) {
    if (text.size() <= kMaxDecimalLength) return "";
    return ", longer than the " + std::to_string(kMaxDecimalLength) + " characters a number may have";
}

// The keys the engine's settings record takes: those it prints, and the ones it only
// reads (a named curve), found by a value they accept.
bool isEngineKey(const std::string& key) {
    if (key.empty() || key.find('"') != std::string::npos) return false;
    if (kalmor::limiter::Params{}.toJson().find("\"" + key + "\":") != std::string::npos) return true;
    for (const char* value : {"0", "1", "on", "smooth"}) {
        kalmor::limiter::Params scratch;
        if (scratch.set(key, value)) return true;
    }
    return false;
}

juce::String describeRange(const juce::NormalisableRange<float>& range) {
    return juce::String(range.start) + " to " + juce::String(range.end);
}

}  // namespace

std::string quotedValue(const std::string& text) {
    constexpr std::size_t kShown = 24;
    if (text.size() <= kShown) return "'" + text + "'";
    return "'" + text.substr(0, kShown) + "...' (" + std::to_string(text.size()) + " characters)";
}

bool parseDecimal(const std::string& input, double& out) {
    // The minus sign U+2212, as typeset text (this README among it) writes negative
    // numbers, is a minus too, so that a bound copied from the documentation works.
    std::string text = input;
    for (std::size_t at; (at = text.find("\xE2\x88\x92")) != std::string::npos;) text.replace(at, 3, "-");
    // strtod alone would also take hexadecimal, "inf", "nan" and leading blanks, so the
    // grammar is checked first: [+-] digits [. digits] [e [+-] digits], with digits on at
    // least one side of the point. Scanned by hand: a regex recurses once per character in
    // libstdc++ and overflows the stack on a long argument.
    if (text.size() > kMaxDecimalLength) return false;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = 0;
    const std::size_t n = text.size();
    if (at < n && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t digits = 0;
    while (at < n && isDigit(text[at])) ++at, ++digits;
    if (at < n && text[at] == '.') {
        ++at;
        while (at < n && isDigit(text[at])) ++at, ++digits;
    }
    if (digits == 0) return false;
    if (at < n && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < n && (text[at] == '+' || text[at] == '-')) ++at;
        std::size_t exponentDigits = 0;
        while (at < n && isDigit(text[at])) ++at, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    if (at != n) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

std::vector<std::string> takeSettings(const std::vector<std::string>& args, size_t first, Settings& settings) {
    std::vector<std::string> rest;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--param" || a == "--engine") {
            if (i + 1 >= args.size()) throw UsageError(a + " expects NAME=VALUE");
            auto assignment = splitAssignment(a, args[++i]);
            auto& list = a == "--param" ? settings.parameters : settings.engineKeys;
            for (const auto& earlier : list)
                if (earlier.first == assignment.first)
                    throw UsageError(
                        a + " " + (assignment.first.size() <= 24 ? assignment.first : quotedValue(assignment.first)) +
                        " is given twice (" + quotedValue(earlier.second) + " and " + quotedValue(assignment.second) +
                        ")");
            list.push_back(std::move(assignment));
        } else {
            rest.push_back(a);
        }
    }
    return rest;
}

void applyParameters(juce::AudioProcessorValueTreeState& state, const Settings& settings) {
    for (const auto& [id, text] : settings.parameters) {
        auto* param = state.getParameter(id);
        if (param == nullptr) throw UsageError("unknown parameter " + quotedValue(id));
        const juce::String value(text);
        float normalised = 0.0f;
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(param)) {
            int index = choice->choices.indexOf(value, true);
            double number = 0.0;
            if (index < 0 && parseDecimal(text, number) && number == std::floor(number) && number >= 0.0 &&
                number < choice->choices.size())
                index = static_cast<int>(number);
            if (index < 0 || index >= choice->choices.size())
                throw UsageError(quotedValue(text) + " is not a choice of " + id + " (" +
                                 choice->choices.joinIntoString(", ").toStdString() + ")");
            normalised = choice->convertTo0to1(static_cast<float>(index));
        } else if (dynamic_cast<juce::AudioParameterBool*>(param) != nullptr) {
            const auto lower = value.toLowerCase();
            if (lower == "on" || lower == "true" || lower == "1")
                normalised = 1.0f;
            else if (lower == "off" || lower == "false" || lower == "0")
                normalised = 0.0f;
            else
                throw UsageError(quotedValue(text) + " is not a switch value for " + id + " (on or off)");
        } else {
            const auto& range = param->getNormalisableRange();
            double number = 0.0;
            if (!parseDecimal(text, number))
                throw UsageError(quotedValue(text) + " is not a number for " + id + numberRefusal(text));
            // In the parameter's own float precision: 0.1 is the bound 0.1f, not below it.
            const float value = static_cast<float>(number);
            if (value < range.start || value > range.end)
                throw UsageError("value " + text + " out of range for " + id + " (" +
                                 describeRange(range).toStdString() + ")");
            normalised = range.convertTo0to1(value);
        }
        param->setValueNotifyingHost(normalised);
    }
}

float parameterValue(const juce::AudioProcessorValueTreeState& state, param::Id id) {
    return state.getRawParameterValue(param::idOf(id))->load();
}

std::function<void(kalmor::limiter::Params&)> engineOverride(const Settings& settings) {
    kalmor::limiter::Params probe;
    for (const auto& [key, value] : settings.engineKeys) {
        if (!isEngineKey(key))
            throw UsageError("unknown engine key " + quotedValue(key) + " (sheerstone params lists the keys)");
        // Numbers in decimal only; the engine's own parser would take hexadecimal too.
        double number = 0.0;
        const bool word =
            !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isalpha(c); });
        if (!word && !parseDecimal(value, number))
            throw UsageError("bad engine setting " + quotedValue(key + "=" + value) + " (numbers are decimal" +
                             numberRefusal(value) + ")");
        if (!probe.set(key, value))
            throw UsageError("bad value " + quotedValue(value) + " for engine key " + key +
                             " (outside its range, or not one of its values)");
    }
    if (settings.engineKeys.empty()) return {};
    // Params::set parses without allocating, so the edit is safe in every block.
    return [keys = settings.engineKeys](kalmor::limiter::Params& p) {
        for (const auto& [key, value] : keys) p.set(key, value);
    };
}

Settings withDrive(Settings settings, double drive) {
    char value[32];
    std::snprintf(value, sizeof value, "%.2f", drive);
    settings.parameters.emplace_back(param::idOf(param::Id::drive), value);
    return settings;
}

}  // namespace sheerstone::cli
