// Arbitrary bytes handed to setStateInformation: never a crash, never a state that
// is half restored, never a parameter that is not finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "plugin/PluginProcessor.h"
#include "plugin/PluginState.h"

namespace {

SheerstoneAudioProcessor& processor() {
    static const juce::ScopedJuceInitialiser_GUI runtime;
    static auto* p = [] {
        auto* made = new SheerstoneAudioProcessor();
        made->setRateAndBufferSizeDetails(48000.0, 256);
        made->prepareToPlay(48000.0, 256);
        return made;
    }();
    return *p;
}

void check(bool ok) {
    if (!ok) std::abort();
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
    if (!acceptable) check(after.toXmlString() == before);
    for (auto* param : p.getParameters()) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
        check(ranged != nullptr);
        const float value = ranged->convertFrom0to1(ranged->getValue());
        check(std::isfinite(value));
        check(std::isfinite(parameters.getRawParameterValue(ranged->paramID)->load()));
        // Restored or not, the tree and the parameters tell the same story.
        const auto child = connectedChild(after, ranged->paramID);
        check(child.isValid());
        check(static_cast<float>(child.getProperty("value")) == parameters.getRawParameterValue(ranged->paramID)->load());
    }
    if (acceptable) {
        check(parameters.getRawParameterValue("listen")->load() == 0.0f);
        check(!p.undo().canUndo());
    }
    return 0;
}
