#include "plugin/PluginProcessor.h"

#include "plugin/PluginEditor.h"

#include <algorithm>
#include <cmath>

#include "limiter/DetMath.h"
#include "plugin/FactoryPresets.h"
#include "plugin/PluginState.h"

namespace {

constexpr int kVersionHint = 1;
constexpr int kQualityPollMs = 100;
// The word-length stage's dither depends only on this seed and the sample position,
// so a render is the same whatever the block sizes.
constexpr std::uint64_t kDitherSeed = 0x5348454552535431ull;
constexpr double kBypassRampSeconds = 0.01;
constexpr int kLearnTickMs = 100;

using sheerstone::param::Id;
// The stand-in for a raw value that is not finite.
using sheerstone::param::defaultOf;

float finiteOr(const std::atomic<float>* value, float fallback) noexcept {
    const float v = value->load(std::memory_order_relaxed);
    return std::isfinite(v) ? v : fallback;
}

// A choice: the raw value rounded and clamped to the list; not-a-number is the first.
int choiceOf(const std::atomic<float>* value, int count) noexcept {
    const float v = value->load(std::memory_order_relaxed);
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(std::round(static_cast<double>(v)), 0.0, static_cast<double>(count - 1)));
}

bool switchOn(const std::atomic<float>* value) noexcept { return value->load(std::memory_order_relaxed) > 0.5f; }

int nextPowerOfTwoAbove(int n) {
    int size = 1;
    while (size <= n) size <<= 1;
    return size;
}

}  // namespace

SheerstoneAudioProcessor::SheerstoneAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, &undoManager, "PARAMETERS", createLayout()) {
    auto fetch = [this](Id id) {
        auto* value = parameters.getRawParameterValue(sheerstone::param::idOf(id));
        jassert(value != nullptr);
        return value;
    };
    raw.style = fetch(Id::style);
    raw.drive = fetch(Id::drive);
    raw.ceiling = fetch(Id::ceiling);
    raw.release = fetch(Id::release);
    raw.attack = fetch(Id::attack);
    raw.punch = fetch(Id::punch);
    raw.link = fetch(Id::link);
    raw.curve = fetch(Id::curve);
    raw.contain = fetch(Id::contain);
    raw.codecMarginAuto = fetch(Id::codecMarginAuto);
    raw.listen = fetch(Id::listen);
    raw.targetKind = fetch(Id::targetKind);
    raw.targetValue = fetch(Id::targetValue);
    raw.dither = fetch(Id::dither);
    raw.noiseShaping = fetch(Id::noiseShaping);
    raw.quality = fetch(Id::quality);
    raw.bypass = fetch(Id::bypass);
    qualityWatch.startTimer(kQualityPollMs);
}

SheerstoneAudioProcessor::~SheerstoneAudioProcessor() {
    stopTimer();
    qualityWatch.stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout SheerstoneAudioProcessor::createLayout() {
    using sheerstone::param::Kind;
    using sheerstone::param::Spec;
    // Hosts show and read values through the table, so an automation lane reads as the
    // editor does; a host's maximum length counts characters, not bytes.
    auto text = [](const Spec& spec, float value, int length) {
        const auto s = juce::String::fromUTF8(sheerstone::param::toText(spec, value).c_str());
        return length > 0 ? s.substring(0, length) : s;
    };
    auto read = [](const Spec& spec, const juce::String& typed) {
        return sheerstone::param::fromTextOrDefault(spec, typed.toStdString());
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const Spec& spec : sheerstone::param::kTable) {
        const juce::ParameterID id{spec.id, kVersionHint};
        if (spec.kind == Kind::number) {
            layout.add(std::make_unique<juce::AudioParameterFloat>(
                id, spec.name, juce::NormalisableRange<float>(spec.start, spec.end, spec.interval, spec.skew),
                spec.defaultValue,
                juce::AudioParameterFloatAttributes()
                    .withLabel(spec.label)
                    .withStringFromValueFunction([&spec, text](float v, int length) { return text(spec, v, length); })
                    .withValueFromStringFunction([&spec, read](const juce::String& t) { return read(spec, t); })));
        } else if (spec.kind == Kind::choice) {
            juce::StringArray items;
            for (int i = 0; i < spec.choiceCount; ++i) items.add(spec.choices[static_cast<size_t>(i)]);
            layout.add(std::make_unique<juce::AudioParameterChoice>(
                id, spec.name, items, juce::roundToInt(spec.defaultValue),
                juce::AudioParameterChoiceAttributes()
                    .withStringFromValueFunction(
                        [&spec, text](int index, int length) { return text(spec, static_cast<float>(index), length); })
                    .withValueFromStringFunction(
                        [&spec, read](const juce::String& t) { return juce::roundToInt(read(spec, t)); })));
        } else {
            layout.add(std::make_unique<juce::AudioParameterBool>(
                id, spec.name, spec.defaultValue > 0.5f,
                juce::AudioParameterBoolAttributes()
                    .withStringFromValueFunction(
                        [&spec, text](bool on, int length) { return text(spec, on ? 1.0f : 0.0f, length); })
                    .withValueFromStringFunction(
                        [&spec, read](const juce::String& t) { return read(spec, t) > 0.5f; })));
        }
    }
    return layout;
}

const juce::String SheerstoneAudioProcessor::getName() const { return "Sheerstone Limiter"; }

// Hosts and validators expect the single program to carry a name.
const juce::String SheerstoneAudioProcessor::getProgramName(int) { return "Default"; }

juce::AudioProcessorEditor* SheerstoneAudioProcessor::createEditor() {
    return new SheerstoneAudioProcessorEditor(*this);
}

juce::AudioProcessorParameter* SheerstoneAudioProcessor::getBypassParameter() const {
    return parameters.getParameter(sheerstone::param::idOf(Id::bypass));
}

sheerstone::ControlValues SheerstoneAudioProcessor::controlValues() const noexcept {
    sheerstone::ControlValues v;
    v.style = finiteOr(raw.style, defaultOf(Id::style));
    v.drive = finiteOr(raw.drive, defaultOf(Id::drive));
    v.ceiling = finiteOr(raw.ceiling, defaultOf(Id::ceiling));
    v.release = finiteOr(raw.release, defaultOf(Id::release));
    v.attack = finiteOr(raw.attack, defaultOf(Id::attack));
    v.punch = finiteOr(raw.punch, defaultOf(Id::punch));
    v.link = finiteOr(raw.link, defaultOf(Id::link));
    v.curve = finiteOr(raw.curve, defaultOf(Id::curve));
    // Switches: a value that is not finite reads as the default (contain on, margin off).
    v.contain = finiteOr(raw.contain, defaultOf(Id::contain)) > 0.5f;
    v.codecMarginAuto = finiteOr(raw.codecMarginAuto, defaultOf(Id::codecMarginAuto)) > 0.5f;
    v.live = qualityIsLive();
    return v;
}

kalmor::limiter::Params SheerstoneAudioProcessor::currentEngineSettings(double headroomDb) const noexcept {
    kalmor::limiter::Params settings = sheerstone::engineSettings(controlValues(), headroomDb);
    if (engineOverride) engineOverride(settings);
    return settings;
}

bool SheerstoneAudioProcessor::qualityIsLive() const noexcept { return choiceOf(raw.quality, 2) == 1; }

// ---------------------------------------------------------------------------------
// Preparation

SheerstoneAudioProcessor::SuspendScope::SuspendScope(SheerstoneAudioProcessor& o) : owner(o) {
    const juce::ScopedLock callback(owner.getCallbackLock());
    if (owner.suspendDepth++ == 0) owner.suspendProcessing(true);
}

SheerstoneAudioProcessor::SuspendScope::~SuspendScope() {
    const juce::ScopedLock callback(owner.getCallbackLock());
    if (--owner.suspendDepth == 0) owner.suspendProcessing(false);
}

void SheerstoneAudioProcessor::prepareToPlay(double sampleRate, int maximumBlockSize) {
    const SuspendScope suspended(*this);
    const juce::ScopedLock lock(prepareLock);
    prepareLocked(sampleRate, maximumBlockSize);
}

void SheerstoneAudioProcessor::reprepare() {
    if (!isPrepared.load()) return;
    const SuspendScope suspended(*this);
    const juce::ScopedLock lock(prepareLock);
    if (preparedRate > 0.0) prepareLocked(preparedRate, preparedBlockSize);
}

void SheerstoneAudioProcessor::prepareLocked(double sampleRate, int blockSize) {
    const int bufferSize = std::max(kPieceSamples, blockSize);
    scratch.assign(static_cast<size_t>(bufferSize), 0.0f);
    preparedRate = sampleRate;
    preparedBlockSize = blockSize;
    qualityWasLive = qualityIsLive();

    if (sampleRate <= 0.0) {
        // Nothing can run without a rate: stay unprepared, and processBlock outputs silence.
        codec.release();
        isPrepared = false;
        tailSeconds = 0.03;
        return;
    }

    engine.prepare(sampleRate, currentEngineSettings(0.0));
    outputAnalyzer.prepare(sampleRate);

    feed.prepare(sampleRate);

    latency = engine.latencySamples();
    const int drySize = nextPowerOfTwoAbove(latency + kPieceSamples);
    dryLeft.assign(static_cast<size_t>(drySize), 0.0f);
    dryRight.assign(static_cast<size_t>(drySize), 0.0f);
    dryMask = drySize - 1;
    dryWrite = 0;

    inputAnalyzer.prepare(sampleRate);
    listenModes.prepare(sampleRate);
    codec.prepare(sampleRate);
    learnIn.prepare(sampleRate);
    learnOut.prepare(sampleRate);
    learn.meter.prepare(sampleRate);
    codesLeft.assign(kPieceSamples, 0);
    codesRight.assign(kPieceSamples, 0);

    monoOut = getMainBusNumOutputChannels() == 1;
    silentRight.assign(static_cast<size_t>(bufferSize), 0.0f);
    bypassStep = static_cast<float>(1.0 / std::max(kBypassRampSeconds * sampleRate, 1.0));

    resetStream();
    streamResetRequested.store(false);

    tailSeconds = latency / sampleRate;
    isPrepared = true;
    if (latency != getLatencySamples()) setLatencySamples(latency);
}

void SheerstoneAudioProcessor::resetStream() {
    engine.setParams(currentEngineSettings(0.0));
    engine.reset();
    feed.resetStream();
    std::fill(dryLeft.begin(), dryLeft.end(), 0.0f);
    std::fill(dryRight.begin(), dryRight.end(), 0.0f);
    dryWrite = 0;
    listenModes.reset();
    samplePosition = 0;
    outputBits = -1;
    bypassTarget = bypassMix = switchOn(raw.bypass) ? 1.0f : 0.0f;
}

void SheerstoneAudioProcessor::reset() {
    // May arrive on any thread, during processing too, and must never wait: the
    // audio thread restarts the stream itself at the top of its next block, so
    // nothing changes under a block in progress.
    streamResetRequested.store(true, std::memory_order_release);
}

void SheerstoneAudioProcessor::releaseResources() {
    // The codec worker goes with the resources; the next prepare starts a new one.
    const SuspendScope suspended(*this);
    const juce::ScopedLock lock(prepareLock);
    codec.release();
}

void SheerstoneAudioProcessor::QualityWatch::timerCallback() { owner.checkQualityChange(); }

void SheerstoneAudioProcessor::checkQualityChange() {
    // A render keeps its latency: the change waits until the host plays in real time again.
    if (isPrepared.load() && qualityIsLive() != qualityWasLive && !isNonRealtime()) reprepare();
}

bool SheerstoneAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    return (in == stereo && out == stereo) || (in == mono && out == stereo) || (in == mono && out == mono);
}

// ---------------------------------------------------------------------------------
// Block processing

void SheerstoneAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    hostBypassed = true;
    processBlock(buffer, midi);
    hostBypassed = false;
}

void SheerstoneAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    const juce::ScopedNoDenormals noDenormals;
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels <= 0 || numSamples <= 0) return;
    float* const* channels = buffer.getArrayOfWritePointers();
    if (!isPrepared.load(std::memory_order_relaxed)) {
        for (int ch = 0; ch < numChannels; ++ch)
            if (channels[ch] != nullptr) std::fill_n(channels[ch], numSamples, 0.0f);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch) {
        float* data = channels[ch];
        if (data == nullptr) continue;
        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite(data[i])) data[i] = 0.0f;
    }
    float* left = channels[0];
    if (left == nullptr) return;
    float* right = numChannels >= 2 ? channels[1] : nullptr;
    if (getTotalNumInputChannels() == 1 && right != nullptr) std::copy_n(left, numSamples, right);
    const bool singleChannel = right == nullptr;

    if (streamResetRequested.exchange(false, std::memory_order_acq_rel)) resetStream();

    // Before the settings: a learn window starts only after its DRIVE was set.
    learnThisBlock = learn.meter.learnActive.load(std::memory_order_acquire);
    if (learnThisBlock && learn.meter.beginPiece()) {
        learnIn.reset();
        learnOut.reset();
    }

    const int ditherChoice = choiceOf(raw.dither, 3);
    const int bitsWanted = ditherChoice == 1 ? 24 : ditherChoice >= 2 ? 16 : 0;
    const bool shapingWanted = switchOn(raw.noiseShaping);
    if (bitsWanted != outputBits || shapingWanted != shapingRequested) prepareWordLength(ditherChoice, shapingWanted);

    ditherHeadroomDb = outputBits > 0 ? ditherHeadroomFor(engine.effectiveCeilingDb()) : 0.0;
    const kalmor::limiter::Params settings = currentEngineSettings(ditherHeadroomDb);
    engine.setParams(settings);
    const float driveGain = static_cast<float>(kalmor::limiter::dbToGain(settings.drive_db));

    // Monitoring modes never reach a render.
    const auto listen = static_cast<Listen>(
        sheerstone::ListenModes::modeInForce(raw.listen->load(std::memory_order_relaxed), isNonRealtime()));

    bypassTarget = hostBypassed || switchOn(raw.bypass) ? 1.0f : 0.0f;

    if (outputBits > 0)
        wordLength.setCeiling(kalmor::limiter::dbToGain(engine.effectiveCeilingDb() + ditherHeadroomDb));

    for (int offset = 0; offset < numSamples; offset += kPieceSamples) {
        const int n = std::min(kPieceSamples, numSamples - offset);
        if (singleChannel) {
            std::copy_n(left + offset, n, scratch.data());
            processPiece(left + offset, scratch.data(), n, driveGain, listen);
        } else {
            processPiece(left + offset, right + offset, n, driveGain, listen);
        }
    }

    feed.publishBlock(engine.effectiveCeilingDb(), engine.codecMarginNowDb(), hostBypassed, static_cast<int>(listen),
                      switchOn(raw.codecMarginAuto));
}

void SheerstoneAudioProcessor::prepareWordLength(int ditherChoice, bool shapingWanted) noexcept {
    using namespace kalmor::limiter;
    const OutputFormat format = ditherChoice == 1   ? OutputFormat::Int24
                                : ditherChoice >= 2 ? OutputFormat::Int16
                                                    : OutputFormat::Float;
    const DitherMode dither = ditherChoice > 0 ? DitherMode::Tpdf : DitherMode::None;
    const NoiseShaping shaping = ditherChoice >= 2 && shapingWanted ? NoiseShaping::On : NoiseShaping::Off;
    wordLength.prepare(preparedRate, format, dither, shaping, kDitherSeed);
    outputBits = ditherChoice == 1 ? 24 : ditherChoice >= 2 ? 16 : 0;
    shapingRequested = shapingWanted;
    ditherPeak = ditherChoice > 0 ? wordLength.step() * wordLength.peakSteps() : 0.0;
}

// The engine limits this far under the ceiling so that dither and noise shaping,
// which can push a sample ditherPeak further, still land under the user's ceiling.
double SheerstoneAudioProcessor::ditherHeadroomFor(double ceilingDb) const noexcept {
    const double x = kalmor::limiter::dbToGain(ceilingDb);
    const double headroom = kalmor::limiter::gainToDb(x / std::max(1e-9, x - 2.0 * ditherPeak));
    return std::max(0.01, std::ceil(headroom * 100.0 - 1e-9) / 100.0);
}

void SheerstoneAudioProcessor::processPiece(float* left, float* right, int n, float driveGain, Listen listen) noexcept {
    const int start = dryWrite;
    for (int i = 0; i < n; ++i) {
        dryLeft[static_cast<size_t>((start + i) & dryMask)] = left[i];
        dryRight[static_cast<size_t>((start + i) & dryMask)] = right[i];
    }
    dryWrite = (start + n) & dryMask;

    const float* metersRight = monoOut ? silentRight.data() : right;
    inputAnalyzer.process(left, metersRight, n);
    if (learnThisBlock) {
        learnIn.process(left, metersRight, n);
        runEngine(left, right, n, driveGain);
        learnOut.process(left, metersRight, n);
        learn.meter.endPiece(n, learnIn, learnOut);
    } else {
        runEngine(left, right, n, driveGain);
    }

    if (outputBits > 0) {
        const float* in[2] = {left, right};
        int* codes[2] = {codesLeft.data(), codesRight.data()};
        wordLength.processBlock(in, codes, 2, n, samplePosition);
        const auto format = wordLength.format();
        kalmor::limiter::WordLength::codesToFloat(format, codesLeft.data(), left, n);
        kalmor::limiter::WordLength::codesToFloat(format, codesRight.data(), right, n);
    }
    samplePosition += n;

    if (listen == Listen::Unity) {
        listenModes.processUnity(left, right, n, inputAnalyzer.shortTermLufs(), outputAnalyzer.shortTermLufs());
    } else {
        listenModes.leaveUnity();
        if (listen == Listen::Delta)
            sheerstone::ListenModes::processDelta(left, right, n, dryLeft.data(), dryRight.data(), dryMask,
                                                  start - latency, driveGain);
    }

    // Every other mode ends a codec run, so coming back starts a fresh one.
    if (listen == Listen::Codec)
        codec.process(left, right, n);
    else
        codec.leave();

    if (bypassMix > 0.0f || bypassTarget > 0.0f) {
        for (int i = 0; i < n; ++i) {
            bypassMix = bypassTarget > bypassMix ? std::min(bypassTarget, bypassMix + bypassStep)
                                                 : std::max(bypassTarget, bypassMix - bypassStep);
            const size_t at = static_cast<size_t>((start + i - latency) & dryMask);
            if (bypassMix >= 1.0f) {
                left[i] = dryLeft[at];
                right[i] = dryRight[at];
            } else if (bypassMix > 0.0f) {
                left[i] = (1.0f - bypassMix) * left[i] + bypassMix * dryLeft[at];
                right[i] = (1.0f - bypassMix) * right[i] + bypassMix * dryRight[at];
            }
        }
    }
}

void SheerstoneAudioProcessor::runEngine(float* left, float* right, int n, float) noexcept {
    const float* metersRight = monoOut ? silentRight.data() : right;
    kalmor::limiter::BlockStats stats;
    for (int offset = 0; offset < n;) {
        const int chunk = std::min(feed.samplesLeftInHop(), n - offset);
        engine.process(left + offset, right + offset, chunk, &stats);
        outputAnalyzer.process(left + offset, metersRight + offset, chunk);
        const double truePeak = outputAnalyzer.takeTruePeakSpan();
        feed.addChunk(left + offset, metersRight + offset, chunk, stats, truePeak, outputAnalyzer);
        offset += chunk;
    }
}

// ---------------------------------------------------------------------------------
// State

void SheerstoneAudioProcessor::getStateInformation(juce::MemoryBlock& destData) {
    // What the host reads back next to the saved state must be what the state holds.
    discreteSnap.settleBeforeReadBack();
    sheerstone::state::write(parameters.copyState(), destData);
}

void SheerstoneAudioProcessor::setStateInformation(const void* data, int sizeInBytes) {
    auto tree = sheerstone::state::read(data, sizeInBytes, sheerstone::state::defaultsOf(*this));
    if (!tree.isValid()) return;
    // Clears the undo history: a load is never undone step by step.
    parameters.replaceState(tree);
    // The value-tree state leaves a parameter alone when the loaded value means what
    // it already holds, so a choice or switch the host had set in between (0.2 on a
    // three-way choice) would keep that in-between value: every parameter takes the
    // exact position of its loaded value, and the host hears of each change.
    for (auto* p : getParameters()) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (ranged == nullptr) continue;
        const float exact = ranged->convertTo0to1(parameters.getRawParameterValue(ranged->paramID)->load());
        if (ranged->getValue() != exact) ranged->setValueNotifyingHost(exact);
    }
    // A choice reads back on its step already, but the host still holds what it sent.
    settleDiscreteParameters();
    feed.requestHoldReset();
    // Only the quality decides what a prepare builds (and so the latency); any other
    // loaded setting reaches the running engine as a host automation change would,
    // with its smoothing, and without a gap in the audio.
    if (qualityIsLive() != qualityWasLive) reprepare();
}

// ---------------------------------------------------------------------------------
// Listen, presets, A/B

void SheerstoneAudioProcessor::setParameterGesture(Id id, float value) {
    auto* param = parameters.getParameter(sheerstone::param::idOf(id));
    if (param == nullptr) return;
    param->beginChangeGesture();
    param->setValueNotifyingHost(param->convertTo0to1(value));
    param->endChangeGesture();
}

void SheerstoneAudioProcessor::setListen(Listen mode) {
    const float value = static_cast<float>(static_cast<int>(mode));
    setParameterGesture(Id::listen, value);
    // The tree already holds the value when the value-tree state mirrors the parameter
    // into it, so a listen change never lands in the undo history.
    auto child = parameters.state.getChildWithProperty("id", sheerstone::param::idOf(Id::listen));
    if (child.isValid()) child.setProperty("value", value, nullptr);
}

void SheerstoneAudioProcessor::detachScopeReader() {
    if (!feed.detachScopeReader()) return;
    const int listen = choiceOf(raw.listen, 4);
    if (listen == static_cast<int>(Listen::Delta) || listen == static_cast<int>(Listen::Codec))
        setListen(Listen::Normal);
}

void SheerstoneAudioProcessor::loadPreset(int index) {
    index = sheerstone::presets::clampIndex(index);
    const auto& p = sheerstone::presets::kFactory[static_cast<size_t>(index)];
    undoManager.beginNewTransaction("Preset " + juce::String(std::string(p.name)));
    for (const auto id : sheerstone::presets::kSets) setParameterGesture(id, sheerstone::presets::valueOf(p, id));
    // Bring the parameter changes into the tree now, inside this transaction, so that
    // one undo takes the whole preset back.
    parameters.copyState();
    parameters.state.setProperty("preset", index, &undoManager);
}

int SheerstoneAudioProcessor::presetIndex() const {
    const juce::var preset = parameters.state.getProperty("preset", 0);
    const double index = static_cast<double>(preset);
    if (!std::isfinite(index)) return 0;
    return static_cast<int>(std::clamp(index, 0.0, static_cast<double>(sheerstone::presets::kCount - 1)));
}

bool SheerstoneAudioProcessor::presetModified() const noexcept {
    return sheerstone::presets::modifiedFrom(sheerstone::presets::at(presetIndex()), controlValues());
}

void SheerstoneAudioProcessor::selectAB(int slot) {
    slot = slot <= 0 ? 0 : 1;
    if (slot == abSlot) return;
    abSlots[static_cast<size_t>(abSlot)] = parameters.copyState();
    abSlot = slot;
    const juce::ValueTree recalled = abSlots[static_cast<size_t>(slot)];
    // The first visit of a slot starts as a copy of the other: nothing changes.
    if (!recalled.isValid()) return;

    undoManager.beginNewTransaction(slot == 0 ? "Recall A" : "Recall B");
    for (auto* p : getParameters()) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (ranged == nullptr || ranged->paramID == sheerstone::param::idOf(Id::listen)) continue;
        const auto child = recalled.getChildWithProperty("id", ranged->paramID);
        if (!child.hasProperty("value")) continue;
        const float value = child.getProperty("value");
        if (!std::isfinite(value)) continue;
        ranged->beginChangeGesture();
        ranged->setValueNotifyingHost(ranged->convertTo0to1(value));
        ranged->endChangeGesture();
    }
    parameters.copyState();
    if (recalled.hasProperty("preset"))
        parameters.state.setProperty("preset", recalled.getProperty("preset"), &undoManager);
}

void SheerstoneAudioProcessor::copyToOtherSlot() { abSlots[static_cast<size_t>(1 - abSlot)] = parameters.copyState(); }

// ---------------------------------------------------------------------------------
// Learn

void SheerstoneAudioProcessor::toggleLearn() {
    using sheerstone::LearnKind;
    if (learn.learnState() == sheerstone::LearnDrive::Learning) {
        learn.cancel();
        stopTimer();
        return;
    }
    undoManager.beginNewTransaction("Learn");
    const auto kindNow = static_cast<LearnKind>(choiceOf(raw.targetKind, 4));
    const float valueNow = finiteOr(raw.targetValue, -8.0f);
    const auto target = sheerstone::LearnDrive::targetOnStart(kindNow, valueNow);
    if (target.kind != kindNow) setParameterGesture(Id::targetKind, static_cast<float>(target.kind));
    if (target.value != static_cast<double>(valueNow))
        setParameterGesture(Id::targetValue, static_cast<float>(target.value));
    parameters.copyState();  // the target changes belong to this learn's undo step
    learn.begin(target.kind, target.value, controlValues().drive);
    startTimer(kLearnTickMs);
}

void SheerstoneAudioProcessor::learnStep() {
    const auto windowKind = static_cast<sheerstone::LearnKind>(choiceOf(raw.targetKind, 4));
    const auto tick = learn.tick(preparedRate, windowKind, [this](double drive) {
        // A DRIVE the user moved during a window goes back to the learn's.
        if (std::abs(drive - controlValues().drive) > sheerstone::LearnDrive::kDriveMoveDb) {
            setParameterGesture(Id::drive, static_cast<float>(drive));
            parameters.copyState();  // into the "Learn" transaction now, not at the next flush
        }
    });
    if (tick.stopTimer) stopTimer();
}

std::string SheerstoneAudioProcessor::learnCaption() const {
    return learn.caption(controlValues().drive, preparedRate,
                         static_cast<sheerstone::LearnKind>(choiceOf(raw.targetKind, 4)));
}

// The entry point every plug-in format wrapper calls to create an instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new SheerstoneAudioProcessor(); }
