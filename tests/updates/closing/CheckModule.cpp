// A plug-in module in miniature: the update checker in a shared object that a test program
// loads and unloads as a host does, with the JUCE runtime started and shut down inside it.
#include "updates/Checker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>

namespace {

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> runtime;
std::unique_ptr<juce::SharedResourcePointer<kalmor::updates::Checker>> editorsChecker;

}  // namespace

// An editor opens: the process's checker is configured and asked whether a check is due.
extern "C" __attribute__((visibility("default"))) void checkModuleOpenEditor(const char* serviceUrl) {
    runtime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    editorsChecker = std::make_unique<juce::SharedResourcePointer<kalmor::updates::Checker>>();
    (*editorsChecker)->configure("Shst", "1.0.5", juce::String::fromUTF8(serviceUrl));
    (*editorsChecker)->checkIfDue();
}

// The last editor closes and the host shuts the module's runtime down. Returns how long
// the checker took to go, in milliseconds.
extern "C" __attribute__((visibility("default"))) double checkModuleCloseEditor() {
    const auto start = std::chrono::steady_clock::now();
    editorsChecker.reset();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    runtime.reset();
    return took.count();
}

extern "C" __attribute__((visibility("default"))) int checkModuleRunningChecks() {
    return kalmor::updates::Checker::runningChecks();
}
