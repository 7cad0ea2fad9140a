#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Runs GoogleTest on the message thread of a JUCE session, as the plug-in's code expects.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
