/*
 * Copies what the processor publishes into the face's model and turns the face's actions into
 * processor calls. Each fill reads the processor's getters and atomics afresh, so the model is a
 * snapshot; the preset list is copied from the factory table only while the model's list is empty.
 * Actions mostly forward to the processor; preset stepping wraps around, and undo and redo restore
 * the listen value if the step changed it.
 */
#include "plugin/FaceBinding.h"

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ScopeFeedReader.h"

#include <algorithm>
#include <cmath>

namespace sheerstone {

namespace {

// Any status value not listed shows as off.
ui::FaceModel::Codec codecState(int status) {
    switch (status) {
        case CodecListen::kStarting: return ui::FaceModel::Codec::starting;
        case CodecListen::kRunning: return ui::FaceModel::Codec::running;
        case CodecListen::kLate: return ui::FaceModel::Codec::late;
        case CodecListen::kUnavailable: return ui::FaceModel::Codec::unavailable;
        default: return ui::FaceModel::Codec::off;
    }
}

// A missing parameter or a non-finite value reads as 0; anything else rounds and clamps to 0..3,
// so 2.6 gives 3 and -1 gives 0.
int listenParameter(::SheerstoneAudioProcessor& processor) {
    const auto* value = processor.state().getRawParameterValue(param::idOf(param::Id::listen));
    const float v = value != nullptr ? value->load() : 0.0f;
    return std::isfinite(v) ? std::clamp(static_cast<int>(std::lround(v)), 0, 3) : 0;
}

}  // namespace

void FaceBinding::fill(ui::FaceModel& model) const {
    // A model that already holds presets keeps them, so the list is built once.
    if (model.presets.empty())
        for (const auto& p : presets::kFactory) model.presets.push_back({p.name, p.tag, p.target});
    model.learnState = processor.learnState();
    model.learnCaption = juce::String(processor.learnCaption());
    model.presetIndex = processor.presetIndex();
    model.presetModified = processor.presetModified();
    model.abSlot = processor.currentSlot();

    model.listenInForce = static_cast<int>(processor.listenInForce());
    model.unityGainDb = processor.unityGainDb();
    const auto& codec = processor.codecListen();
    model.codec = codecState(codec.status.load());
    model.codecBitRate = codec.bitRate.load();
    model.codecDelayMs = codec.delayMs.load();

    const double rate = processor.getSampleRate();
    // Samples over rate, in ms: 480 samples at 48 kHz give 10 ms; with no sample rate yet it reads
    // 0.
    model.latencyMs = rate > 0.0 ? processor.getLatencySamples() / rate * 1000.0 : 0.0;

    auto& feed = processor.meterFeed();
    model.hostBypassed = feed.hostBypassedShown.load();
    model.integratedLufs = feed.integratedLufs.load(std::memory_order_relaxed);
    model.shortTermLufs = feed.shortTermLufs.load(std::memory_order_relaxed);
    model.momentaryLufs = feed.momentaryLufs.load(std::memory_order_relaxed);
    model.loudnessRangeLu = feed.loudnessRangeLu.load(std::memory_order_relaxed);
    model.trueMaxDb = feed.trueMaxDb.load(std::memory_order_relaxed);
    model.effectiveCeilingDb = feed.effectiveCeilingDb.load();
    model.codecMarginNowDb = feed.codecMarginNowDb.load();
    model.targetLine = ScopeWatchedValues::targetLineOf(processor);

    model.canUndo = processor.undo().canUndo();
    model.canRedo = processor.undo().canRedo();
}

void FaceBinding::setListen(int mode) {
    processor.setListen(static_cast<::SheerstoneAudioProcessor::Listen>(std::clamp(mode, 0, 3)));
}

void FaceBinding::loadPreset(int index) { processor.loadPreset(index); }

void FaceBinding::stepPreset(int step) {
    const int count = presets::kCount;
    // The second modulo keeps negative steps in range: from index 0 a step of -1 gives ((-1 % 15)
    // + 15) % 15 = 14, the last preset, and from 14 a step of +1 gives 0.
    processor.loadPreset(((processor.presetIndex() + step) % count + count) % count);
}

void FaceBinding::selectSlot(int slot) { processor.selectAB(slot); }

void FaceBinding::copyToOtherSlot() { processor.copyToOtherSlot(); }

void FaceBinding::toggleLearn() { processor.toggleLearn(); }

void FaceBinding::resetMeter() { processor.requestMeterReset(); }

void FaceBinding::undoKeepingListen(bool redo) {
    // The listen value is read before the undo step and written back when the step changed it, so
    // undo and redo never move listening.
    const int before = listenParameter(processor);
    if (redo)
        processor.undo().redo();
    else
        processor.undo().undo();
    if (listenParameter(processor) != before) setListen(before);
}

}  // namespace sheerstone
