#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace rev::ara
{
class PlaybackRegion;
class RegionSequence;

/** Where the host's play head is for one block: its time in samples and seconds (when the host
    gives one) and whether the transport runs. */
struct PlayHeadPosition
{
    std::int64_t timeInSamples = 0;
    double timeInSeconds = 0.0;
    bool isPlaying = false;
    bool hasTime = true;
};

/** The regions a renderer was given by the host. The host adds and removes them on the message
    thread, announcing each change with a will/did pair so that a renderer can keep its audio
    thread away while it happens; processBlock runs on the audio thread (or an offline thread). */
class RendererRegions
{
public:
    virtual ~RendererRegions() = default;

    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }

    void addPlaybackRegion (PlaybackRegion* region);
    void removePlaybackRegion (PlaybackRegion* region);

protected:
    virtual void willAddPlaybackRegion (PlaybackRegion*) {}
    virtual void didAddPlaybackRegion (PlaybackRegion*) {}
    virtual void willRemovePlaybackRegion (PlaybackRegion*) {}
    virtual void didRemovePlaybackRegion (PlaybackRegion*) {}

private:
    std::vector<PlaybackRegion*> regions;
};

/** Renders its regions' audio in place of the host's (the host plays the renderer's output on
    the regions' track). Host calls: prepareToPlay/releaseResources and the region changes on the
    message thread; processBlock on the audio thread, or on the host's thread when rendering
    offline. */
class PlaybackRenderer : public RendererRegions
{
public:
    virtual void prepareToPlay (double /*sampleRate*/, int /*maximumBlockSize*/, int /*channels*/, bool /*alwaysNonRealtime*/) {}
    virtual void releaseResources() {}

    /** Writes the block; false when it could not (the buffer is then silent). */
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, bool /*isNonRealtime*/, const PlayHeadPosition&) noexcept
    {
        buffer.clear();
        return true;
    }
};

/** Previews its regions (for editing) over the audio that passes the insert; also told which
    region sequences the host's editor shows. Host calls as for PlaybackRenderer. */
class EditorRenderer : public RendererRegions
{
public:
    const std::vector<RegionSequence*>& getRegionSequences() const noexcept { return sequences; }
    void addRegionSequence (RegionSequence* sequence);
    void removeRegionSequence (RegionSequence* sequence);

    virtual void prepareToPlay (double /*sampleRate*/, int /*maximumBlockSize*/, int /*channels*/, bool /*alwaysNonRealtime*/) {}
    virtual void releaseResources() {}

    /** Adds to (or leaves) the buffer; false when it could not. */
    virtual bool processBlock (juce::AudioBuffer<float>&, bool /*isNonRealtime*/, const PlayHeadPosition&) noexcept { return true; }

protected:
    virtual void willAddRegionSequence (RegionSequence*) {}
    virtual void didAddRegionSequence (RegionSequence*) {}
    virtual void willRemoveRegionSequence (RegionSequence*) {}
    virtual void didRemoveRegionSequence (RegionSequence*) {}

private:
    std::vector<RegionSequence*> sequences;
};

class DocumentControllerSpecialisation;

/** What the host's editor shows as selected: playback regions and region sequences, in the
    host's order. */
struct ViewSelection
{
    std::vector<PlaybackRegion*> playbackRegions;
    std::vector<RegionSequence*> regionSequences;
};

/** The host's editor view of one document: its current selection, which the host replaces and
    announces to the view's listeners. The host keeps the selection free of objects it destroys.
    Message thread. */
class EditorView
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onNewSelection (const ViewSelection&) {}
    };

    explicit EditorView (DocumentControllerSpecialisation& controller) noexcept
        : documentController (controller)
    {
    }
    virtual ~EditorView() = default;

    DocumentControllerSpecialisation& getDocumentController() const noexcept { return documentController; }
    const ViewSelection& getViewSelection() const noexcept { return selection; }

    /** Host call: the selection becomes this one and every listener hears of it. */
    void notifySelection (const ViewSelection& next);
    /** Host calls: the object leaves the selection (before the host destroys it), unannounced. */
    void forgetRegion (const PlaybackRegion* region);
    void forgetSequence (const RegionSequence* sequence);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    DocumentControllerSpecialisation& documentController;
    ViewSelection selection;
    juce::ListenerList<Listener> listeners;
};
} // namespace rev::ara
