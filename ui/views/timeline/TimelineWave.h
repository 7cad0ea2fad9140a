#pragma once

#include "ui/shell/model/Model.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace rev::ui
{
/** The timeline's waveform image and the full-length envelope it keeps for zoomed renders: the one
    place where the timeline builds waveform envelopes and turns them into outlines.

    Over the whole length the image is the waveform box's columns; where the song has fewer
    envelope values than columns, or zoomed, the columns interpolate the cached full-length
    envelope. Zoomed, it is a page wider than
    the box on a column grid fixed in time (column k is [k, k + 1) times the seconds per column), so
    a window that moves at the same zoom shifts the page and renders only the columns it lacks,
    which keeps the tick cheap while the view follows a playing playhead. Message thread only. */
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
    /** Shows the request's window: at the zoom of the page already rendered the page keeps its
        image and renders only the columns the window newly shows; otherwise as render. */
    void scrollTo (const Request& request, Model& model);
    void release();

    /** Where the image is drawn for the shown range, in content units: the waveform box itself, or
        for a zoomed page its whole span, to be drawn clipped to the box. */
    juce::Rectangle<float> placement (juce::Rectangle<float> box, Model::Range shown) const;

private:
    struct Cache;
    std::unique_ptr<Cache> cache;

    void renderPage (const Request& request);
    void renderColumns (juce::int64 from, juce::int64 to);
};
} // namespace rev::ui
