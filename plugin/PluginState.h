#pragma once
// The saved state: the parameter tree inside a small versioned document, wrapped in
// the framework's binary XML wrapper. Reading is strict and all-or-nothing: it
// either returns a complete, repaired parameter tree or nothing at all, so a bad
// project file can never leave the plug-in half restored.

#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace sheerstone::state {

inline constexpr int kVersion = 1;
inline constexpr const char* kRootType = "SHEERSTONE";
inline constexpr const char* kVersionProperty = "stateVersion";
inline constexpr const char* kParametersType = "PARAMETERS";

// A parameter the restore knows about, with its default in its own units (the
// index of a choice, 0 or 1 for a switch, the number for a knob).
struct ParameterDefault {
    juce::String id;
    float value = 0.0f;
};
using Defaults = std::vector<ParameterDefault>;

// The defaults of every ranged parameter of `processor`, in parameter order.
Defaults defaultsOf(const juce::AudioProcessor& processor);

// Writes `parameters` (a copy of the value-tree state) with the wrapper into `dest`.
void write(const juce::ValueTree& parameters, juce::MemoryBlock& dest);

// The parameter tree to restore from `data`, repaired: the listen mode reads
// Normal, a missing bypass entry is added (off), a value of a known parameter that
// is not finite is replaced by its default, and every known parameter the state
// does not mention is added at its default. An invalid tree when the data is
// not a version-1 state of this plug-in; the caller then changes nothing.
juce::ValueTree read(const void* data, int sizeInBytes, const Defaults& defaults);

}  // namespace sheerstone::state
