// Arbitrary bytes handed to setStateInformation: never a crash, never a state that
// is half restored, never a parameter that is not finite.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "plugin/PluginProcessor.h"
#include "plugin/PluginState.h"

namespace {

SheerstoneAudioProcessor& processor() {
    // Kept for the whole run and never torn down: JUCE's static lists are gone by
    // the time exit handlers would destroy it.
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI();
    (void)runtime;
    static auto* p = [] {
        auto* made = new SheerstoneAudioProcessor();
        made->setRateAndBufferSizeDetails(48000.0, 256);
        made->prepareToPlay(48000.0, 256);
        return made;
    }();
    return *p;
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "state restore: %s\n", what);
    std::abort();
}

// The child the value-tree state follows when several carry the same id: the last.
juce::ValueTree connectedChild(const juce::ValueTree& tree, const juce::String& id) {
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild(i).getProperty("id").toString() == id) return tree.getChild(i);
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& p = processor();
    auto& parameters = p.state();
    const juce::String before = parameters.copyState().toXmlString();
    const bool acceptable =
        sheerstone::state::read(data, static_cast<int>(size), sheerstone::state::defaultsOf(p)).isValid();

    p.setStateInformation(data, static_cast<int>(size));

    const auto after = parameters.copyState();
    if (!acceptable) check(after.toXmlString() == before, "a refused state changed the settings");
    for (auto* param : p.getParameters()) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
        check(ranged != nullptr, "a parameter is not ranged");
        const float value = ranged->convertFrom0to1(ranged->getValue());
        check(std::isfinite(value), "a parameter is not finite");
        check(std::isfinite(parameters.getRawParameterValue(ranged->paramID)->load()), "a raw value is not finite");
        // Restored or not, the tree and the parameters tell the same story.
        const auto child = connectedChild(after, ranged->paramID);
        check(child.isValid(), "a parameter has no entry in the tree");
        // Compared as the parameter takes a value, so "0.3" and 0.29999998 agree.
        const float saved = static_cast<float>(child.getProperty("value"));
        const float taken = ranged->convertFrom0to1(ranged->convertTo0to1(saved));
        const float now = parameters.getRawParameterValue(ranged->paramID)->load();
        const float span = ranged->getNormalisableRange().end - ranged->getNormalisableRange().start;
        check(std::abs(taken - now) <= 1e-6f * span, "the tree and the parameter disagree: half restored");
    }
    if (acceptable) {
        check(parameters.getRawParameterValue("listen")->load() == 0.0f, "a restored listen mode is not Normal");
        check(!p.undo().canUndo(), "a restore left something to undo");
    }
    return 0;
}
