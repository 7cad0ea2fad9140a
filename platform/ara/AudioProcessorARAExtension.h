#pragma once

#include "platform/ara/AraRenderers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace rev::ara
{
class PlaybackRegion;
class AudioSource;

/** The processor's side of an ARA binding. A host (or a test's fake host) binds an instance at
    most once, after construction and before its first block; an instance that is never bound
    works as an insert effect. The renderers and the view belong to the host's document, not to
    the instance, and the host keeps them alive at least as long as the instance they were bound
    to (as an ARA host keeps a plug-in instance's roles).

    Threads: bindToARA on the message thread; prepareToPlayForARA and releaseResourcesForARA on
    the host's preparation thread while it does not render; processBlockForARA on the audio
    thread (or the host's offline thread), where it only forwards the block. */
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

    /** The playback renderer renders the block, then the editor renderer works on it, each when
        the instance has one. False, with the block untouched, when the instance is not bound or
        its renderers are not prepared (between releaseResourcesForARA and the next preparation);
        false too when a renderer reports that it could not render. The caller then plays
        something of its own. */
    bool processBlockForARA (juce::AudioBuffer<float>& buffer, bool isNonRealtime, const PlayHeadPosition& position) noexcept;

    /** The same with the host's play head read into a position (none: stopped, no time). */
    bool processBlockForARA (juce::AudioBuffer<float>& buffer, bool isNonRealtime, juce::AudioPlayHead* playHead) noexcept;

    /** The playback renderer, then the editor renderer, each when present (nothing before the
        binding). */
    void prepareToPlayForARA (double sampleRate, int maximumBlockSize, int channels, bool alwaysNonRealtime);
    void releaseResourcesForARA();

    /** What a host's play head says for one block (none: stopped, no time). */
    static PlayHeadPosition positionOf (juce::AudioPlayHead* playHead) noexcept;
    static PlayHeadPosition positionOf (const juce::Optional<juce::AudioPlayHead::PositionInfo>& info) noexcept;

protected:
    virtual void didBindToARA() {}

private:
    PlaybackRenderer* playbackRenderer = nullptr;
    EditorRenderer* editorRenderer = nullptr;
    EditorView* editorView = nullptr;
    bool bound = false;
    // Written by the preparation and the release, read by the block (never at the same time).
    std::atomic<bool> prepared{ false };
};
} // namespace rev::ara
