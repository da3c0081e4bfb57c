#pragma once
// The few places where the kit meets a JUCE 7.0.5 API that differs from the JUCE 8 one it
// was designed against, or a platform difference JUCE leaves to the caller. Everything
// version- or platform-dependent stays in this file.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace fathom7::compat {

// JUCE 7 has no FontOptions. A font named by the default sans-serif name resolves through
// the default look-and-feel's typeface, in any style, just as a FontOptions font without a
// typeface name does in JUCE 8.
inline juce::Font defaultSansFont(float height, bool bold) {
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), bold ? "Bold" : "Regular", height);
}

// JUCE 8's float comparison: equal within the smallest normal float, or within one unit of
// 2^-23 relative to the larger magnitude. JUCE 7's approximatelyEqual scales by the signed
// maximum, which differs for negative values.
inline bool approximatelyEqual(float a, float b) noexcept {
    const float difference = std::abs(a - b);
    return difference <= std::numeric_limits<float>::min() ||
           difference <= std::numeric_limits<float>::epsilon() * std::max(std::abs(a), std::abs(b));
}

// PropertiesFile puts a Linux settings folder straight into the home folder; the
// conventional per-user place is ~/.config.
inline juce::String settingsFolderName(const juce::String& folder) {
#if JUCE_LINUX || JUCE_BSD
    return ".config/" + folder;
#else
    return folder;
#endif
}

// A Control key that is not the Command key. Only macOS has one: elsewhere JUCE maps
// Command onto Control, and a Control-click there is a Command-click.
inline bool separateControlKeyDown(const juce::ModifierKeys& mods) noexcept {
#if JUCE_MAC
    return mods.isCtrlDown();
#else
    juce::ignoreUnused(mods);
    return false;
#endif
}

}  // namespace fathom7::compat
