#include "Params.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace kalmor::limiter {
namespace {

bool parseBool(const std::string& text, bool& out) {
    if (text == "1" || text == "true" || text == "on") {
        out = true;
        return true;
    }
    if (text == "0" || text == "false" || text == "off") {
        out = false;
        return true;
    }
    return false;
}

bool parseDouble(const std::string& text, double& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin || end != begin + text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Accepted sets of the numeric fields.
enum class Range { Closed, ZeroOrClosed, Whole, PowerOfTwo };

struct Field {
    const char* key;
    std::variant<double Params::*, bool Params::*, std::int32_t Params::*> member;
    Range range = Range::Closed;
    double lo = 0.0;
    double hi = 0.0;
};

using P = Params;
constexpr Range C = Range::Closed;
constexpr Range Z = Range::ZeroOrClosed;
constexpr Range W = Range::Whole;

// In the order toJson writes them.
const Field kFields[] = {
    {"drive_db", &P::drive_db, C, -24, 36},
    {"ceiling_db", &P::ceiling_db, C, -24, 0},
    {"attack_ms", &P::attack_ms, C, 0.05, 20},
    {"attack_max_ms", &P::attack_max_ms, C, 0.05, 20},
    {"hold_ms", &P::hold_ms, C, 0, 100},
    {"hold_auto", &P::hold_auto},
    {"hold_max_ms", &P::hold_max_ms, C, 0, 100},
    {"bass_sustain_ms", &P::bass_sustain_ms, C, 0, 500},
    {"bass_stable_cycles", &P::bass_stable_cycles, W, 0, 8},
    {"release_ms", &P::release_ms, C, 1, 2000},
    {"slow_attack_ms", &P::slow_attack_ms, C, 1, 2000},
    {"slow_release_ms", &P::slow_release_ms, C, 10, 10000},
    {"floor_depth", &P::floor_depth, C, 0, 1},
    {"floor_hold_ms", &P::floor_hold_ms, C, 0, 100},
    {"link_transient", &P::link_transient, C, 0, 1},
    {"link_release", &P::link_release, C, 0, 1},
    {"kernel_layers", &P::kernel_layers, W, 1, 4},
    {"true_peak", &P::true_peak},
    {"clip", &P::clip},
    {"clip_offset_db", &P::clip_offset_db, C, -6, 12},
    {"clip_knee", &P::clip_knee, C, 0.005, 0.5},
    {"clip_gate", &P::clip_gate},
    {"clip_gate_attack_ms", &P::clip_gate_attack_ms, C, 0.1, 50},
    {"clip_gate_release_ms", &P::clip_gate_release_ms, C, 1, 1000},
    {"clip_link", &P::clip_link, C, 0, 1},
    {"clip_split", &P::clip_split, C, 0, 1},
    {"clip_split_hz", &P::clip_split_hz, Z, 40, 400},
    {"clip_top_hz", &P::clip_top_hz, Z, 800, 12000},
    {"clip_low", &P::clip_low},
    {"clip_low_offset_db", &P::clip_low_offset_db, C, -6, 12},
    {"clip_low_gate", &P::clip_low_gate},
    {"clip_low_unstable_only", &P::clip_low_unstable_only},
    {"sub_lock", &P::sub_lock},
    {"sub_wideband", &P::sub_wideband},
    {"sub_low_first", &P::sub_low_first},
    {"sub_low_extra_db", &P::sub_low_extra_db, C, 0, 12},
    {"sub_transient_ms", &P::sub_transient_ms, Z, 1, 200},
    {"sub_transient_release_ms", &P::sub_transient_release_ms, Z, 1, 2000},
    {"clip_res_lp_hz", &P::clip_res_lp_hz, Z, 60, 2000},
    {"clip_res_dual", &P::clip_res_dual},
    {"clip_steady_offset_db", &P::clip_steady_offset_db, C, 0, 6},
    {"clip_gate_bass_skip", &P::clip_gate_bass_skip, C, 0, 1},
    {"clip_gate_hold_ms", &P::clip_gate_hold_ms, Z, 1, 200},
    {"clip_gate_tip_ms", &P::clip_gate_tip_ms, C, 0.1, 50},
    {"clip_low_gate_attack_ms", &P::clip_low_gate_attack_ms, Z, 0.1, 200},
    {"clip_low_gate_release_ms", &P::clip_low_gate_release_ms, Z, 1, 2000},
    {"floor_low_detect", &P::floor_low_detect},
    {"floor_low_margin_db", &P::floor_low_margin_db, C, 0, 6},
    {"floor_bass_key", &P::floor_bass_key, C, 0, 1},
    {"release_linear", &P::release_linear},
    {"hold_bass_key", &P::hold_bass_key, C, 0, 1},
    {"release_bass_ms", &P::release_bass_ms, Z, 1, 2000},
    {"hold_cap_db", &P::hold_cap_db, Z, 0.5, 30},
    {"floor_cap_db", &P::floor_cap_db, Z, 0.5, 30},
    {"floor_cap_slope", &P::floor_cap_slope, C, -4, 1},
    {"floor_bass_avoid", &P::floor_bass_avoid, C, 0, 1},
    {"loud_steady_db", &P::loud_steady_db, C, 0, 12},
    {"loud_fade_db", &P::loud_fade_db, C, 0.5, 12},
    {"loud_gate", &P::loud_gate, C, 0, 1},
    {"loud_gate_bass", &P::loud_gate_bass, C, 0, 1},
    {"live", &P::live},
    {"codec_margin_auto", &P::codec_margin_auto},
    {"codec_margin_db", &P::codec_margin_db, C, 0, 3},
    {"sub_floor_depth", &P::sub_floor_depth, C, 0, 1},
    {"sub_share", &P::sub_share, C, 0, 1},
    {"sub_power", &P::sub_power, Range::PowerOfTwo, 1, 8},
    {"sub_release_ms", &P::sub_release_ms, C, 1, 2000},
    {"sub_hold_max_ms", &P::sub_hold_max_ms, C, 0, 100},
    {"high_release_ms", &P::high_release_ms, C, 1, 2000},
    {"high_hold_ms", &P::high_hold_ms, C, 0, 100},
    {"containment", &P::containment},
};

bool accepts(const Field& f, double v) {
    switch (f.range) {
        case Range::Closed: return v >= f.lo && v <= f.hi;
        case Range::ZeroOrClosed: return v == 0.0 || (v >= f.lo && v <= f.hi);
        case Range::Whole: return v >= f.lo && v <= f.hi && v == std::floor(v);
        case Range::PowerOfTwo: return v == 1.0 || v == 2.0 || v == 4.0 || v == 8.0;
    }
    return false;
}

}  // namespace

bool Params::set(const std::string& key, const std::string& value) {
    if (key == "clip_curve") {
        if (value == "smooth") {
            clip_knee = 0.35;
            return true;
        }
        if (value == "converter") {
            clip_knee = 0.03;
            return true;
        }
        return false;
    }
    for (const Field& f : kFields) {
        if (key != f.key) continue;
        if (auto flag = std::get_if<bool Params::*>(&f.member)) return parseBool(value, this->**flag);
        double v = 0.0;
        if (!parseDouble(value, v) || !accepts(f, v)) return false;
        if (auto whole = std::get_if<std::int32_t Params::*>(&f.member))
            this->** whole = static_cast<std::int32_t>(v);
        else
            this->*std::get<double Params::*>(f.member) = v;
        return true;
    }
    return false;
}

std::string Params::toJson() const {
    char buffer[3072];
    std::size_t used = 0;
    auto append = [&](const char* format, auto... args) {
        const int n = std::snprintf(buffer + used, sizeof buffer - used, format, args...);
        if (n > 0) used += std::min(static_cast<std::size_t>(n), sizeof buffer - 1 - used);
    };
    append("{");
    bool first = true;
    for (const Field& f : kFields) {
        append(first ? "\"%s\":" : ",\"%s\":", f.key);
        first = false;
        if (auto flag = std::get_if<bool Params::*>(&f.member))
            append("%s", this->**flag ? "true" : "false");
        else if (auto whole = std::get_if<std::int32_t Params::*>(&f.member))
            append("%d", static_cast<int>(this->**whole));
        else
            append("%.17g", this->*std::get<double Params::*>(f.member));
    }
    append("}");
    return std::string(buffer, used);
}

const char* versionString() noexcept { return "0.0.15"; }

}  // namespace kalmor::limiter
