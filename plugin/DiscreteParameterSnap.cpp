#include "plugin/DiscreteParameterSnap.h"

namespace sheerstone {

DiscreteParameterSnap::DiscreteParameterSnap(juce::AudioProcessor& processor) {
    const auto& parameters = processor.getParameters();
    byIndex.assign(static_cast<size_t>(parameters.size()), nullptr);
    for (auto* p : parameters) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        const bool discrete = dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr ||
                              dynamic_cast<juce::AudioParameterBool*>(p) != nullptr;
        if (ranged == nullptr || !discrete || p->getParameterIndex() >= 64) continue;
        byIndex[static_cast<size_t>(p->getParameterIndex())] = ranged;
        ranged->addListener(this);
    }
}

DiscreteParameterSnap::~DiscreteParameterSnap() {
    cancelPendingUpdate();
    for (auto* p : byIndex)
        if (p != nullptr) p->removeListener(this);
}

float DiscreteParameterSnap::stepOf(const juce::RangedAudioParameter& parameter, float normalised) noexcept {
    return parameter.convertTo0to1(parameter.convertFrom0to1(normalised));
}

void DiscreteParameterSnap::parameterValueChanged(int parameterIndex, float newValue) {
    if (parameterIndex < 0 || parameterIndex >= static_cast<int>(byIndex.size())) return;
    const auto* p = byIndex[static_cast<size_t>(parameterIndex)];
    if (p == nullptr || stepOf(*p, newValue) == newValue) return;
    between.fetch_or(std::uint64_t{1} << parameterIndex, std::memory_order_relaxed);
    if (juce::MessageManager::existsAndIsCurrentThread()) triggerAsyncUpdate();
}

void DiscreteParameterSnap::settle() {
    const std::uint64_t pending = between.exchange(0, std::memory_order_relaxed);
    for (size_t i = 0; i < byIndex.size(); ++i)
        if ((pending >> i) & 1u) byIndex[i]->setValueNotifyingHost(stepOf(*byIndex[i], byIndex[i]->getValue()));
}

void DiscreteParameterSnap::settleBeforeReadBack() {
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        settle();
        return;
    }
    if (between.load(std::memory_order_relaxed) == 0 || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    // Bounded: a message thread that is busy or waiting on this one costs a moment, never a hang.
    constexpr int kWaitMs = 100;
    settled.reset();
    triggerAsyncUpdate();
    settled.wait(kWaitMs);
}

}  // namespace sheerstone
