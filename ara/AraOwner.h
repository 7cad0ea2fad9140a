#pragma once

#include "platform/ara/AudioProcessorARAExtension.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace rev
{
class Scene;

/** How the ARA document controller and its renderers reach a processor instance, without
    knowing the processor. Message thread only. */
class AraOwner
{
public:
    virtual ~AraOwner() = default;

    virtual Scene* scene() = 0;

    /** The playback regions of the instance's editor renderer, or none. */
    virtual std::vector<ara::PlaybackRegion*> editorRegions() = 0;

    /** The audio sources of the host's current view selection that the editor renderer knows. */
    virtual std::vector<ara::AudioSource*> editorTracks() = 0;

    /** Sets the part's room and, through the host, its mix and original room. */
    virtual void applyRoom (int part, const juce::String& roomId, float mix) = 0;
};
} // namespace rev
