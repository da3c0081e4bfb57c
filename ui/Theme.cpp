/*
 * Maps gain reduction in dB to colours along the kHeat stops, builds the same ramp as a gradient,
 * and formats numbers and texts with the typographic minus. `heat` finds the bracketing pair of
 * stops and mixes each RGB channel linearly between them.
 */
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace sheerstone::ui::theme {

namespace {

// Clamps to 0..255 and rounds to nearest, so 0.5 gives lround(127.5) = 128.
juce::uint8 channelByte(float c) {
    if (c <= 0.0f) return 0;
    if (c >= 1.0f) return 255;
    return static_cast<juce::uint8>(std::lround(c * 255.0f));
}

float channel(juce::uint32 rgb, int shift) { return static_cast<float>((rgb >> shift) & 0xFFu) / 255.0f; }

}  // namespace

juce::Colour heat(float db) {
    if (std::isnan(db)) return juce::Colour(0xFF000000u | kHeat.back().rgb);

    const float x = std::clamp(db, kHeat.front().position, kHeat.back().position);
    // Stops at the first stop at or above x, but never past the last. For 5 dB: k runs past 1, 2,
    // 3 and 4.5 and stops at 6, so lo = 4.5, hi = 6 and t = 0.5 / 1.5 ≈ 0.33.
    std::size_t k = 1;
    while (k < kHeat.size() - 1 && x > kHeat[k].position) ++k;

    const auto& lo = kHeat[k - 1];
    const auto& hi = kHeat[k];
    const float t = (x - lo.position) / (hi.position - lo.position);
    auto mix = [&](int shift) {
        const float a = channel(lo.rgb, shift);
        const float b = channel(hi.rgb, shift);
        return channelByte(a + (b - a) * t);
    };
    return juce::Colour(mix(16), mix(8), mix(0), static_cast<juce::uint8>(255));
}

juce::ColourGradient heatGradient(float top, float bottom) {
    juce::ColourGradient ramp(juce::Colour(0xFF000000u | kHeat.front().rgb), 0.0f, top,
                              juce::Colour(0xFF000000u | kHeat.back().rgb), 0.0f, bottom, false);
    // Each stop sits at the square root of its share of the last position: 3 dB of 15 lands at
    // sqrt(0.2) ≈ 0.447.
    for (const auto& stop : kHeat)
        ramp.addColour(std::sqrt(stop.position / kHeat.back().position), juce::Colour(0xFF000000u | stop.rgb));
    return ramp;
}

juce::String fmt(float value, int decimals) {
    // printf rather than juce::String (float, int): the latter switches to the shortest
    // (possibly scientific) form when asked for no decimals.
    decimals = std::clamp(decimals, 0, 9);
    char digits[64];
    std::snprintf(digits, sizeof(digits), "%.*f", decimals, static_cast<double>(std::fabs(value)));

    const std::string printed(digits);
    // True when the printed text holds only zeros and points; -0.04 with one decimal prints "0.0"
    // and gets no minus.
    const bool readsAsZero = printed.find_first_not_of("0.") == std::string::npos;
    juce::String text(printed.c_str());
    if (value < 0.0f && !readsAsZero) return minus + text;
    return text;
}

juce::String minusOnNumbers(const juce::String& text) {
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8() + 8);
    juce::juce_wchar before = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        const auto next = *p;
        // `before` starts at 0, which is no letter or digit, so a leading "-8" also becomes the
        // minus.
        const bool startsNumber = c == '-' && (juce::CharacterFunctions::isDigit(next) || next == '.') &&
                                  !juce::CharacterFunctions::isLetterOrDigit(before);
        if (startsNumber)
            out += minus;
        else
            out += c;
        before = c;
    }
    return out;
}

}  // namespace sheerstone::ui::theme
