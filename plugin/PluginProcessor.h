#pragma once
// The host-facing processor: parameters, preparation and latency, block processing
// around the limiter engine. It stays thin over the engine and draws nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "limiter/Analyzer.h"
#include "limiter/Engine.h"
#include "limiter/WordLength.h"
#include "parameters/ParameterTable.h"
#include "plugin/CodecListen.h"
#include "plugin/DiscreteParameterSnap.h"
#include "plugin/EngineSettings.h"
#include "plugin/LearnDrive.h"
#include "plugin/ListenModes.h"
#include "plugin/MeterFeed.h"

class SheerstoneAudioProcessor : public juce::AudioProcessor, private juce::Timer {
public:
    enum class Listen { Normal = 0, Unity = 1, Delta = 2, Codec = 3 };

    static constexpr int kPieceSamples = 4096;

    SheerstoneAudioProcessor();
    ~SheerstoneAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // juce::AudioProcessor
    const juce::String getName() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String&) override {}
    double getTailLengthSeconds() const override { return tailSeconds.load(); }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void reset() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Prepares again with the last rate and block size (after a state load or a
    // quality change), so the host learns a new latency. Does nothing before the
    // first prepare.
    void reprepare();
    // Clears all signal history without reallocating.
    void resetStream();
    // For offline renders that cut the output at the input's length: the input ends
    // `samples` samples into the next block, and the engine limits the cut edge as a
    // step into silence. Call between blocks, on the thread that processes them.
    void endInputAfter(int samples) noexcept { engine.endInputAfter(samples); }

    // The sanitised controls that shape the engine, read from the raw values now.
    sheerstone::ControlValues controlValues() const noexcept;
    // The engine settings the controls give now (with an override applied, if any).
    kalmor::limiter::Params currentEngineSettings(double ditherHeadroomDb) const noexcept;
    // Expert settings laid over the mapped ones by offline tools (the renderer's
    // engine keys). Set before prepareToPlay; must not allocate. Unset in the plug-in.
    void setEngineOverride(std::function<void(kalmor::limiter::Params&)> edit) { engineOverride = std::move(edit); }

    juce::AudioProcessorValueTreeState& state() noexcept { return parameters; }
    juce::UndoManager& undo() noexcept { return undoManager; }
    bool prepared() const noexcept { return isPrepared.load(); }
    int hopLength() const noexcept { return feed.hopSamples(); }
    // The engine ceiling lowered by the dither headroom of the last block, dB.
    double lastDitherHeadroomDb() const noexcept { return ditherHeadroomDb; }
    double engineCeilingDb() const noexcept { return engine.effectiveCeilingDb(); }

    // Listen modes. A host gesture that never becomes an undo step.
    void setListen(Listen mode);
    Listen listenInForce() const noexcept { return static_cast<Listen>(feed.listenNow.load()); }
    float unityGainDb() const noexcept { return listenModes.unityGainDb.load(std::memory_order_relaxed); }
    // CODEC listen: its `status`, `delayMs` and `bitRate` are read by the editor.
    // Tests may give it another encoder before a prepare.
    sheerstone::CodecListen& codecListen() noexcept { return codec; }
    const sheerstone::CodecListen& codecListen() const noexcept { return codec; }

    // Factory presets, A/B slots. Each preset load and each recall is one undo step.
    void loadPreset(int index);
    int presetIndex() const;
    bool presetModified() const noexcept;
    void selectAB(int slot);
    void copyToOtherSlot();
    int currentSlot() const noexcept { return abSlot; }

    // Learn drive: the LEARN key; the step the 100 ms timer runs (offline tools call
    // it themselves, after every 100 ms of audio).
    void toggleLearn();
    void learnStep();
    int learnState() const noexcept { return learn.learnState(); }
    std::string learnCaption() const;
    const sheerstone::LearnFit& learnFit() const noexcept { return learn.fitNow(); }

    // The feed the editor reads: frames, readouts and the reader count.
    void requestMeterReset() noexcept { feed.requestMeterReset(); }
    void attachScopeReader() noexcept { feed.attachScopeReader(); }
    // Closing the last editor returns Delta and Codec to Normal.
    void detachScopeReader();
    sheerstone::MeterFeed& meterFeed() noexcept { return feed; }

    // What QualityWatch runs every 100 ms: re-prepares when MASTER/LIVE changed,
    // except while the host renders offline.
    void checkQualityChange();
    // Message thread: tells the host the step of every choice or switch it set
    // between steps.
    void settleDiscreteParameters() { discreteSnap.settle(); }

private:
    class QualityWatch : public juce::Timer {
    public:
        explicit QualityWatch(SheerstoneAudioProcessor& owner) : owner(owner) {}
        void timerCallback() override;

    private:
        SheerstoneAudioProcessor& owner;
    };

    // Keeps the audio callback out while the processor is rebuilt; nested scopes
    // resume processing only when the outermost one ends.
    class SuspendScope {
    public:
        explicit SuspendScope(SheerstoneAudioProcessor& owner);
        ~SuspendScope();
        SuspendScope(const SuspendScope&) = delete;
        SuspendScope& operator=(const SuspendScope&) = delete;

    private:
        SheerstoneAudioProcessor& owner;
    };

    struct RawValues {
        std::atomic<float>* style = nullptr;
        std::atomic<float>* drive = nullptr;
        std::atomic<float>* ceiling = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* attack = nullptr;
        std::atomic<float>* punch = nullptr;
        std::atomic<float>* link = nullptr;
        std::atomic<float>* curve = nullptr;
        std::atomic<float>* contain = nullptr;
        std::atomic<float>* codecMarginAuto = nullptr;
        std::atomic<float>* listen = nullptr;
        std::atomic<float>* targetKind = nullptr;
        std::atomic<float>* targetValue = nullptr;
        std::atomic<float>* dither = nullptr;
        std::atomic<float>* noiseShaping = nullptr;
        std::atomic<float>* quality = nullptr;
        std::atomic<float>* bypass = nullptr;
    };

    void prepareLocked(double sampleRate, int blockSize);
    void timerCallback() override { learnStep(); }
    // Sets a parameter in its own units as one host gesture.
    void setParameterGesture(sheerstone::param::Id id, float value);
    void processPiece(float* left, float* right, int numSamples, float driveGain, Listen listen) noexcept;
    void runEngine(float* left, float* right, int numSamples, float driveGain) noexcept;
    void prepareWordLength(int ditherChoice, bool shapingWanted) noexcept;
    double ditherHeadroomFor(double ceilingDb) const noexcept;
    bool qualityIsLive() const noexcept;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    RawValues raw;
    // Choices and switches the host set between their steps, put back on them.
    sheerstone::DiscreteParameterSnap discreteSnap{*this};
    QualityWatch qualityWatch{*this};

    std::function<void(kalmor::limiter::Params&)> engineOverride;

    juce::CriticalSection prepareLock;
    int suspendDepth = 0;
    std::atomic<bool> isPrepared{false};
    // Set by reset() on any thread; the audio thread clears the stream at its next block.
    std::atomic<bool> streamResetRequested{false};
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    std::atomic<double> tailSeconds{0.03};
    std::atomic<bool> qualityWasLive{false};

    kalmor::limiter::Engine engine;
    // Each analyzer measures only what is read from it: the output's loudness and true
    // peak for the meters, the input's short-term loudness for Unity.
    kalmor::limiter::Analyzer outputAnalyzer{kalmor::limiter::Analyzer::Scope::LoudnessAndTruePeak};
    kalmor::limiter::Analyzer inputAnalyzer{kalmor::limiter::Analyzer::Scope::Loudness};

    std::vector<float> scratch;
    bool monoOut = false;
    std::vector<float> silentRight;

    // Meters and display frames; the engine runs in chunks that never cross a hop.
    sheerstone::MeterFeed feed;
    sheerstone::ListenModes listenModes;
    // The AAC round trip of CODEC; its worker thread lives from prepare to release.
    sheerstone::CodecListen codec;

    // Learn: the audio thread measures, the timer decides.
    sheerstone::LearnDrive learn;
    kalmor::limiter::Analyzer learnIn{kalmor::limiter::Analyzer::Scope::Loudness};
    kalmor::limiter::Analyzer learnOut{kalmor::limiter::Analyzer::Scope::LoudnessAndTruePeak};
    bool learnThisBlock = false;  // audio thread: this block belongs to a learn window

    // A/B: complete settings snapshots, empty until first filled; not saved.
    std::array<juce::ValueTree, 2> abSlots;
    int abSlot = 0;

    // The input exactly as it entered processPiece, for the latency-aligned dry path.
    std::vector<float> dryLeft, dryRight;
    int dryMask = 0;
    int dryWrite = 0;
    int latency = 0;

    bool hostBypassed = false;
    float bypassMix = 0.0f;
    float bypassTarget = 0.0f;
    float bypassStep = 1.0f;

    kalmor::limiter::WordLength wordLength;
    int outputBits = -1;
    bool shapingRequested = false;
    double ditherPeak = 0.0;
    double ditherHeadroomDb = 0.0;
    std::int64_t samplePosition = 0;
    std::vector<int> codesLeft, codesRight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SheerstoneAudioProcessor)
};
