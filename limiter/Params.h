#pragma once
// The complete settings record of the limiter engine, with a text interface
// (key/value assignment and one-line JSON) for tools and tests.

#include <cstdint>
#include <string>

namespace kalmor::limiter {

struct Params {
    double drive_db = 0.0;
    double ceiling_db = -1.0;
    double attack_ms = 2.0;
    double attack_max_ms = 10.0;
    double hold_ms = 5.0;
    bool hold_auto = true;
    double hold_max_ms = 30.0;
    std::int32_t bass_stable_cycles = 0;
    double bass_sustain_ms = 0.0;
    double release_ms = 40.0;
    double slow_attack_ms = 60.0;
    double slow_release_ms = 600.0;
    double floor_depth = 0.0;
    double floor_hold_ms = 0.0;
    bool clip = false;
    double clip_offset_db = 3.0;
    double clip_knee = 0.35;
    bool clip_gate = false;
    double clip_gate_attack_ms = 4.0;
    double clip_gate_release_ms = 80.0;
    double clip_link = 0.0;
    double clip_split = 0.0;
    double clip_split_hz = 120.0;
    double clip_top_hz = 0.0;
    bool clip_low = false;
    double clip_low_offset_db = 0.0;
    bool clip_low_gate = true;
    bool clip_low_unstable_only = false;
    bool sub_lock = false;
    double sub_share = 0.5;
    bool sub_wideband = false;
    double sub_floor_depth = 0.0;
    bool sub_low_first = false;
    double sub_low_extra_db = 0.0;
    double sub_transient_ms = 0.0;
    bool clip_res_dual = false;
    double clip_steady_offset_db = 0.0;
    double clip_gate_bass_skip = 0.0;
    double clip_res_lp_hz = 0.0;
    double clip_gate_hold_ms = 0.0;
    double clip_gate_tip_ms = 5.0;
    double clip_low_gate_attack_ms = 0.0;
    double clip_low_gate_release_ms = 0.0;
    bool floor_low_detect = false;
    double floor_low_margin_db = 0.0;
    bool release_linear = false;
    double hold_cap_db = 0.0;
    double floor_cap_db = 0.0;
    double floor_cap_slope = 0.0;
    double floor_bass_avoid = 0.0;
    double loud_steady_db = 0.0;
    double loud_fade_db = 3.0;
    double loud_gate = 0.0;
    bool live = false;
    bool codec_margin_auto = false;
    double codec_margin_db = 1.0;
    double loud_gate_bass = 0.0;
    double release_bass_ms = 0.0;
    double hold_bass_key = 0.0;
    double floor_bass_key = 0.0;
    double sub_transient_release_ms = 0.0;
    double sub_power = 2.0;
    double sub_release_ms = 120.0;
    double sub_hold_max_ms = 30.0;
    double high_release_ms = 10.0;
    double high_hold_ms = 1.0;
    bool containment = false;
    double link_transient = 0.75;
    double link_release = 1.0;
    std::int32_t kernel_layers = 3;
    bool true_peak = true;

    // Assigns one field from text. Returns false, leaving the record unchanged,
    // for an unknown key or a value outside the field's accepted set.
    bool set(const std::string& key, const std::string& value);

    // Every field as one line of JSON, in a fixed key order; doubles as "%.17g"
    // so that each value reads back exactly through set().
    std::string toJson() const;
};

const char* versionString() noexcept;

}  // namespace kalmor::limiter
