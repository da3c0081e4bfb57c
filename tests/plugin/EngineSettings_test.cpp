// The mapping from the plug-in's controls to the engine's settings record.
#include "plugin/EngineSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using kalmor::limiter::Params;
using sheerstone::ControlValues;
using sheerstone::engineSettings;

namespace {

// Every field of a record as key -> JSON text, so whole records can be compared field by field.
std::map<std::string, std::string> fieldsOf(const Params& p) {
    // Splits the record's JSON text into key/value pairs: it drops the outer braces, cuts at each
    // comma and takes the key between the quotes before the first colon. For the item
    // "drive_db":0.13 the colon sits at index 10, so substr(1, 8) gives drive_db and the value
    // text is 0.13. It relies on a flat object whose values hold no comma; a repeated key keeps
    // its last value.
    std::map<std::string, std::string> fields;
    std::string json = p.toJson();
    json = json.substr(1, json.size() - 2);
    size_t begin = 0;
    while (begin < json.size()) {
        size_t end = json.find(',', begin);
        if (end == std::string::npos) end = json.size();
        const std::string item = json.substr(begin, end - begin);
        const size_t colon = item.find(':');
        fields[item.substr(1, colon - 2)] = item.substr(colon + 1);
        begin = end + 1;
    }
    return fields;
}

// Puts a number through the record's own JSON writer, so expected values are compared in exactly
// the text the record prints rather than in a hand-written form.
std::string text(double v) {
    Params p;
    p.drive_db = v;
    return fieldsOf(p)["drive_db"];
}

// Starts from default controls and applies one edit; a captureless lambda converts to this
// function pointer.
ControlValues with(void (*edit)(ControlValues&)) {
    ControlValues v;
    edit(v);
    return v;
}

}  // namespace

// Default controls with zero dither headroom. The slow release comes from a power of ten, hence
// the near comparison at its 1000 ms.
TEST(EngineSettings, DefaultControlsGiveTheDocumentedSettings) {
    const Params p = engineSettings(ControlValues{}, 0.0);
    EXPECT_EQ(p.drive_db, 0.0);
    EXPECT_EQ(p.ceiling_db, -1.0);
    EXPECT_EQ(p.attack_ms, 0.3);
    EXPECT_EQ(p.attack_max_ms, 10.0);
    EXPECT_NEAR(p.slow_release_ms, 1000.0, 1e-9);
    EXPECT_EQ(p.clip_offset_db, 0.75);
    EXPECT_EQ(p.clip_knee, 0.03);
    EXPECT_EQ(p.link_transient, 0.75);
    EXPECT_EQ(p.kernel_layers, 3);
    EXPECT_EQ(p.clip_split_hz, 120.0);
    EXPECT_FALSE(p.live);
    EXPECT_TRUE(p.containment);
    EXPECT_FALSE(p.codec_margin_auto);
}

// Fields no control may move, checked over every combination of the choices and switches.
TEST(EngineSettings, FixedFieldsHoldForEveryChoiceAndSwitch) {
    // Expected value of each field as a number; fields the record stores as booleans use 0 and 1
    // here and are turned into text by the lambda below.
    const std::map<std::string, double> fixed = {
        {"hold_ms", 0},
        {"hold_auto", 1},
        {"hold_max_ms", 30},
        {"bass_stable_cycles", 2},
        {"bass_sustain_ms", 0},
        {"release_ms", 1},
        {"slow_attack_ms", 20},
        {"floor_depth", 1},
        {"floor_hold_ms", 0},
        {"clip", 1},
        {"clip_gate", 1},
        {"clip_gate_attack_ms", 10},
        {"clip_gate_release_ms", 80},
        {"clip_link", 1},
        {"clip_split", 0},
        {"clip_top_hz", 0},
        {"clip_low", 0},
        {"clip_low_offset_db", 0},
        {"clip_low_gate", 0},
        {"clip_low_unstable_only", 0},
        {"sub_lock", 0},
        {"sub_share", 0.5},
        {"sub_wideband", 0},
        {"sub_floor_depth", 0},
        {"sub_low_first", 0},
        {"sub_low_extra_db", 0},
        {"sub_transient_ms", 0},
        {"clip_res_dual", 1},
        {"clip_steady_offset_db", 1},
        {"clip_res_lp_hz", 300},
        {"clip_gate_hold_ms", 25},
        {"clip_gate_tip_ms", 25},
        {"clip_low_gate_attack_ms", 0},
        {"clip_low_gate_release_ms", 0},
        {"floor_low_detect", 0},
        {"floor_low_margin_db", 0},
        {"release_linear", 0},
        {"floor_bass_avoid", 0},
        {"loud_steady_db", 12},
        {"codec_margin_db", 1},
        {"loud_gate_bass", 0},
        {"release_bass_ms", 0},
        {"hold_bass_key", 0.9},
        {"floor_bass_key", 0},
        {"sub_transient_release_ms", 0},
        {"sub_power", 2},
        {"sub_release_ms", 120},
        {"sub_hold_max_ms", 30},
        {"high_release_ms", 10},
        {"high_hold_ms", 1},
        {"link_release", 1},
        {"true_peak", 1},
    };
    // Turns a table value into the text fieldsOf yields: true or false for boolean keys, a plain
    // integer for bass_stable_cycles, and the record's own double formatting for the rest.
    auto expected = [](double v, const std::string& key) {
        const bool isBool = key == "hold_auto" || key == "clip" || key == "clip_gate" || key == "clip_low" ||
                            key == "clip_low_gate" || key == "clip_low_unstable_only" || key == "sub_lock" ||
                            key == "sub_wideband" || key == "sub_low_first" || key == "clip_res_dual" ||
                            key == "floor_low_detect" || key == "release_linear" || key == "true_peak";
        if (isBool) return std::string(v != 0 ? "true" : "false");
        if (key == "bass_stable_cycles") return std::to_string(static_cast<int>(v));
        return text(v);
    };
    // 3 styles by 2 curves by 8 flag patterns gives 48 records; bit 1 is live, bit 2 containment
    // and bit 4 the automatic codec margin, so flags 5 turns on live and the automatic margin with
    // containment off.
    for (int style = 0; style < 3; ++style)
        for (int curve = 0; curve < 2; ++curve)
            for (int flags = 0; flags < 8; ++flags) {
                ControlValues v;
                v.style = style;
                v.curve = curve;
                v.live = flags & 1;
                v.contain = flags & 2;
                v.codecMarginAuto = flags & 4;
                auto fields = fieldsOf(engineSettings(v, 0.0));
                for (const auto& [key, value] : fixed) {
                    // Presence is checked first because operator[] on the next line would
                    // otherwise insert an empty value and report a confusing mismatch instead of
                    // the missing key.
                    ASSERT_TRUE(fields.count(key)) << key;
                    EXPECT_EQ(fields[key], expected(value, key))
                        << key << " with style " << style << ", curve " << curve << ", flags " << flags;
                }
            }
}

// Style is a double so fractional and out-of-range choices can be fed in; clipOffset, layers and
// dense are the expected outcome.
struct StyleCase {
    double style, punch;
    double clipOffset;
    int layers;
    bool dense;
};

class StyleMapping : public ::testing::TestWithParam<StyleCase> {};

// The dense styles move six further fields together, each checked against its dense and non-dense
// value.
TEST_P(StyleMapping, PicksClipOffsetLayersAndDenseFields) {
    const StyleCase c = GetParam();
    ControlValues v;
    v.style = c.style;
    v.punch = c.punch;
    const Params p = engineSettings(v, 0.0);
    EXPECT_NEAR(p.clip_offset_db, c.clipOffset, 1e-12);
    EXPECT_EQ(p.kernel_layers, c.layers);
    EXPECT_EQ(p.hold_cap_db, c.dense ? 3.0 : 5.0);
    EXPECT_EQ(p.floor_cap_db, c.dense ? 3.0 : 5.0);
    EXPECT_EQ(p.floor_cap_slope, c.dense ? -2.0 : -1.0);
    EXPECT_EQ(p.loud_fade_db, c.dense ? 2.0 : 3.0);
    EXPECT_EQ(p.loud_gate, c.dense ? 1.0 : 0.0);
    EXPECT_EQ(p.clip_gate_bass_skip, c.dense ? 0.5 : 0.0);
}

// The rows fit clip offset = base − 0.04 × (punch − 50), with base 3 dB for Clear and 0.75 dB for
// Punch and Dense: Dense at punch 100 gives 0.75 − 2 = −1.25. Style rounds to the nearest choice
// and clamps to 0..2, and punch rounds to 0.1 %, so 49.94 becomes 49.9 and gives 0.754. Only Clear
// uses four kernel layers.
INSTANTIATE_TEST_SUITE_P(EngineSettings, StyleMapping,
                         ::testing::Values(StyleCase{0, 0, 5.0, 4, false},       // Clear, punch 0 %
                                           StyleCase{0, 50, 3.0, 4, false},      // Clear, neutral punch
                                           StyleCase{0, 100, 1.0, 4, false},     // Clear, punch 100 %
                                           StyleCase{1, 50, 0.75, 3, false},     // Punch
                                           StyleCase{1, 25, 1.75, 3, false},     // Punch, punch 25 %
                                           StyleCase{2, 100, -1.25, 3, true},    // Dense, punch 100 %
                                           StyleCase{2, 0, 2.75, 3, true},       // Dense, punch 0 %
                                           StyleCase{1.4, 50, 0.75, 3, false},   // rounds to Punch
                                           StyleCase{1.6, 50, 0.75, 3, true},    // rounds to Dense
                                           StyleCase{7, 50, 0.75, 3, true},      // clamps to Dense
                                           StyleCase{-3, 50, 3.0, 4, false},     // clamps to Clear
                                           StyleCase{1, 50.04, 0.75, 3, false},  // punch rounds to 0.1 %
                                           StyleCase{1, 49.94, 0.754, 3, false}));

struct QualityCase {
    bool live;
    double attack;
    double attackMs, attackMaxMs, splitHz;
};

class QualityMapping : public ::testing::TestWithParam<QualityCase> {};

// Live caps both look-ahead times at 1 ms and sets the split frequency to 0; otherwise attack
// keeps its value rounded to 0.01 ms, with a 10 ms maximum and a 120 Hz split.
TEST_P(QualityMapping, LiveShortensTheLookAheadAndDropsTheSplit) {
    const QualityCase c = GetParam();
    ControlValues v;
    v.live = c.live;
    v.attack = c.attack;
    const Params p = engineSettings(v, 0.0);
    EXPECT_EQ(p.live, c.live);
    EXPECT_DOUBLE_EQ(p.attack_ms, c.attackMs);
    EXPECT_EQ(p.attack_max_ms, c.attackMaxMs);
    EXPECT_EQ(p.clip_split_hz, c.splitHz);
}

// 0.125 rounds half away from zero to 0.13; 1.004 rounds to 1.0 and then passes the live cap
// unchanged; 5.0 in live mode comes down to 1.0.
INSTANTIATE_TEST_SUITE_P(EngineSettings, QualityMapping,
                         ::testing::Values(QualityCase{false, 5.0, 5.0, 10.0, 120.0},
                                           QualityCase{true, 5.0, 1.0, 1.0, 0.0}, QualityCase{true, 0.3, 0.3, 1.0, 0.0},
                                           QualityCase{true, 1.004, 1.0, 1.0, 0.0},
                                           QualityCase{false, 10.0, 10.0, 10.0, 120.0},
                                           QualityCase{false, 0.125, 0.13, 10.0, 120.0}));

TEST(EngineSettings, ReleaseSpansOneDecadeAroundOneSecond) {
    const struct {
        double release, ms;
    } cases[] = {{0, 316.22776601683793}, {50, 1000}, {100, 3162.2776601683795}, {25, 562.341325190349}};
    for (const auto& c : cases) {
        ControlValues v;
        v.release = c.release;
        EXPECT_NEAR(engineSettings(v, 0.0).slow_release_ms, c.ms, c.ms * 1e-12) << c.release;
    }
}

// Link is a percentage rounded to 0.1, so 0.25 becomes 0.3 and reaches the record as the fraction
// 0.003; release 50.04 rounds to 50.0 and so yields exactly the 1000 ms centre.
TEST(EngineSettings, KnobsRoundHalfAwayFromZero) {
    ControlValues v;
    v.drive = 0.125;     // exact in binary: a half at the 0.01 step
    v.ceiling = -0.125;  // the half goes away from zero, down
    v.link = 0.25;       // a half at the 0.1 step
    v.release = 50.04;
    const Params p = engineSettings(v, 0.0);
    EXPECT_DOUBLE_EQ(p.drive_db, 0.13);
    EXPECT_DOUBLE_EQ(p.ceiling_db, -0.13);
    EXPECT_DOUBLE_EQ(p.link_transient, 0.003);
    EXPECT_NEAR(p.slow_release_ms, 1000.0, 1e-9);
}

// The headroom is taken off the ceiling in dB, −1 − 0.01 = −1.01; comparing the whole JSON text
// after patching that one field into the plain record shows that nothing else moved.
TEST(EngineSettings, DitherHeadroomLowersOnlyTheCeiling) {
    ControlValues v;
    const Params plain = engineSettings(v, 0.0);
    const Params lowered = engineSettings(v, 0.01);
    EXPECT_DOUBLE_EQ(lowered.ceiling_db, -1.01);
    Params expected = plain;
    expected.ceiling_db = lowered.ceiling_db;
    EXPECT_EQ(lowered.toJson(), expected.toJson());
}

// Curve picks the clip knee, 0.1 for smooth and 0.03 for converter, while the containment and
// automatic margin switches are copied straight into their fields.
TEST(EngineSettings, CurveAndSwitchesPassThrough) {
    const Params smooth = engineSettings(with([](ControlValues& v) { v.curve = 0; }), 0.0);
    EXPECT_EQ(smooth.clip_knee, 0.1);  // not the 0.35 of the engine's "smooth" text alias
    const Params converter = engineSettings(with([](ControlValues& v) { v.curve = 1; }), 0.0);
    EXPECT_EQ(converter.clip_knee, 0.03);
    const Params switched = engineSettings(with([](ControlValues& v) {
                                               v.contain = false;
                                               v.codecMarginAuto = true;
                                           }),
                                           0.0);
    EXPECT_FALSE(switched.containment);
    EXPECT_TRUE(switched.codec_margin_auto);
}
