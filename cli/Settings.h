#pragma once
// The renderer's settings from the command line: plug-in parameters by ID in their
// own units, and engine keys laid over the mapped engine settings for experts.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "cli/UsageError.h"
#include "limiter/Params.h"
#include "parameters/ParameterTable.h"

namespace sheerstone::cli {

struct Settings {
    std::vector<std::pair<std::string, std::string>> parameters;  // --param ID=VALUE, in order
    std::vector<std::pair<std::string, std::string>> engineKeys;  // --engine KEY=VALUE, in order
};

// Longer than any number a person types; anything longer is refused, not parsed.
constexpr std::size_t kMaxDecimalLength = 64;

// A decimal number such as 3, -0.5 or 1e3, at most kMaxDecimalLength characters; never
// hexadecimal, infinite or NaN.
bool parseDecimal(const std::string& text, double& out);

// A value as messages show it: quoted, and cut short (with its length) when it is long.
std::string quotedValue(const std::string& text);

// Parses "--param ID=VALUE" and "--engine KEY=VALUE" from args (from index first on).
// Returns the arguments that are neither, in order.
std::vector<std::string> takeSettings(const std::vector<std::string>& args, size_t first, Settings& settings);

// Sets every --param on the processor, in its own units; choices by index or by name,
// switches as on/off/true/false/1/0. Throws UsageError for an unknown ID or a bad value.
void applyParameters(juce::AudioProcessorValueTreeState& state, const Settings& settings);

// A parameter's raw value, in its own units.
float parameterValue(const juce::AudioProcessorValueTreeState& state, param::Id id);

// The settings with DRIVE replaced (what a learn settled on), to 0.01 dB.
Settings withDrive(Settings settings, double drive);

// Checks every --engine key once (throws UsageError for an unknown key or bad value)
// and returns the edit that lays them over a settings record.
std::function<void(kalmor::limiter::Params&)> engineOverride(const Settings& settings);

}  // namespace sheerstone::cli
