// An ARA document archive as a host's saved project brings it back: the bytes into a document
// controller's restore (over a fake host's document with a source and a clip), then a store. The
// cache folder lies in a private home made at start-up; a restore only reads the paths it names.
#include "ara/CorvaneFactory.h"
#include "platform/ara/testing/FakeAraHost.h"
#include "testing/PrivateHome.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // HOME and the XDG folders in a private folder for the whole run, gone at exit: whatever
    // paths an input names, nothing outside it is written.
    static const rev::testing::PrivateHome home;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MessageManager::getInstance();
    static auto* host = []
    {
        auto* made = new rev::ara::testing::FakeAraHost (*rev::createARAFactory());
        auto* track = made->addRegionSequence (juce::String ("Track"), 0);
        auto* source = made->addAudioSource ("srcA", juce::AudioBuffer<float> (2, 64), 48000.0, false);
        auto* clip = made->addAudioModification (source, "clipA");
        made->addPlaybackRegion (clip, track, 0.0, 0.001, 0.0);
        return made;
    }();
    host->restore (juce::MemoryBlock (data, size));
    host->store();
    return 0;
}
