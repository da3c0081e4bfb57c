#pragma once
// Where everything of the control surface sits, in design units of the 1040 x 640 window,
// and the fixed descriptions of its knobs and choices.
#include "ui/TypeStyle.h"

#include <array>
#include <string_view>

namespace sheerstone::ui::lay {

struct Box {
    float x, y, w, h;
};

struct KnobGeo {
    float tickRadius;
    float tickLength;
    int tickCount;  // over the 270 degree arc
    float bodyRadius;
    float knurlDepth;
    float faceRadius;
    float pointerStart;
    float pointerEnd;
    float pointerWidth;
};

inline constexpr KnobGeo DRIVE_KNOB{33.0f, 6.0f, 31, 30.0f, 4.0f, 26.0f, 21.5f, 24.5f, 2.5f};
inline constexpr KnobGeo SMALL_KNOB{19.0f, 5.0f, 21, 16.0f, 3.0f, 12.5f, 5.0f, 10.75f, 2.0f};

inline constexpr Box MASTER{801, 572, 56, 26};
inline constexpr Box LIVE{861, 572, 56, 26};
inline constexpr Box KEY_A{784, 5, 26, 26};
inline constexpr Box KEY_B{814, 5, 26, 26};
inline constexpr Box COPY{844, 5, 26, 26};
inline constexpr Box UNDO{882, 5, 26, 26};
inline constexpr Box REDO{912, 5, 26, 26};
inline constexpr Box OPTIONS{950, 5, 26, 26};
inline constexpr Box BYPASS{988, 5, 36, 26};
inline constexpr Box PREV{356, 5, 26, 26};
inline constexpr Box NEXT{658, 5, 26, 26};
inline constexpr Box TGT_MINUS{936, 444, 20, 32};
inline constexpr Box TGT_PLUS{1004, 444, 20, 32};
inline constexpr Box LEARN{936, 484, 88, 26};
inline constexpr Box PANEL_CLOSE{522, 362, 22, 22};
inline constexpr Box SMOOTH{132, 412, 77, 26};
inline constexpr Box CONVERTER{213, 412, 77, 26};
inline constexpr Box CONTAIN{308, 412, 112, 26};
inline constexpr Box SHAPING{308, 468, 112, 26};
inline constexpr Box CODEC_MARGIN{432, 412, 112, 26};
inline constexpr Box NOTICE_KEY{344, 297, 128, 26};
inline constexpr Box MORE{941, 572, 83, 26};

// Baselines of the short-term, momentary and range rows.
inline constexpr std::array<float, 3> ROW_VAL_B{133, 161, 189};

// ---- the window's bands ----
inline constexpr Box HEADER{0, 0, 1040, 36};
inline constexpr Box GLASS{0, 36, 1040, 496};  // the band the display and the readouts share
inline constexpr Box DECK{0, 532, 1040, 108};
// The display's area: what it composes covers everything the face draws there.
inline constexpr Box DISPLAY{0, 36, 932, 496};
// The far end of the ground's sheen, which fades from the window's top left corner.
inline constexpr float SHEEN_END_X = 748.8f, SHEEN_END_Y = 736.0f;

// ---- the header ----
inline constexpr Box LOGO{16, 6, 101, 24};
inline constexpr Box HEADER_RULE{129, 11, 1, 14};  // a dark line with a light one to its right
inline constexpr float PRODUCT_X = 141, PRODUCT_BASE = 22;
inline constexpr Box PRESET_SLOT{386, 5, 268, 26};
inline constexpr float PRESET_NAME_X = 396, PRESET_NAME_BASE = 22;
inline constexpr float PRESET_TAG_RIGHT = 644, PRESET_TAG_BASE = 21;

// ---- the knobs ----
inline constexpr float KNOB_Y = 585;  // the centres of the knob row
inline constexpr float DRIVE_X = 255;
inline constexpr float SMALL_KNOB_X = 342, KNOB_PITCH = 69;  // CEILING's centre; the next knob's is a pitch on
inline constexpr float KNOB_REACH = 42;                      // a knob's item: its centre +- this across
inline constexpr float SMALL_KNOB_ITEM_TOP = 538, SMALL_KNOB_ITEM_H = 96;  // from the bubble to the value
inline constexpr float DRIVE_GLOW_R = 19;
inline constexpr float DRIVE_VALUE_INK = 584.6541f, DRIVE_UNIT_INK = 596.514f;  // vertical ink centres
inline constexpr float KNOB_LABEL_INK = 551, KNOB_VALUE_INK = 628;
inline constexpr float BUBBLE_TOP = 540, BUBBLE_H = 16, BUBBLE_INK = 552, BUBBLE_PAD = 16;

// ---- the readouts right of the display ----
// A text item: the box redrawn when its text changes, and where the text is set (left,
// right or centre of the text as it is put).
struct TextSpot {
    Box box;
    float x, y;
};
inline constexpr float READOUT_X = 936;  // the readouts' left edge
inline constexpr TextSpot INTEGRATED{{932, 55, 108, 26}, READOUT_X, 77};
inline constexpr TextSpot INTEGRATED_DELTA{{966, 81, 62, 13}, 1024, 90};
// The rows' boxes, one pitch apart; their baselines are ROW_VAL_B.
inline constexpr float ROW_BOX_X = 934, ROW_BOX_TOP = 123, ROW_PITCH = 28, ROW_BOX_W = 92, ROW_BOX_H = 13;
inline constexpr TextSpot TRUE_PEAK{{932, 224, 96, 19}, READOUT_X, 240};
inline constexpr TextSpot TRUE_PEAK_NOTE{{966, 244, 62, 13}, 1024, 253};
inline constexpr TextSpot REDUCTION{{932, 288, 96, 19}, READOUT_X, 304};
inline constexpr TextSpot REDUCTION_NOTE{{966, 308, 62, 13}, 1024, 317};
inline constexpr TextSpot LEARN_CAPTION{{934, 514, 104, 14}, READOUT_X, 524};

// ---- the target ----
inline constexpr Box TARGET_SLOT{936, 410, 88, 26};
inline constexpr float TARGET_ARROW_X = 1016, TARGET_KIND_X = 940, TARGET_KIND_CENTRE = 423;
inline constexpr float TARGET_KIND_END = 1008.25f;  // the longest kind is tightened to end here, before the arrow
inline constexpr Box TARGET_VALUE_SLOT{958, 444, 44, 32};
inline constexpr float TARGET_VALUE_X = 980, TARGET_VALUE_INK = 465;

// ---- the footer strip ----
inline constexpr TextSpot LISTEN_CAPTION{{595, 616, 184, 16}, 597, 628};
// The quality column: its label, its keys and the latency line under them.
inline constexpr float QUALITY_X = 801, LATENCY_GAP = 5;  // the space between "latency" and its value
// The latency value's item; its text follows the "latency" label, set at x.
inline constexpr TextSpot LATENCY{{836, 616, 90, 16}, QUALITY_X, 628};

// ---- the advanced panel ----
inline constexpr Box PANEL{36, 352, 524, 156};
inline constexpr float PANEL_CORNER = 8;
inline constexpr float PANEL_TITLE_X = 52, PANEL_TITLE_BASE = 376;
inline constexpr float ATTACK_X = 84, ATTACK_Y = 450, ATTACK_LABEL_INK = 404, ATTACK_VALUE_BASE = 492;
inline constexpr float PANEL_COLUMN_X = 132, CURVE_LABEL_BASE = 404, DITHER_LABEL_BASE = 460;
inline constexpr float CODEC_STATUS_X = 432, CODEC_STATUS_BASE = 472, CODEC_STATUS_LINE = 16;
// The part of the open panel's shadow below the display, which the display's compose does not repaint.
inline constexpr Box PANEL_DECK{0, 532, 622, 56};
// Everything the open panel and its shadow may cover.
inline constexpr Box PANEL_REGION{-26, 290, 648, 298};

// Around a key, what its drawing reaches: its shadow, blurred and dropped a little.
inline constexpr float KEY_REACH = 8, KEY_DROP = 2;
constexpr Box keyReach(const Box& b) noexcept {
    return {b.x - KEY_REACH, b.y - KEY_REACH, b.w + 2 * KEY_REACH, b.h + 2 * KEY_REACH + KEY_DROP};
}
// Around a slot, its light lower edge and a hover wash.
inline constexpr float SLOT_REACH = 2;
constexpr Box slotReach(const Box& b) noexcept {
    return {b.x - SLOT_REACH, b.y - SLOT_REACH, b.w + 2 * SLOT_REACH, b.h + 2 * SLOT_REACH};
}

// The texts of the static layer, which never change. A left-aligned text is set from its
// pen; a centred or right-aligned one from its ink.
enum class TextAlign { left, centre, right };
struct FixedText {
    const char* id;
    const char* text;
    const type::Style& style;
    float x, y;
    TextAlign align;
};
inline constexpr std::array<FixedText, 18> kFixedTexts{{
    {"num.integrated.label", "INTEGRATED", type::role::monoLabel, READOUT_X, 50, TextAlign::left},
    {"num.integrated.unit", "LUFS", type::role::monoLabel, READOUT_X, 90, TextAlign::left},
    {"num.row0.label", "SHORT-TERM", type::role::monoLabel, READOUT_X, 120, TextAlign::left},
    {"num.row1.label", "MOMENTARY", type::role::monoLabel, READOUT_X, 148, TextAlign::left},
    {"num.row2.label", "RANGE", type::role::monoLabel, READOUT_X, 176, TextAlign::left},
    {"num.tp.label", "TRUE PEAK", type::role::monoLabel, READOUT_X, 219, TextAlign::left},
    {"num.tp.unit", "dBTP", type::role::monoLabel, READOUT_X, 253, TextAlign::left},
    {"num.gr.label", "GAIN REDUCTION", type::role::monoLabel, READOUT_X, 283, TextAlign::left},
    {"num.gr.unit", "dB", type::role::monoLabel, READOUT_X, 317, TextAlign::left},
    {"num.target.label", "TARGET", type::role::monoLabel, READOUT_X, 402, TextAlign::left},
    {"strip.style.label", "STYLE", type::role::label, 16, 551, TextAlign::left},
    {"strip.listen.label", "LISTEN", type::role::label, 597, 551, TextAlign::left},
    {"strip.quality.label", "QUALITY", type::role::label, QUALITY_X, 551, TextAlign::left},
    {"strip.more.label", "MORE", type::role::label, 941, 551, TextAlign::left},
    {"drive.label", "DRIVE", type::role::label, DRIVE_X, 628, TextAlign::centre},
    {"drive.min", "0", type::role::scale, 229, 628, TextAlign::right},
    {"drive.max", "30", type::role::scale, 281, 628, TextAlign::left},
    {"strip.latency.label", "latency", type::role::caption, LATENCY.x, LATENCY.y, TextAlign::left},
}};

struct KnobSpec {
    const char* id;     // the parameter and the prefix of the knob's item ids
    const char* name;   // component name, undo name, accessible title
    const char* label;  // caption under a small knob
    const char* tooltip;
};

inline constexpr std::array<KnobSpec, 6> kSpecs{{
    {"drive", "Drive", "DRIVE",
     "DRIVE\nHow hard the music is pushed into the wall: louder, with more work for the limiter (the heat shows it); "
     "0 to +30 dB. Drag, Shift for fine, double-click resets."},
    {"ceiling", "Ceiling", "CEILING",
     "CEILING\nThe highest true peak the output may reach, -12 to 0 dBTP (-1.0 for streaming). Drag, Shift for fine, "
     "double-click resets."},
    {"release", "Release", "RELEASE",
     "RELEASE\nHow slowly the steady gain recovers, 316 ms to 3.2 s: slower holds the level calmer, faster brings back "
     "the room. Drag, Shift for fine."},
    {"punch", "Punch", "PUNCH",
     "PUNCH\nHow much of the transients' tips the clip stage takes before the limiter: up for more snap, down for a "
     "gentler edge; 50 % is the style's tuning."},
    {"link", "Link", "LINK",
     "LINK\nHow much the two channels share their peak limiting: 100 % keeps the image still, lower lets each side "
     "work "
     "alone."},
    {"attack", "Attack", "ATTACK",
     "ATTACK\nThe limiter's attack, 0.1 to 10 ms: shorter catches the fastest peaks, longer is gentler on the "
     "transients."},
}};

inline constexpr std::array<const char*, 3> kStyleIds{"style.clear", "style.punch", "style.dense"};
inline constexpr std::array<const char*, 3> kStyleNames{"CLEAR", "PUNCH", "DENSE"};
inline constexpr std::array<const char*, 4> kListenNames{"NORMAL", "UNITY", "DELTA", "CODEC"};
inline constexpr std::array<const char*, 4> kTargetKinds{"Off", "Integrated", "Short-term max", "PLR"};

// The child components' boxes, which the editor scales to place them.
inline constexpr std::array<Box, 6> kKnobBoxes{{
    {216, 546, 78, 78},
    {318, 561, 48, 48},
    {387, 561, 48, 48},
    {456, 561, 48, 48},
    {525, 561, 48, 48},
    {60, 426, 48, 48},
}};
inline constexpr std::array<Box, 7> kHitBoxes{{
    {236, 573, 38, 18},
    {308, 616, 68, 16},
    {377, 616, 68, 16},
    {446, 616, 68, 16},
    {515, 616, 68, 16},
    {50, 480, 68, 16},
    TARGET_VALUE_SLOT,
}};

struct KeySpec {
    const char* name;  // button text and accessible title
    Box box;
};

inline constexpr int kKeyCount = 35;
inline constexpr std::array<KeySpec, kKeyCount> kKeys{{
    {"Clear", {16, 561, 56, 48}},
    {"Punch", {76, 561, 56, 48}},
    {"Dense", {136, 561, 56, 48}},
    {"Normal", {597, 557, 88, 26}},
    {"Unity listen", {689, 557, 88, 26}},
    {"Delta listen", {597, 587, 88, 26}},
    {"Codec listen", {689, 587, 88, 26}},
    {"Master", MASTER},
    {"Live", LIVE},
    {"A", KEY_A},
    {"B", KEY_B},
    {"Copy to the other slot", COPY},
    {"Undo", UNDO},
    {"Redo", REDO},
    {"Options", OPTIONS},
    {"Bypass", BYPASS},
    {"Previous preset", PREV},
    {"Next preset", NEXT},
    {"Preset", PRESET_SLOT},
    {"Advanced settings", MORE},
    {"Target", TARGET_SLOT},
    {"Target down", TGT_MINUS},
    {"Target up", TGT_PLUS},
    {"Learn Drive", LEARN},
    {"Loudness", {936, 40, 88, 54}},
    {"Close the advanced settings", PANEL_CLOSE},
    {"Smooth", SMOOTH},
    {"Converter", CONVERTER},
    {"Dither off", {132, 468, 50, 26}},
    {"24-bit dither", {185, 468, 50, 26}},
    {"16-bit dither", {238, 468, 50, 26}},
    {"Contain", CONTAIN},
    {"Noise shaping", SHAPING},
    {"Codec margin", CODEC_MARGIN},
    {"Back to normal listening", NOTICE_KEY},
}};

// Keys by number, where code names them.
namespace key {
inline constexpr int style0 = 0, listen0 = 3, master = 7, live = 8, slotA = 9, slotB = 10, copy = 11, undo = 12,
                     redo = 13, options = 14, bypass = 15, prev = 16, next = 17, preset = 18, more = 19,
                     targetKind = 20, targetDown = 21, targetUp = 22, learn = 23, loudness = 24, panelClose = 25,
                     smooth = 26, converter = 27, dither0 = 28, contain = 31, shaping = 32, codecMargin = 33,
                     notice = 34;
inline constexpr int firstPanelKey = panelClose, lastPanelKey = codecMargin;
}  // namespace key

inline constexpr int kAttackKnob = 5;
inline constexpr int kAttackHit = 5;
inline constexpr int kTargetHit = 6;

}  // namespace sheerstone::ui::lay
