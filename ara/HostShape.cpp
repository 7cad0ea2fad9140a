#include "ara/HostShape.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace rev
{
bool useAraRenderers (int wrapperType)
{
    const auto shape = juce::SystemStats::getEnvironmentVariable ("CORVANE_ARA_HOST_SHAPE", {});
    if (shape == "renderers")
        return true;
    if (shape == "insert")
        return false;
    return wrapperType == static_cast<int> (juce::AudioProcessor::wrapperType_AAX);
}
} // namespace rev
