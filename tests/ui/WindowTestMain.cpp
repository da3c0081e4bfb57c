// Test programs that open windows: the JUCE GUI runtime lives for the whole program, as in a
// host. JUCE installs its lenient X error handlers only for an application; without them a
// bare virtual display (no window manager) refuses a window property JUCE sends and Xlib's
// default handler ends the program. Declaring an application factory (that makes none) gets
// the handlers a host's process has.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The shared settings file lives under HOME: tests get a home of their own.
    std::string home = "/tmp/sheerstone-window-test-XXXXXX";
    if (mkdtemp(home.data()) != nullptr) setenv("HOME", home.c_str(), 1);
    // Editors ask the update service; tests never do unless one says so.
    setenv("KALMOR_NO_UPDATE_CHECK", "1", 1);
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
