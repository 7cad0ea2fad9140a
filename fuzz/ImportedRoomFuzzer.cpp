// An imported room as the room library reads it (impulse-response files come from anywhere): the
// factory refuses the file, or its first frames are read no further than the file holds, with
// non-finite samples as 0, and measured into an entry whose measures are all finite. The library's
// settings live in a private home made at start-up.
#include "core/settings/SettingsFile.h"
#include "fuzz/FuzzInputFile.h"
#include "rooms/library/RoomLibrary.h"
#include "testing/PrivateHome.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // HOME and the XDG folders in a private folder for the whole run, gone at exit: whatever
    // paths an input names, nothing outside it is written.
    static const rev::testing::PrivateHome home;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // WAV and AIFF hold their frames uncompressed, so an input of a few kilobytes stays a short room.
    if (size < 12 || (std::memcmp (data, "RIFF", 4) != 0 && std::memcmp (data, "RF64", 4) != 0 && std::memcmp (data, "FORM", 4) != 0))
        return 0;
    static auto* library = []
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        auto* settings = new rev::SettingsFile (home.getChildFile ("Corvane.settings"));
        return new rev::RoomLibrary (*settings, home.getChildFile ("Rooms"));
    }();
    const auto& path = rev::fuzz::FuzzInputFile::hold (data, size);
    const auto entry = library->analyseImportedFile (juce::File (juce::String (path)));
    if (entry == nullptr)
        return 0;
    for (float measure : { entry->length, entry->rt60, entry->predelayMs, entry->brightness, entry->spread })
        if (!std::isfinite (measure))
            std::abort();
    return 0;
}
