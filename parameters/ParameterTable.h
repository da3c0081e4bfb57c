#pragma once
// The plug-in's seventeen parameters, described once: ID, name, range, default, unit,
// how a value reads as text and how typed text reads back, and how its knob moves. The
// processor builds its parameters from these rows, so a host's automation lane shows the
// text the editor shows; the editor's face, the factory presets, the command line and the
// feed find a parameter through them. Plain C++ without JUCE: the mapping from the
// controls to engine settings builds without JUCE and takes its defaults from here too.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sheerstone::param {

// In the host's parameter order; the order is part of saved projects and must not change.
enum class Id {
    style,
    drive,
    ceiling,
    release,
    attack,
    punch,
    link,
    curve,
    contain,
    codecMarginAuto,
    listen,
    targetKind,
    targetValue,
    dither,
    noiseShaping,
    quality,
    bypass,
};
inline constexpr int kCount = 17;

enum class Kind { number, choice, toggle };

// How a value reads as text. Numbers carry the unit the editor prints beside them.
enum class Text {
    tenths,          // "12.0"
    ceilingDb,       // "−1.0 dB", two decimals when the value sits between tenths
    releaseSeconds,  // the knob's percent as the time it stands for: "1.00 s"
    milliseconds,    // "0.3 ms"
    percent,         // "50 %"
    lufs,            // "−8.0", the tenth the target line is drawn at
    choice,          // the choice's name
    toggle,          // "On" or "Off"
};

// How a knob moves under the gesture slider, in the parameter's units: the arrow-key
// and wheel steps, the drag's snap grid and a detent around zero (0: none).
struct Feel {
    double coarseStep = 0.0;
    double fineStep = 0.0;
    double snapStep = 0.0;
    double detentRange = 0.0;
};

struct Spec {
    const char* id;    // saved in projects and presets: never renamed
    const char* name;  // the host's parameter name
    Kind kind;
    float start, end, interval, skew;  // a choice runs 0 to count - 1, a toggle 0 to 1
    float defaultValue;                // in the parameter's units: a choice's index, a toggle's 0 or 1
    const char* label;                 // the unit a host prints beside the text; empty where the text carries it
    std::array<const char*, 4> choices;
    int choiceCount;
    Text text;
    Feel feel;
};

// Knobs in percent move 5 and 1 per step and do not snap; the three in dB and ms move a
// coarse step, a tenth when fine, snap to whole units and rest briefly at zero.
inline constexpr Feel kPercentFeel{5.0, 1.0, 0.0, 0.0};

inline constexpr std::array<Spec, kCount> kTable{{
    {"style",
     "Style",
     Kind::choice,
     0.0f,
     2.0f,
     1.0f,
     1.0f,
     1.0f,
     "",
     {"Clear", "Punch", "Dense"},
     3,
     Text::choice,
     {}},
    {"drive", "Drive", Kind::number, 0.0f, 30.0f, 0.01f, 1.0f, 0.0f, "dB", {}, 0, Text::tenths, {1.0, 0.1, 1.0, 0.35}},
    {"ceiling",
     "Ceiling",
     Kind::number,
     -12.0f,
     0.0f,
     0.01f,
     1.0f,
     -1.0f,
     "",
     {},
     0,
     Text::ceilingDb,
     {0.5, 0.1, 1.0, 0.35}},
    {"release",
     "Release",
     Kind::number,
     0.0f,
     100.0f,
     0.1f,
     1.0f,
     50.0f,
     "",
     {},
     0,
     Text::releaseSeconds,
     kPercentFeel},
    // Half the attack knob's travel lies below about 2.6 ms.
    {"attack",
     "Attack",
     Kind::number,
     0.1f,
     10.0f,
     0.01f,
     0.5f,
     0.3f,
     "",
     {},
     0,
     Text::milliseconds,
     {0.5, 0.1, 1.0, 0.35}},
    {"punch", "Punch", Kind::number, 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "", {}, 0, Text::percent, kPercentFeel},
    {"link", "Link", Kind::number, 0.0f, 100.0f, 0.1f, 1.0f, 75.0f, "", {}, 0, Text::percent, kPercentFeel},
    {"curve", "Curve", Kind::choice, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", {"Smooth", "Converter"}, 2, Text::choice, {}},
    {"contain", "Contain", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", {}, 0, Text::toggle, {}},
    {"codec_margin_auto", "Codec Margin", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {}, 0, Text::toggle, {}},
    {"listen",
     "Listen",
     Kind::choice,
     0.0f,
     3.0f,
     1.0f,
     1.0f,
     0.0f,
     "",
     {"Normal", "Unity", "Delta", "Codec"},
     4,
     Text::choice,
     {}},
    {"target_kind",
     "Target",
     Kind::choice,
     0.0f,
     3.0f,
     1.0f,
     1.0f,
     1.0f,
     "",
     {"Off", "Integrated", "Short-term max", "PLR"},
     4,
     Text::choice,
     {}},
    {"target_value", "Target Value", Kind::number, -30.0f, 30.0f, 0.1f, 1.0f, -8.0f, "LUFS", {}, 0, Text::lufs, {}},
    {"dither",
     "Dither",
     Kind::choice,
     0.0f,
     2.0f,
     1.0f,
     1.0f,
     0.0f,
     "",
     {"Off", "24-bit", "16-bit"},
     3,
     Text::choice,
     {}},
    {"noise_shaping", "Noise Shaping", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {}, 0, Text::toggle, {}},
    {"quality", "Quality", Kind::choice, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {"Master", "Live"}, 2, Text::choice, {}},
    {"bypass", "Bypass", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", {}, 0, Text::toggle, {}},
}};

constexpr const Spec& spec(Id id) noexcept { return kTable[static_cast<std::size_t>(id)]; }
constexpr const char* idOf(Id id) noexcept { return spec(id).id; }
constexpr float defaultOf(Id id) noexcept { return spec(id).defaultValue; }

// The row with this ID, or null.
const Spec* find(std::string_view id) noexcept;

// The release knob's law: 1 s at the middle of its travel, one decade over the whole of
// it (316 ms to 3.16 s). The engine settings use the same constants with the engine's own
// deterministic power, so the time shown is the time applied.
inline constexpr double kReleaseMiddlePercent = 50.0;
inline constexpr double kReleasePercentPerDecade = 100.0;
double releaseSeconds(double percent) noexcept;
double releasePercent(double seconds) noexcept;

// Whether two names match with ASCII letters compared without case, as typed choices and
// preset names are matched.
bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept;

// The text of a value as the editor shows it, in UTF-8 with the typographic minus (U+2212)
// on negative numbers. A value that is not finite reads as the default.
std::string toText(const Spec& spec, float value);

// The value of text a user typed: a number in the text's unit (the typographic minus is a
// minus; a release is read in seconds, or in ms when it says so or is 10 or more), a
// choice by name (any case) or index, a toggle as on/off, true/false, yes/no or 1/0.
// Numbers are clamped to the range. Empty when the text holds nothing readable.
std::optional<float> fromText(const Spec& spec, std::string_view text);

// As fromText, for a host that needs a value whatever was typed: the default when the
// text holds nothing readable.
float fromTextOrDefault(const Spec& spec, std::string_view text);

}  // namespace sheerstone::param
