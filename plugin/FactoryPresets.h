#pragma once
// The fifteen factory presets: style, ceiling and timing for a loudness target.
// A preset never carries DRIVE, so stepping through presets never changes how hard
// the music is pushed.

#include <array>
#include <string_view>

#include "parameters/ParameterTable.h"
#include "plugin/EngineSettings.h"

namespace sheerstone::presets {

struct Preset {
    std::string_view name;  // shown in the preset menu and in the undo step
    std::string_view tag;   // short upper-case label for the preset chip
    int style;              // 0 Clear, 1 Punch, 2 Dense
    float ceiling;          // dBTP
    float release;          // %
    float attack;           // ms
    float punch;            // %
    float link;             // %
    bool converter;         // curve Converter (false: Smooth)
    bool contain;
    float target;  // integrated loudness target, LUFS
};

inline constexpr int kCount = 15;

inline constexpr std::array<Preset, kCount> kFactory{{
    {"Club master -8", "CLUB", 1, -1.0f, 50.0f, 0.3f, 50.0f, 75.0f, true, true, -8.0f},
    {"Trap master -7", "TRAP", 1, -1.0f, 45.0f, 0.3f, 60.0f, 75.0f, true, true, -7.0f},
    {"Trap master -6", "TRAP", 2, -1.0f, 45.0f, 0.3f, 55.0f, 75.0f, true, true, -6.0f},
    {"Hip-hop master -8", "HIP-HOP", 1, -1.0f, 55.0f, 0.3f, 50.0f, 75.0f, true, true, -8.0f},
    {"Boom bap master -9", "BOOM BAP", 1, -1.0f, 60.0f, 0.3f, 45.0f, 80.0f, true, true, -9.0f},
    {"R&B master -9", "R&B", 1, -1.0f, 60.0f, 0.5f, 40.0f, 75.0f, true, true, -9.0f},
    {"Pop master -8", "POP", 1, -1.0f, 55.0f, 0.3f, 45.0f, 75.0f, true, true, -8.0f},
    {"EDM master -6", "EDM", 2, -1.0f, 45.0f, 0.3f, 55.0f, 75.0f, true, true, -6.0f},
    {"EDM master -5", "EDM", 2, -1.0f, 40.0f, 0.3f, 60.0f, 75.0f, true, true, -5.0f},
    {"Rock master -8", "ROCK", 1, -1.0f, 55.0f, 0.3f, 45.0f, 90.0f, true, true, -8.0f},
    {"Transparent master -10", "CLEAR", 0, -1.0f, 60.0f, 0.3f, 50.0f, 75.0f, true, true, -10.0f},
    {"Lo-fi master -11", "LO-FI", 0, -1.0f, 70.0f, 0.5f, 50.0f, 75.0f, true, true, -11.0f},
    {"Acoustic master -12", "ACOUSTIC", 0, -1.0f, 65.0f, 0.5f, 40.0f, 75.0f, true, true, -12.0f},
    {"Streaming master -14", "STREAM", 0, -1.0f, 55.0f, 0.3f, 50.0f, 75.0f, true, true, -14.0f},
    {"Spoken word -16", "VOICE", 0, -1.0f, 60.0f, 0.5f, 50.0f, 100.0f, true, true, -16.0f},
}};

// The parameters loading a preset sets, in the host's order: never DRIVE. The target
// kind becomes Integrated, the kind a preset's target is.
inline constexpr std::array<param::Id, 10> kSets{
    {param::Id::style, param::Id::ceiling, param::Id::release, param::Id::attack, param::Id::punch, param::Id::link,
     param::Id::curve, param::Id::contain, param::Id::targetKind, param::Id::targetValue}};

// What preset `p` sets parameter `id` to, in the parameter's units; for a parameter
// outside kSets, its default.
float valueOf(const Preset& p, param::Id id) noexcept;

// Out-of-range indices are clamped, never rejected; compared as unsigned so that a
// negative index lands on the last preset.
int clampIndex(int index) noexcept;

const Preset& at(int index) noexcept;

// Index of the preset called `text` (ignoring case), or of the preset whose number
// `text` is; -1 when nothing matches.
int find(std::string_view text) noexcept;

// Whether the controls a preset sets differ from preset `p`. DRIVE, the target and
// everything a preset does not set are left out.
bool modifiedFrom(const Preset& p, const ControlValues& values) noexcept;

}  // namespace sheerstone::presets
