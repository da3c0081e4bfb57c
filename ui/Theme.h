#pragma once
// The named colours of the control surface and the display, the gain-reduction heat ramp
// and the number formatter every readout goes through.
#include <juce_graphics/juce_graphics.h>

#include <array>

namespace sheerstone::ui::theme {

inline const juce::Colour obsidian{0xFF04060Bu};
inline const juce::Colour glass{0xFF0B0D11u};
inline const juce::Colour display{0xFF0A0E15u};
inline const juce::Colour deck{0xFF101318u};
inline const juce::Colour bar{0xFF14161Cu};
inline const juce::Colour chip{0xFF1B1F26u};
inline const juce::Colour chipHi{0xFF242933u};
inline const juce::Colour lineSoft{0xFF1A1E25u};
inline const juce::Colour ink0{0xFF0A0E15u};
inline const juce::Colour ink1{0xFF04060Bu};
inline const juce::Colour ink2{0xFF1B1F26u};
inline const juce::Colour ink3{0xFF242933u};
inline const juce::Colour line{0xFF272C35u};
inline const juce::Colour textHi{0xFFF2F5F8u};
inline const juce::Colour textMid{0xFFC4CAD3u};
inline const juce::Colour textDim{0xFF828A96u};
inline const juce::Colour textOnLight{0xFF0B0D11u};
inline const juce::Colour lufs{0xFFFF6AD5u};
inline const juce::Colour ice{0xFFE4EAFFu};
inline const juce::Colour slate{0xFF939AA5u};
inline const juce::Colour veilGrey{0xFFB7BDC7u};

// The control surface's materials: key caps (a vertical gradient), the dark recessed
// slots of values and choices, a knob's knurled skirt and its three-tone face, a knob's
// pointer and its unlit ticks, an unlit lamp, the advanced panel's edge, and the header and
// deck rails (a gradient through `bar`, with a near-black edge under the header).
inline const juce::Colour keyTop{0xFF23272Eu};
inline const juce::Colour keyBottom{0xFF16191Fu};
inline const juce::Colour slotTop{0xFF07090Du};
inline const juce::Colour slotBottom{0xFF0C0E13u};
inline const juce::Colour knobSkirt{0xFF121519u};
inline const juce::Colour knobFaceTop{0xFF272A31u};
inline const juce::Colour knobFaceMiddle{0xFF1B1E24u};
inline const juce::Colour knobFaceBottom{0xFF131519u};
inline const juce::Colour pointerInk{0xFFE6EAF0u};
inline const juce::Colour unlitTick{0x26C4CCDAu};
inline const juce::Colour lampOff{0xFF050608u};
inline const juce::Colour panelEdge{0xFF353B46u};
inline const juce::Colour railTop{0xFF15181Eu};
inline const juce::Colour railBottom{0xFF0C0E12u};
inline const juce::Colour railEdge{0xFF020306u};

// Inks of the display: seams and outlines, drop shadows, grid and scale marks.
inline const juce::Colour seamInk{0xFF04060Bu};
inline const juce::Colour shadowInk{0xFF010205u};
inline const juce::Colour gridInk{0xFFB2C6E4u};

// U+2212 MINUS SIGN: readouts use it instead of the hyphen, which is narrower and sits low.
inline const juce::String minus = juce::String::charToString(static_cast<juce::juce_wchar>(0x2212));

struct HeatStop {
    float position;    // dB of gain reduction
    juce::uint32 rgb;  // 0xRRGGBB
};

// From a dark, barely-there red at no reduction to a near-white at 15 dB.
inline constexpr std::array<HeatStop, 9> kHeat{{
    {0.0f, 0x4A1418},
    {1.0f, 0xA8201F},
    {2.0f, 0xDC3420},
    {3.0f, 0xF65420},
    {4.5f, 0xFF7424},
    {6.0f, 0xFF9030},
    {9.0f, 0xFFB448},
    {12.0f, 0xFFD77C},
    {15.0f, 0xFFF4D2},
}};

// Opaque colour of a gain reduction in dB; below 0 and above 15 dB the end stops hold,
// and NaN reads as the deepest reduction so a broken value is visible rather than hidden.
juce::Colour heat(float db);

// The heat ramp as a vertical gradient from `top` (no reduction) to `bottom` (15 dB), each
// stop at the square root of its share of 15 dB, as the display's reduction depths fall.
juce::ColourGradient heatGradient(float top, float bottom);

// Fixed notation with exactly `decimals` digits; the sign is the typographic minus, and
// only for values that still read as non-zero once printed (-0.04 with one decimal is 0.0).
juce::String fmt(float value, int decimals);

// A text with the typographic minus on its negative numbers only: a hyphen that starts a
// number (a digit or point follows, no letter or digit comes before) becomes the minus;
// the hyphens of words stay ("Hip-hop master -8" reads "Hip-hop master −8").
juce::String minusOnNumbers(const juce::String& text);

}  // namespace sheerstone::ui::theme

namespace sheerstone::ui::ground::detail {
// The sheen over the display's ground.
inline const juce::Colour sheenInk{0xFFD6E4FFu};
}  // namespace sheerstone::ui::ground::detail
