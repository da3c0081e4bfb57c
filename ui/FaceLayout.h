#pragma once
// Where everything of the control surface sits, in design units of the 1040 x 640 window,
// and the fixed descriptions of its knobs and choices.
#include <array>
#include <string_view>

namespace sheerstone::ui::lay {

struct Box {
    float x, y, w, h;
};

struct KnobGeo {
    float tickRadius;
    float tickLength;
    int tickCount;        // over the 270 degree arc
    float bodyRadius;
    float knurlDepth;
    float faceRadius;
    float pointerStart;
    float pointerEnd;
    float pointerWidth;
};

inline constexpr KnobGeo DRIVE_KNOB { 33.0f, 6.0f, 31, 30.0f, 4.0f, 26.0f, 21.5f, 24.5f, 2.5f };
inline constexpr KnobGeo SMALL_KNOB { 19.0f, 5.0f, 21, 16.0f, 3.0f, 12.5f, 5.0f, 10.75f, 2.0f };

inline constexpr Box MASTER { 801, 572, 56, 26 };
inline constexpr Box LIVE { 861, 572, 56, 26 };
inline constexpr Box KEY_A { 784, 5, 26, 26 };
inline constexpr Box KEY_B { 814, 5, 26, 26 };
inline constexpr Box COPY { 844, 5, 26, 26 };
inline constexpr Box UNDO { 882, 5, 26, 26 };
inline constexpr Box REDO { 912, 5, 26, 26 };
inline constexpr Box OPTIONS { 950, 5, 26, 26 };
inline constexpr Box BYPASS { 988, 5, 36, 26 };
inline constexpr Box PREV { 356, 5, 26, 26 };
inline constexpr Box NEXT { 658, 5, 26, 26 };
inline constexpr Box TGT_MINUS { 936, 444, 20, 32 };
inline constexpr Box TGT_PLUS { 1004, 444, 20, 32 };
inline constexpr Box LEARN { 936, 484, 88, 26 };
inline constexpr Box PANEL_CLOSE { 522, 362, 22, 22 };
inline constexpr Box SMOOTH { 132, 412, 77, 26 };
inline constexpr Box CONVERTER { 213, 412, 77, 26 };
inline constexpr Box CONTAIN { 308, 412, 112, 26 };
inline constexpr Box SHAPING { 308, 468, 112, 26 };
inline constexpr Box CODEC_MARGIN { 432, 412, 112, 26 };
inline constexpr Box NOTICE_KEY { 344, 297, 128, 26 };
inline constexpr Box MORE { 941, 572, 83, 26 };

// Baselines of the short-term, momentary and range rows.
inline constexpr std::array<float, 3> ROW_VAL_B { 133, 161, 189 };

struct KnobSpec {
    const char* id;       // the parameter and the prefix of the knob's item ids
    const char* name;     // component name, undo name, accessible title
    const char* label;    // caption under a small knob
    const char* tooltip;
};

inline constexpr std::array<KnobSpec, 6> kSpecs { {
    { "drive", "Drive", "DRIVE",
      "DRIVE\nHow hard the music is pushed into the wall: louder, with more work for the limiter (the heat shows it); "
      "0 to +30 dB. Drag, Shift for fine, double-click resets." },
    { "ceiling", "Ceiling", "CEILING",
      "CEILING\nThe highest true peak the output may reach, -12 to 0 dBTP (-1.0 for streaming). Drag, Shift for fine, "
      "double-click resets." },
    { "release", "Release", "RELEASE",
      "RELEASE\nHow slowly the steady gain recovers, 316 ms to 3.2 s: slower holds the level calmer, faster brings back "
      "the room. Drag, Shift for fine." },
    { "punch", "Punch", "PUNCH",
      "PUNCH\nHow much of the transients' tips the clip stage takes before the limiter: up for more snap, down for a "
      "gentler edge; 50 % is the style's tuning." },
    { "link", "Link", "LINK",
      "LINK\nHow much the two channels share their peak limiting: 100 % keeps the image still, lower lets each side work "
      "alone." },
    { "attack", "Attack", "ATTACK",
      "ATTACK\nThe limiter's attack, 0.1 to 10 ms: shorter catches the fastest peaks, longer is gentler on the "
      "transients." },
} };

inline constexpr std::array<const char*, 3> kStyleIds { "style.clear", "style.punch", "style.dense" };
inline constexpr std::array<const char*, 3> kStyleNames { "CLEAR", "PUNCH", "DENSE" };
inline constexpr std::array<const char*, 4> kListenNames { "NORMAL", "UNITY", "DELTA", "CODEC" };
inline constexpr std::array<const char*, 4> kTargetKinds { "Off", "Integrated", "Short-term max", "PLR" };

// The child components' boxes, which the editor scales to place them.
inline constexpr std::array<Box, 6> kKnobBoxes { {
    { 216, 546, 78, 78 }, { 318, 561, 48, 48 }, { 387, 561, 48, 48 }, { 456, 561, 48, 48 }, { 525, 561, 48, 48 },
    { 60, 426, 48, 48 },
} };
inline constexpr std::array<Box, 7> kHitBoxes { {
    { 236, 573, 38, 18 }, { 308, 616, 68, 16 }, { 377, 616, 68, 16 }, { 446, 616, 68, 16 }, { 515, 616, 68, 16 },
    { 50, 480, 68, 16 }, { 958, 444, 44, 32 },
} };

struct KeySpec {
    const char* name;   // button text and accessible title
    Box box;
};

inline constexpr int kKeyCount = 35;
inline constexpr std::array<KeySpec, kKeyCount> kKeys { {
    { "Clear", { 16, 561, 56, 48 } },
    { "Punch", { 76, 561, 56, 48 } },
    { "Dense", { 136, 561, 56, 48 } },
    { "Normal", { 597, 557, 88, 26 } },
    { "Unity listen", { 689, 557, 88, 26 } },
    { "Delta listen", { 597, 587, 88, 26 } },
    { "Codec listen", { 689, 587, 88, 26 } },
    { "Master", MASTER },
    { "Live", LIVE },
    { "A", KEY_A },
    { "B", KEY_B },
    { "Copy to the other slot", COPY },
    { "Undo", UNDO },
    { "Redo", REDO },
    { "Options", OPTIONS },
    { "Bypass", BYPASS },
    { "Previous preset", PREV },
    { "Next preset", NEXT },
    { "Preset", { 386, 5, 268, 26 } },
    { "Advanced settings", MORE },
    { "Target", { 936, 410, 88, 26 } },
    { "Target down", TGT_MINUS },
    { "Target up", TGT_PLUS },
    { "Learn Drive", LEARN },
    { "Loudness", { 936, 40, 88, 54 } },
    { "Close the advanced settings", PANEL_CLOSE },
    { "Smooth", SMOOTH },
    { "Converter", CONVERTER },
    { "Dither off", { 132, 468, 50, 26 } },
    { "24-bit dither", { 185, 468, 50, 26 } },
    { "16-bit dither", { 238, 468, 50, 26 } },
    { "Contain", CONTAIN },
    { "Noise shaping", SHAPING },
    { "Codec margin", CODEC_MARGIN },
    { "Back to normal listening", NOTICE_KEY },
} };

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
