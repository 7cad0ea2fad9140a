/*
 * Connects a processor to the renderers and view a host binds to it, and forwards preparation,
 * blocks and release to whichever renderers are present. Binding comes first, then preparation;
 * until both have happened a block is refused and the caller has to produce the sound. The
 * prepared flag carries that state from the preparing thread to the rendering one.
 */
#include "platform/ara/AudioProcessorARAExtension.h"

namespace rev::ara
{
bool AudioProcessorARAExtension::bindToARA (PlaybackRenderer* playback, EditorRenderer* editor, EditorView* view)
{
    if (bound)
        return false;
    playbackRenderer = playback;
    editorRenderer = editor;
    editorView = view;
    bound = true;
    // Called after the roles and the flag are set, so an override can already use the getters.
    didBindToARA();
    return true;
}

bool AudioProcessorARAExtension::processBlockForARA (juce::AudioBuffer<float>& buffer, bool isNonRealtime,
                                                     const PlayHeadPosition& position) noexcept
{
    // The acquire pairs with the release store in prepareToPlayForARA: a block that sees true also
    // sees what the renderers set up there.
    if (!bound || !prepared.load (std::memory_order_acquire))
        return false;
    bool rendered = true;
    if (playbackRenderer != nullptr)
        rendered = playbackRenderer->processBlock (buffer, isNonRealtime, position);
    // The editor's call stands left of the && so that it runs even when playback failed. With
    // playback false and editor true the result is still false.
    if (editorRenderer != nullptr)
        rendered = editorRenderer->processBlock (buffer, isNonRealtime, position) && rendered;
    return rendered;
}

bool AudioProcessorARAExtension::processBlockForARA (juce::AudioBuffer<float>& buffer, bool isNonRealtime,
                                                     juce::AudioPlayHead* playHead) noexcept
{
    return processBlockForARA (buffer, isNonRealtime, positionOf (playHead));
}

PlayHeadPosition AudioProcessorARAExtension::positionOf (juce::AudioPlayHead* playHead) noexcept
{
    if (playHead == nullptr)
        return positionOf (juce::Optional<juce::AudioPlayHead::PositionInfo>{});
    return positionOf (playHead->getPosition());
}

PlayHeadPosition AudioProcessorARAExtension::positionOf (const juce::Optional<juce::AudioPlayHead::PositionInfo>& info) noexcept
{
    PlayHeadPosition position;
    // The struct's default is true, so this must be cleared before the early return for a missing
    // position.
    position.hasTime = false;
    if (!info.hasValue())
        return position;
    position.isPlaying = info->getIsPlaying();
    const auto samples = info->getTimeInSamples();
    const auto seconds = info->getTimeInSeconds();
    // Only the sample time decides this: a host giving 2.5 seconds but no samples yields hasTime
    // false with timeInSeconds 2.5.
    position.hasTime = samples.hasValue();
    position.timeInSamples = samples.orFallback (0);
    position.timeInSeconds = seconds.orFallback (0.0);
    return position;
}

void AudioProcessorARAExtension::prepareToPlayForARA (double sampleRate, int maximumBlockSize, int channels, bool alwaysNonRealtime)
{
    if (!bound)
        return;
    if (playbackRenderer != nullptr)
        playbackRenderer->prepareToPlay (sampleRate, maximumBlockSize, channels, alwaysNonRealtime);
    if (editorRenderer != nullptr)
        editorRenderer->prepareToPlay (sampleRate, maximumBlockSize, channels, alwaysNonRealtime);
    // Set last, once both renderers are ready. A preparation before binding returns early and
    // leaves it false, so another is needed after binding.
    prepared.store (true, std::memory_order_release);
}

void AudioProcessorARAExtension::releaseResourcesForARA()
{
    if (!bound)
        return;
    // Cleared before the renderers let go of anything, so later blocks are refused. It does not
    // wait for a block already running; the host must not render meanwhile.
    prepared.store (false, std::memory_order_release);
    if (playbackRenderer != nullptr)
        playbackRenderer->releaseResources();
    if (editorRenderer != nullptr)
        editorRenderer->releaseResources();
}
} // namespace rev::ara
