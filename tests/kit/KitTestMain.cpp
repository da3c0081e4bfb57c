// The kit's test programs run with the JUCE GUI runtime alive for the whole program, as in
// a host, so shared resources and the message thread behave as they do there.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
