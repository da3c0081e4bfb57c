#pragma once
// Keeps every choice and switch on one of its steps as the host sees it. A host may
// set any normalised value, 0.2 on a three-way choice for example; the parameter
// takes the step it means, but the host keeps showing, saving and comparing the
// value it sent. Such a value is settled (the host is told the step it stands for)
// when the host set it from the message thread, after a restore and before a save.
// Automation the host plays is never answered: the plug-in does not fight its lane.

#include <atomic>
#include <cstdint>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace sheerstone {

class DiscreteParameterSnap : private juce::AudioProcessorParameter::Listener, private juce::AsyncUpdater {
public:
    explicit DiscreteParameterSnap(juce::AudioProcessor& processor);
    ~DiscreteParameterSnap() override;
    DiscreteParameterSnap(const DiscreteParameterSnap&) = delete;
    DiscreteParameterSnap& operator=(const DiscreteParameterSnap&) = delete;

    // Message thread: every discrete parameter set between its steps since the last
    // call goes to its step, and the host hears of it.
    void settle();
    // Any thread but the audio thread, before the host reads values back (a save):
    // settles at once on the message thread, or has the message thread settle and
    // waits for it a bounded moment.
    void settleBeforeReadBack();

private:
    // Any thread. One atomic operation; on the message thread it also posts a settle
    // (the host is in the middle of setting the value, so it cannot be answered yet).
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}
    void handleAsyncUpdate() override {
        settle();
        settled.signal();
    }

    static float stepOf(const juce::RangedAudioParameter& parameter, float normalised) noexcept;

    std::vector<juce::RangedAudioParameter*> byIndex;  // null for continuous parameters
    std::atomic<std::uint64_t> between{0};             // one bit per parameter index
    juce::WaitableEvent settled;
};

}  // namespace sheerstone
