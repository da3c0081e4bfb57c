/*
 * Checks three theme helpers. heat maps a level in dB onto a ramp of colour stops, clamping at
 * both ends. fmt prints a number with a fixed count of decimals using the typographic minus.
 * minusOnNumbers puts that minus in place of a hyphen only where the hyphen signs a number.
 */
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace theme = sheerstone::ui::theme;

namespace {

struct HeatCase {
    const char* name;
    float db;
    juce::uint32 argb;
};

// Levels below 0, down to minus infinity, hold the first stop; levels above 15, and infinity, hold
// the last. NaN is expected to land on the last stop too. 7.5 sits midway between the stops at 6
// and 9.
const HeatCase kHeatCases[] = {
    {"belowZeroHoldsFirstStop", -3.0f, 0xFF4A1418u},
    {"zero", 0.0f, 0xFF4A1418u},
    {"stopAt4p5IsExact", 4.5f, 0xFFFF7424u},
    {"halfwayBetween6And9", 7.5f, 0xFFFFA23Cu},
    {"fifteen", 15.0f, 0xFFFFF4D2u},
    {"aboveFifteenHoldsLastStop", 20.0f, 0xFFFFF4D2u},
    {"notANumberIsLastStop", std::numeric_limits<float>::quiet_NaN(), 0xFFFFF4D2u},
    {"infinityIsLastStop", std::numeric_limits<float>::infinity(), 0xFFFFF4D2u},
    {"minusInfinityIsFirstStop", -std::numeric_limits<float>::infinity(), 0xFF4A1418u},
};

}  // namespace

TEST(Heat, StopsClampingAndInterpolation) {
    for (const auto& c : kHeatCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(theme::heat(c.db).getARGB(), c.argb);
    }
}

TEST(Heat, EveryStopIsReachedExactlyAndOpaque) {
    for (const auto& stop : theme::kHeat) {
        const auto colour = theme::heat(stop.position);
        EXPECT_EQ(colour.getARGB(), 0xFF000000u | stop.rgb) << stop.position;
    }
    // Steps of 0.01 from -1 to 16 cover both clamped ends and every stretch between stops, and
    // interpolation must never yield a translucent colour.
    for (float db = -1.0f; db <= 16.0f; db += 0.01f) ASSERT_EQ(theme::heat(db).getAlpha(), 255) << db;
}

TEST(Fmt, SignOnlyWhenThePrintedDigitsAreNotZero) {
    const juce::String minus = juce::String::fromUTF8("\xE2\x88\x92");
    struct Case {
        float value;
        int decimals;
        juce::String expected;
    };
    // -0.04 prints as 0.0 at one decimal, so it gets no sign; -0.06 rounds to 0.1 and keeps its
    // sign. Negative zero also prints without a sign.
    const Case cases[] = {
        {-0.0f, 1, "0.0"},
        {-0.04f, 1, "0.0"},
        {-0.06f, 1, minus + "0.1"},
        {-3.5f, 1, minus + "3.5"},
        {3.5f, 1, "3.5"},
        {2.0f, 0, "2"},
        {-0.4f, 0, "0"},
        {-1234567.0f, 0, minus + "1234567"},
        {-14.25f, 2, minus + "14.25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(theme::fmt(c.value, c.decimals), c.expected) << c.value << " with " << c.decimals;
}

TEST(Fmt, MinusIsTheTypographicMinusSign) {
    EXPECT_EQ(theme::minus.length(), 1);
    EXPECT_EQ(static_cast<int>(theme::minus[0]), 0x2212);
    const auto utf8 = theme::fmt(-3.5f, 1).toStdString();
    EXPECT_EQ(utf8,
              "\xE2\x88\x92"
              "3.5");
}

TEST(MinusOnNumbers, OnlyANumbersSignBecomesTheMinus) {
    struct Case {
        const char* text;
        juce::String expected;
    };
    const juce::String m = theme::minus;
    // The cases expect a hyphen to change only where it starts a number: before a digit or a
    // point, and not after a letter or digit. Hyphens inside words, in a range, before a space or
    // at the end stay as they are.
    const Case cases[] = {
        {"Hip-hop master -8", "Hip-hop master " + m + "8"},
        {"Lo-fi master -11", "Lo-fi master " + m + "11"},
        {"Lo-fi", "Lo-fi"},
        {"-0.5 dB", m + "0.5 dB"},
        {"(-.5)", "(" + m + ".5)"},
        {"A-1", "A-1"},  // a hyphen after a letter joins a word
        {"3-4", "3-4"},  // a range, not a sign
        {"- 8", "- 8"},
        {"end -", "end -"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(theme::minusOnNumbers(juce::String::fromUTF8(c.text)), c.expected) << c.text;
}
