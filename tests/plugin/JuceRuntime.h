#pragma once
// The JUCE runtime (message manager, timers) for a test program, started before the
// first test and shut down after the last, inside main: a namespace-scope initialiser
// would be torn down after JUCE's own static lists at exit.
#include <gtest/gtest.h>

#include <memory>

#include <juce_events/juce_events.h>

namespace sheerstone::test {

class JuceRuntime : public ::testing::Environment {
public:
    void SetUp() override { runtime = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { runtime.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> runtime;
};

inline ::testing::Environment* const kJuceRuntime = ::testing::AddGlobalTestEnvironment(new JuceRuntime);

}  // namespace sheerstone::test
