#include "ProductSettings.h"

namespace sheerstone::test {

kalmor::limiter::Params productSettings(Quality quality, Style style, double driveDb, double ceilingDb) {
    const bool live = quality == Quality::Live;
    const bool dense = style == Style::Dense;
    kalmor::limiter::Params p;
    // Controls at their defaults: punch 50 %, release 50 %, attack 0.3 ms, link 75 %,
    // curve Converter, containment on, codec margin off.
    p.drive_db = driveDb;
    p.ceiling_db = ceilingDb;
    p.attack_ms = 0.3;
    p.attack_max_ms = live ? 1.0 : 10.0;
    p.slow_release_ms = 1000.0;
    p.clip_offset_db = style == Style::Clear ? 3.0 : 0.75;
    p.clip_knee = 0.03;
    p.clip_split_hz = live ? 0.0 : 120.0;
    p.live = live;
    p.codec_margin_auto = false;
    p.containment = true;
    p.link_transient = 0.75;
    p.kernel_layers = style == Style::Clear ? 4 : 3;
    p.hold_cap_db = dense ? 3.0 : 5.0;
    p.floor_cap_db = dense ? 3.0 : 5.0;
    p.floor_cap_slope = dense ? -2.0 : -1.0;
    p.loud_fade_db = dense ? 2.0 : 3.0;
    p.loud_gate = dense ? 1.0 : 0.0;
    p.clip_gate_bass_skip = dense ? 0.5 : 0.0;
    // Fields the product fixes.
    p.hold_ms = 0.0;
    p.hold_auto = true;
    p.hold_max_ms = 30.0;
    p.bass_stable_cycles = 2;
    p.bass_sustain_ms = 0.0;
    p.release_ms = 1.0;
    p.slow_attack_ms = 20.0;
    p.floor_depth = 1.0;
    p.floor_hold_ms = 0.0;
    p.clip = true;
    p.clip_gate = true;
    p.clip_gate_attack_ms = 10.0;
    p.clip_gate_release_ms = 80.0;
    p.clip_link = 1.0;
    p.clip_split = 0.0;
    p.clip_top_hz = 0.0;
    p.clip_low = false;
    p.clip_low_offset_db = 0.0;
    p.clip_low_gate = false;
    p.clip_low_unstable_only = false;
    p.sub_lock = false;
    p.sub_share = 0.5;
    p.sub_wideband = false;
    p.sub_floor_depth = 0.0;
    p.sub_low_first = false;
    p.link_release = 1.0;
    p.sub_low_extra_db = 0.0;
    p.sub_transient_ms = 0.0;
    p.clip_res_dual = true;
    p.clip_steady_offset_db = 1.0;
    p.clip_res_lp_hz = 300.0;
    p.clip_gate_hold_ms = 25.0;
    p.clip_gate_tip_ms = 25.0;
    p.clip_low_gate_attack_ms = 0.0;
    p.clip_low_gate_release_ms = 0.0;
    p.floor_low_detect = false;
    p.floor_low_margin_db = 0.0;
    p.release_linear = false;
    p.floor_bass_avoid = 0.0;
    p.loud_steady_db = 12.0;
    p.codec_margin_db = 1.0;
    p.loud_gate_bass = 0.0;
    p.release_bass_ms = 0.0;
    p.hold_bass_key = 0.9;
    p.floor_bass_key = 0.0;
    p.sub_transient_release_ms = 0.0;
    p.sub_power = 2.0;
    p.sub_release_ms = 120.0;
    p.sub_hold_max_ms = 30.0;
    p.high_release_ms = 10.0;
    p.high_hold_ms = 1.0;
    p.true_peak = true;
    return p;
}

}  // namespace sheerstone::test
