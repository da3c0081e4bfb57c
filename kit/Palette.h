/*
 * Fixed ARGB colours declared as inline const, so each name has one definition shared by every
 * file that includes the header.
 */
#pragma once
// The kit's two fixed palettes: `colours` for the general chrome, `glass` for the dark glass
// bodies, text and meters the widgets are drawn with.
#include <juce_graphics/juce_graphics.h>

namespace fathom7::colours {

inline const juce::Colour background{0xFF060709u};
inline const juce::Colour panel{0xFF111317u};
inline const juce::Colour panelRaised{0xFF1D2229u};
inline const juce::Colour line{0xFF38424Cu};
inline const juce::Colour text{0xFFDDE3E8u};
inline const juce::Colour textBright{0xFFF8FBFFu};
inline const juce::Colour textDim{0xFF8A9099u};
// GlassLookAndFeel's accentBase member is initialised to this same value.
inline const juce::Colour accent{0xFFFF4A2Bu};
inline const juce::Colour accentWarm{0xFFFF7D57u};
inline const juce::Colour accentAmber{0xFFFFB06Bu};
inline const juce::Colour accentDeep{0xFFFF6D52u};

}  // namespace fathom7::colours

namespace fathom7::glass {

inline const juce::Colour field{0xFF050608u};
inline const juce::Colour glassBg{0xFF0B0D11u};
inline const juce::Colour bar{0xFF14161Cu};
inline const juce::Colour chip{0xFF1B1F26u};
inline const juce::Colour chipHi{0xFF242933u};
// Shares its name with colours::line; code inside fathom7::glass, such as the painters' outlines,
// that writes plain line gets this one, and bringing both namespaces into scope would make plain
// line ambiguous.
inline const juce::Colour line{0xFF272C35u};
inline const juce::Colour lineSoft{0xFF1A1E25u};
inline const juce::Colour textHi{0xFFF2F5F8u};
inline const juce::Colour textMid{0xFFC4CAD3u};
inline const juce::Colour textDim{0xFF79818Cu};
inline const juce::Colour textFaint{0xFF4E555Fu};
// Same value as glassBg.
inline const juce::Colour textOnLight{0xFF0B0D11u};
inline const juce::Colour meterLo{0xFF23384Fu};
inline const juce::Colour meterHi{0xFF86D4F2u};
inline const juce::Colour meterPeak{0xFFC6D6E4u};
inline const juce::Colour meterTrack{0xFF10141Au};
inline const juce::Colour waveLo{0xFF141C28u};
inline const juce::Colour waveHi{0xFF32475Fu};

}  // namespace fathom7::glass
