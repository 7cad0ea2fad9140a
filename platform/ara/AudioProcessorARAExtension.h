#pragma once

#include "platform/ara/AraRenderers.h"

namespace rev::ara
{
class PlaybackRegion;
class AudioSource;

/** The processor's side of an ARA binding. A host (or a test's fake host) binds an instance at
    most once, after construction and before its first block; an instance that is never bound
    works as an insert effect. The renderers and the view belong to the host's document, not to
    the instance. Message thread only. */
class AudioProcessorARAExtension
{
public:
    AudioProcessorARAExtension() = default;
    virtual ~AudioProcessorARAExtension() = default;

    AudioProcessorARAExtension (const AudioProcessorARAExtension&) = delete;
    AudioProcessorARAExtension& operator= (const AudioProcessorARAExtension&) = delete;

    bool isBoundToARA() const noexcept { return bound; }
    PlaybackRenderer* getPlaybackRenderer() const noexcept { return playbackRenderer; }
    EditorRenderer* getEditorRenderer() const noexcept { return editorRenderer; }
    EditorView* getEditorView() const noexcept { return editorView; }

    /** Stores the three roles (any may be null) and calls didBindToARA; a second call does nothing
        and returns false. */
    bool bindToARA (PlaybackRenderer* playback, EditorRenderer* editor, EditorView* view);

protected:
    virtual void didBindToARA() {}

private:
    PlaybackRenderer* playbackRenderer = nullptr;
    EditorRenderer* editorRenderer = nullptr;
    EditorView* editorView = nullptr;
    bool bound = false;
};
} // namespace rev::ara
