// An ARA document archive as a host's saved project brings it back: the bytes into a document
// controller's restore (over a fake host's document with a source and a clip), then a store. The
// cache folder lies in a private home made at start-up; a restore only reads the paths it names.
#include "ara/CorvaneFactory.h"
#include "platform/ara/testing/FakeAraHost.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::string& privateHome()
{
    static std::string root;
    return root;
}

void removePrivateHome()
{
    std::error_code ignored;
    std::filesystem::remove_all (privateHome(), ignored);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    char pattern[] = "/tmp/corvane-fuzz-araarchive-XXXXXX";
    if (const char* home = mkdtemp (pattern))
    {
        const std::string root (home);
        privateHome() = root;
        std::atexit (removePrivateHome);
        setenv ("HOME", root.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    }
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
