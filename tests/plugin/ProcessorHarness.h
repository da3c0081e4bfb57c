#pragma once
// A prepared processor and user edits made the way the editor makes them, shared by
// the tests that drive presets, listen modes and saved state through the processor.

#include <memory>

#include "plugin/PluginProcessor.h"

namespace sheerstone::test {

constexpr double kProcessorRate = 48000.0;
constexpr int kProcessorBlock = 480;

using Processor = SheerstoneAudioProcessor;

inline std::unique_ptr<Processor> preparedProcessor() {
    auto p = std::make_unique<Processor>();
    p->setRateAndBufferSizeDetails(kProcessorRate, kProcessorBlock);
    p->prepareToPlay(kProcessorRate, kProcessorBlock);
    return p;
}

inline float valueOf(Processor& p, const char* id) { return p.state().getRawParameterValue(id)->load(); }

// A user edit as the editor makes it: its own undo transaction.
inline void edit(Processor& p, const char* id, float value) {
    p.undo().beginNewTransaction(id);
    auto* param = p.state().getParameter(id);
    param->beginChangeGesture();
    param->setValueNotifyingHost(param->convertTo0to1(value));
    param->endChangeGesture();
    p.state().copyState();  // the value-tree state's own timer would do this a moment later
}

}  // namespace sheerstone::test
