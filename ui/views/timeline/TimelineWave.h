#pragma once

#include "ui/shell/model/Model.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace rev::ui
{
/** The timeline's waveform image and the full-length envelope it keeps for zoomed renders: the one
    place where the timeline builds waveform envelopes and turns them into outlines. Message thread
    only. */
class TimelineWave
{
public:
    /** What one render shows. */
    struct Request
    {
        const StemSource* result = nullptr;
        juce::Rectangle<int> box; // the waveform box in content units
        float scale = 1.0f;       // device pixels per content unit, at least 1
        Model::Range shown;       // the shown time range
        double duration = 0.0;    // seconds
        bool zoomed = false;
        bool comparing = false;
        bool busy = false; // reading or processing: an unprocessed wave is drawn dimmer
    };

    TimelineWave();
    ~TimelineWave();

    juce::Image image;
    /** The full-length envelope is rebuilt before the next zoomed render. */
    bool envelopeStale = true;

    /** Renders the image afresh for the request, or releases it when there is nothing to show. */
    void render (const Request& request, Model& model);
    void release();

private:
    struct Cache;
    std::unique_ptr<Cache> cache;
};
} // namespace rev::ui
