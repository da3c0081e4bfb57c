/*
 * Turns the sanitised control values into the engine's complete settings record. Choices are
 * rounded and clamped, and knobs are rounded to the resolution they are applied at. Style sets the
 * clipper offset and kernel layers, Dense alone changes the hold, floor and gating fields, and
 * live mode limits attack to 1 ms and sets the clipper split to 0. The remaining fields get
 * constants, so equal inputs always give an equal record.
 */
#include "plugin/EngineSettings.h"

#include <algorithm>
#include <cmath>

#include "limiter/DetMath.h"

namespace sheerstone {

namespace {
enum Style { kClear = 0, kPunch = 1, kDense = 2 };
constexpr double kSmoothKnee = 0.1;
constexpr double kConverterKnee = 0.03;
}  // namespace

double roundTo2(double x) noexcept { return std::round(x * 100.0) / 100.0; }
double roundTo1(double x) noexcept { return std::round(x * 10.0) / 10.0; }

kalmor::limiter::Params engineSettings(const ControlValues& values, double ditherHeadroomDb) noexcept {
    // Rounds before clamping, so a raw 1.4 is Punch and 2.6 or anything above is Dense; the
    // processor has already replaced non-finite values.
    const int style = static_cast<int>(std::clamp(std::round(values.style), 0.0, 2.0));
    // A raw 0.5 or above rounds to 1, Converter; anything lower is Smooth.
    const bool smooth = std::round(values.curve) <= 0.0;
    const bool dense = style == kDense;
    const bool live = values.live;
    // Punch 0 % lets more transient through the clipper (+2 dB), 100 % clips 2 dB deeper.
    const double punchOffset = (50.0 - roundTo1(values.punch)) * 2.0 / 50.0;
    const double attack = roundTo2(values.attack);

    kalmor::limiter::Params p;
    // From the controls.
    p.drive_db = roundTo2(values.drive);
    p.ceiling_db = roundTo2(values.ceiling - ditherHeadroomDb);
    // Live limits both the attack and its maximum to 1 ms; otherwise the knob value passes through
    // with a 10 ms maximum.
    p.attack_ms = live ? std::min(1.0, attack) : attack;
    p.attack_max_ms = live ? 1.0 : 10.0;
    // The release knob's law (one decade over its travel, 1 s at the middle) with the
    // engine's own power: 20 dB of gain is one decade.
    p.slow_release_ms = 1000.0 * kalmor::limiter::dbToGain((roundTo1(values.release) - param::kReleaseMiddlePercent) /
                                                           (param::kReleasePercentPerDecade / 20.0));
    // Clear starts at 3 dB, Punch and Dense at 0.75 dB, then punch shifts it: Clear at punch 0
    // gives 5 dB, Dense at punch 100 gives -1.25 dB.
    p.clip_offset_db = (style == kClear ? 3.0 : 0.75) + punchOffset;
    p.clip_knee = smooth ? kSmoothKnee : kConverterKnee;
    p.clip_split_hz = live ? 0.0 : 120.0;
    p.live = live;
    p.codec_margin_auto = values.codecMarginAuto;
    p.containment = values.contain;
    // Percent to fraction: 75 % gives 0.75.
    p.link_transient = roundTo1(values.link) / 100.0;
    p.kernel_layers = style == kClear ? 4 : 3;

    // Dense holds less, bends the floor harder and gates the clipper on loud passages.
    p.hold_cap_db = dense ? 3.0 : 5.0;
    p.floor_cap_db = dense ? 3.0 : 5.0;
    p.floor_cap_slope = dense ? -2.0 : -1.0;
    p.loud_fade_db = dense ? 2.0 : 3.0;
    p.loud_gate = dense ? 1.0 : 0.0;
    p.clip_gate_bass_skip = dense ? 0.5 : 0.0;

    // Fixed for every setting of the controls.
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
    p.link_release = 1.0;
    p.true_peak = true;
    return p;
}

}  // namespace sheerstone
