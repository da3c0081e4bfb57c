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
#include "plugin/EngineSettings.h"

class SheerstoneAudioProcessor : public juce::AudioProcessor {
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
    int hopLength() const noexcept { return hopSamples; }
    // The engine ceiling lowered by the dither headroom of the last block, dB.
    double lastDitherHeadroomDb() const noexcept { return ditherHeadroomDb; }
    double engineCeilingDb() const noexcept { return engine.effectiveCeilingDb(); }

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
    void processPiece(float* left, float* right, int numSamples, float driveGain, Listen listen) noexcept;
    void runEngine(float* left, float* right, int numSamples, float driveGain) noexcept;
    void prepareWordLength(int ditherChoice, bool shapingWanted) noexcept;
    double ditherHeadroomFor(double ceilingDb) const noexcept;
    bool qualityIsLive() const noexcept;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    RawValues raw;
    QualityWatch qualityWatch{*this};

    std::function<void(kalmor::limiter::Params&)> engineOverride;

    juce::CriticalSection prepareLock;
    int suspendDepth = 0;
    std::atomic<bool> isPrepared{false};
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    std::atomic<double> tailSeconds{0.03};
    bool qualityWasLive = false;

    kalmor::limiter::Engine engine;
    kalmor::limiter::Analyzer outputAnalyzer;
    kalmor::limiter::Analyzer inputAnalyzer;

    std::vector<float> scratch;
    bool monoOut = false;
    std::vector<float> silentRight;

    // Display hop: the engine runs in chunks that never cross a hop boundary.
    int hopSamples = 1;
    int hopFill = 0;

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
