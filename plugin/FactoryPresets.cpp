/*
 * Looks presets up by index, name or number, gives the value a preset sets each parameter to, and
 * tells whether the current controls still match a preset. Indices are clamped rather than
 * rejected, names match ignoring case and surrounding spaces, and the comparison rounds choices
 * and allows knobs a small tolerance.
 */
#include "plugin/FactoryPresets.h"

#include <algorithm>
#include <cmath>

namespace sheerstone::presets {

namespace {

// Knob differences below this are display rounding, not an edit.
constexpr double kModifiedTolerance = 0.005;

// Nearest step clamped to 0..count-1: with three styles, 2.7 gives 2.
int roundedChoice(double raw, int count) noexcept {
    return static_cast<int>(std::clamp(std::round(raw), 0.0, static_cast<double>(count - 1)));
}

}  // namespace

int clampIndex(int index) noexcept {
    // A negative index becomes a huge unsigned value, so min picks the last index: -1 and 20 both
    // give 14.
    return static_cast<int>(std::min(static_cast<unsigned>(index), static_cast<unsigned>(kCount - 1)));
}

const Preset& at(int index) noexcept { return kFactory[static_cast<std::size_t>(clampIndex(index))]; }

int find(std::string_view text) noexcept {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    for (int i = 0; i < kCount; ++i)
        if (param::equalIgnoringCase(text, kFactory[static_cast<std::size_t>(i)].name)) return i;
    // Names are tried first; otherwise only one or two decimal digits make a number, so "07" gives
    // 7 while "15" and "3a" give -1.
    if (text.empty() || text.size() > 2) return -1;
    int index = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        index = index * 10 + (c - '0');
    }
    return index < kCount ? index : -1;
}

float valueOf(const Preset& p, param::Id id) noexcept {
    switch (id) {
        case param::Id::style: return static_cast<float>(p.style);
        case param::Id::ceiling: return p.ceiling;
        case param::Id::release: return p.release;
        case param::Id::attack: return p.attack;
        case param::Id::punch: return p.punch;
        case param::Id::link: return p.link;
        case param::Id::curve: return p.converter ? 1.0f : 0.0f;
        case param::Id::contain: return p.contain ? 1.0f : 0.0f;
        case param::Id::targetKind: return 1.0f;
        case param::Id::targetValue: return p.target;
        case param::Id::drive:
        case param::Id::codecMarginAuto:
        case param::Id::listen:
        case param::Id::dither:
        case param::Id::noiseShaping:
        case param::Id::quality:
        case param::Id::bypass: break;
    }
    // Every parameter a preset does not set falls through to here and gets its default.
    return param::defaultOf(id);
}

bool modifiedFrom(const Preset& p, const ControlValues& v) noexcept {
    // A knob counts as changed from a 0.005 difference up: ceiling -1.004 still matches -1, -1.006
    // does not.
    auto differs = [](double a, double b) { return std::abs(a - b) >= kModifiedTolerance; };
    const int styles = param::spec(param::Id::style).choiceCount;
    const int curves = param::spec(param::Id::curve).choiceCount;
    return roundedChoice(v.style, styles) != p.style || differs(v.ceiling, p.ceiling) ||
           differs(v.release, p.release) || differs(v.attack, p.attack) || differs(v.punch, p.punch) ||
           differs(v.link, p.link) || (roundedChoice(v.curve, curves) == 1) != p.converter || v.contain != p.contain;
}

}  // namespace sheerstone::presets
