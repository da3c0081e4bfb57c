#pragma once
// A short demonstration programme synthesised in code, so the renderer can show what
// the limiter does without any audio file at hand.

#include <juce_audio_basics/juce_audio_basics.h>

namespace sheerstone::cli {

// Four bars at 120 BPM (8 s): kick, snare, hats, bass and chords, stereo, at the level
// of an unmastered mix (about -16 LUFS), so that the limiter has the mastering to do.
// Same samples every time.
juce::AudioBuffer<float> demoProgramme(double sampleRate);

}  // namespace sheerstone::cli
