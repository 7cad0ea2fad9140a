#pragma once

#include "ara/RenderCore.h"
#include "rooms/StemMixer.h"

namespace rev
{
/** Reaches a render core's mixers (to wait for their rooms), their tails and its host readers. */
struct RenderCoreTestAccess
{
    static size_t mixerCount (const RenderCore& c) { return c.mixers.size(); }
    static StemMixer* mixer (const RenderCore& c, ara::PlaybackRegion* r)
    {
        const auto found = c.mixers.find (r);
        return found != c.mixers.end() ? found->second->mixer.get() : nullptr;
    }
    static double tailSeconds (const RenderCore& c, ara::PlaybackRegion* r) { return c.mixers.at (r)->tailSeconds.load(); }
    static juce::AudioFormatReader* reader (const RenderCore& c, ara::AudioSource* s)
    {
        const auto found = c.readers.find (s);
        return found != c.readers.end() ? found->second.get() : nullptr;
    }
    static std::int64_t tailSamples (const RenderCore& c) { return c.tailSamples; }
    /** True once every mixer holds its rooms. */
    static bool waitForRooms (const RenderCore& c, int timeoutMs)
    {
        for (const auto& entry : c.mixers)
            if (!entry.second->mixer->waitForRooms (timeoutMs))
                return false;
        return true;
    }
};
} // namespace rev
