/*
 * Chooses between ARA renderers and a track insert by the first rule that answers: the environment
 * override, then the AAX wrapper, then the host's description. The one-argument form only looks up
 * that description and passes it on, so the order is kept in one place.
 */
#include "ara/HostShape.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace rev
{
bool isRendererHost (const juce::String& hostDescription)
{
    // These are whole, case-sensitive matches: "Studio One 6" is not found here.
    static const juce::StringArray exact{ "Fender Studio Pro", "Magix Samplitude", "Magix Sequoia", "Studio One" };
    if (exact.contains (hostDescription, false))
        return true;
    // Every version JUCE names ("Steinberg Cubase 5 Bridged", "Steinberg Nuendo 4", ...) and the
    // generic one.
    for (const juce::String family : { "Steinberg Cubase", "Steinberg Nuendo" })
        if (hostDescription == family || hostDescription.startsWith (family + " "))
            return true;
    return false;
}

bool useAraRenderers (int wrapperType, const juce::String& hostDescription)
{
    const auto shape = juce::SystemStats::getEnvironmentVariable ("CORVANE_ARA_HOST_SHAPE", {});
    if (shape == "renderers")
        return true;
    if (shape == "insert")
        return false;
    if (wrapperType == static_cast<int> (juce::AudioProcessor::wrapperType_AAX))
        return true;
    return isRendererHost (hostDescription);
}

bool useAraRenderers (int wrapperType)
{
    return useAraRenderers (wrapperType, juce::PluginHostType().getHostDescription());
}
} // namespace rev
