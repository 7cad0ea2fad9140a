// The session's state tree as a host's saved project brings it back: the text through the guarded
// XML reader, its SESSION tree into a plug-in session's restore, then a save. The session's files
// live in a private home made at start-up, so whatever the paths in an input say, nothing outside
// it is written.
#include "ara/Session.h"
#include "core/text/GuardedXml.h"
#include "testing/PrivateHome.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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
    static auto* session = new rev::Session (false); // one for the run: its threads start once
    const auto xml = rev::parseOutsideXml (std::string_view (reinterpret_cast<const char*> (data), size));
    if (xml == nullptr)
        return 0;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (!tree.hasType ("SESSION"))
        tree = tree.getChildWithName ("SESSION");
    session->restoreState (tree);
    session->storeState();
    return 0;
}
