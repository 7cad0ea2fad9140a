#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace rev
{
class Scene;
class ScopeMask;
class StemSource;

/** The renderer that plays the six processed parts of a scene through their rooms, EQs,
    transient shapers and mix levels.

    So far it renders no parts: with the block's original recording as input it plays that
    recording at the output level, otherwise silence, and it has no rooms to ring out.
    Threads: construction, prepare and reset on the message thread while the audio thread does
    not use it; process and renderTails on the audio thread, without allocation. */
class StemMixer
{
public:
    /** Entry k of a tap table receives one part's signal; see process. */
    static constexpr int tapCount = 24;
    using Taps = std::array<juce::AudioBuffer<float>*, tapCount>;

    struct LiveInput
    {
        int part = 0;
        juce::AudioBuffer<float>* original = nullptr;
        juce::AudioBuffer<float>* dry = nullptr;
        juce::AudioBuffer<float>* room = nullptr;
    };

    /** One block's request; every field that a caller doesn't set stays zero or empty. */
    struct RenderContext
    {
        StemSource* source = nullptr;
        double position = 0.0;
        double speed = 0.0;
        const ScopeMask* scopeMask = nullptr;
        bool compare = false;
        float trimDb = 0.0f;
        const juce::AudioBuffer<float>* input = nullptr;
        float outputDb = 0.0f;
        const LiveInput* live = nullptr;
    };

    explicit StemMixer (Scene& sceneToRender);
    ~StemMixer();

    StemMixer (const StemMixer&) = delete;
    StemMixer& operator= (const StemMixer&) = delete;

    void prepare (double sampleRate, int maxBlock);
    void reset();

    /** Replaces `count` samples of the output's first two channels from `start`. */
    void process (const RenderContext& context, juce::AudioBuffer<float>& output, int start, int count, const Taps* taps) noexcept;

    void renderTails (juce::AudioBuffer<float>& buffer, int start, int count, bool compare, float outputDb) noexcept;

    bool waitForRooms (int timeoutMs);

    double longestTailSeconds() const noexcept { return longestTail.load (std::memory_order_relaxed); }

private:
    Scene& scene;
    double rate = 44100.0;
    int blockSize = 512;
    std::atomic<double> longestTail{ 0.0 };
};
} // namespace rev
