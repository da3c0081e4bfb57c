#pragma once
// Keeps every choice and switch on one of its steps as the host sees it. A host may
// set any normalised value, 0.2 on a three-way choice for example; the parameter
// takes the step it means, but the host keeps showing, saving and comparing the
// value it sent. The processor settles such values on the message thread and tells
// the host the step each one stands for.

#include <atomic>
#include <cstdint>
#include <thread>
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
    // Audio thread, at each block: a value set between steps on this thread waits for
    // the next settle, since the audio thread may not post a message.
    void noteAudioThread() noexcept { audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed); }

private:
    // Any thread. On the audio thread one atomic operation and nothing else; on the
    // host's other threads it also has the message thread settle soon.
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}
    void handleAsyncUpdate() override {
        settle();
        settled.signal();
    }

    static float stepOf(const juce::RangedAudioParameter& parameter, float normalised) noexcept;

    std::vector<juce::RangedAudioParameter*> byIndex;  // null for continuous parameters
    std::atomic<std::uint64_t> between{0};             // one bit per parameter index
    std::atomic<std::thread::id> audioThread{};
    juce::WaitableEvent settled;
};

}  // namespace sheerstone
