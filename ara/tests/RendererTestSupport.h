#pragma once

#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneFactory.h"
#include "ara/CorvaneRenderers.h"
#include "core/logging/Logger.h"
#include "platform/ara/testing/FakeAraHost.h"
#include "rooms/tests/MixerTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace rev
{
/** Reaches the controller's renderer set and its timer. */
struct RendererSetTestAccess
{
    static const std::vector<CorvanePlaybackRenderer*>& renderers (const CorvaneDocumentController& c) { return c.renderers; }
    static const std::vector<CorvaneEditorRenderer*>& editorRenderers (const CorvaneDocumentController& c) { return c.editorRenderers; }
    static size_t watchedStats (CorvaneDocumentController& c)
    {
        const juce::ScopedLock sl (c.statsLock);
        return c.watchedStats.size();
    }
    static void tick (CorvaneDocumentController& c) { c.timerCallback(); }
    static bool isTimerRunning (const CorvaneDocumentController& c) { return c.isTimerRunning(); }
    static double sharedTail (const CorvaneDocumentController& c) { return c.sharedTailSeconds.load(); }
};
} // namespace rev

namespace rev::testing
{
/** No room choices: mixers take their rooms from the mixer world's library. */
class NoRoomChoices : public RoomChoiceLibrary
{
public:
    bool isPackOpen() override { return false; }
    std::optional<float> roomRt60 (const juce::String&) override { return std::nullopt; }
    std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String&, double&) override { return {}; }

    static NoRoomChoices& get()
    {
        static NoRoomChoices none;
        return none;
    }
};

inline ara::Factory rendererTestFactory()
{
    auto factory = *createARAFactory();
    factory.createDocumentControllerSpecialisation = [] (ara::HostNotifications* host) -> ara::DocumentControllerSpecialisation*
    { return new CorvaneDocumentController (host, &NoRoomChoices::get()); };
    return factory;
}

inline juce::AudioBuffer<float> worldOriginal()
{
    const auto& result = *MixerWorld::get().source;
    juce::AudioBuffer<float> audio (2, static_cast<int> (result.lengthInSamples()));
    result.readOriginal (0, audio.getNumSamples(), audio.getWritePointer (0), audio.getWritePointer (1));
    return audio;
}

/** A processor instance for the insert shape: its own scene (which a test may destroy) and the
    sources it lists. */
struct FakeProcessor : AraOwner
{
    FakeProcessor() { setDefaultRooms (*ownScene, 60.0f); }

    Scene* scene() override { return ownScene.get(); }
    std::vector<ara::PlaybackRegion*> editorRegions() override { return {}; }
    std::vector<ara::AudioSource*> editorTracks() override { return tracks; }
    void applyRoom (int, const juce::String&, float) override {}

    std::unique_ptr<Scene> ownScene = std::make_unique<Scene>();
    std::vector<ara::AudioSource*> tracks;
};

/** The lines logged while it lives that carry the event code ("D 0x030B ..."), timestamps cut. */
class LogLines
{
public:
    explicit LogLines (LogCode wanted)
        : code (wanted)
    {
        {
            const std::lock_guard<std::mutex> sl (lock());
            lines().clear();
        }
        logSinkHook = &capture;
    }
    ~LogLines() { logSinkHook = nullptr; }

    std::vector<juce::String> get() const
    {
        const std::lock_guard<std::mutex> sl (lock());
        std::vector<juce::String> found;
        for (const auto& line : lines())
            if (parseEventCode (line) == code)
                found.push_back (line);
        return found;
    }

private:
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<juce::String>& lines()
    {
        static std::vector<juce::String> all;
        return all;
    }
    static void capture (const juce::String& line)
    {
        const std::lock_guard<std::mutex> sl (lock());
        lines().push_back (line.fromFirstOccurrenceOf ("D 0x", true, false).trimEnd());
    }

    LogCode code;
};

/** A fake host whose one source carries the mixer world's six-part recording (not yet published
    as its result), one track and one clip of the source. Sample access stays off unless asked
    for, so that no host read of the controller's starts while a test runs the message loop. */
struct RendererFixture
{
    explicit RendererFixture (bool sampleAccess = false, ara::Factory hostFactory = rendererTestFactory())
        : world (MixerWorld::get())
        , factory (std::move (hostFactory))
        , host (factory)
    {
        track = host.addRegionSequence (juce::String ("Track"), 0);
        source = dynamic_cast<CorvaneAudioSource*> (host.addAudioSource ("src", original, mixerRate, sampleAccess));
        clip = host.addAudioModification (source, "clip");
        setDefaultRooms (controller().trackScene (track)->scene, 60.0f);
    }

    CorvaneDocumentController& controller() { return host.controllerAs<CorvaneDocumentController>(); }

    /** A processed result over the whole source. */
    void publishResult()
    {
        source->publishResult (world.source);
        auto mask = std::make_shared<ScopeMask>();
        mask->normalise ({ { 0.0, sourceSeconds } });
        source->publishMask (mask);
    }

    ara::PlaybackRegion* addRegion (double modStart, double duration, double start, ara::RegionSequence* sequence = nullptr)
    {
        return host.addPlaybackRegion (clip, sequence != nullptr ? sequence : track, modStart, duration, start);
    }

    CorvanePlaybackRenderer& playbackRenderer() { return dynamic_cast<CorvanePlaybackRenderer&> (*host.createPlaybackRenderer()); }
    CorvaneEditorRenderer& editorRenderer() { return dynamic_cast<CorvaneEditorRenderer&> (*host.createEditorRenderer()); }

    MixerWorld& world;
    ara::Factory factory;
    juce::AudioBuffer<float> original = worldOriginal();
    ara::testing::FakeAraHost host;
    ara::RegionSequence* track = nullptr;
    CorvaneAudioSource* source = nullptr;
    ara::AudioModification* clip = nullptr;
};

inline ara::PlayHeadPosition playingAt (std::int64_t sample, bool playing = true, bool hasTime = true)
{
    ara::PlayHeadPosition position;
    position.timeInSamples = sample;
    position.timeInSeconds = static_cast<double> (sample) / mixerRate;
    position.isPlaying = playing;
    position.hasTime = hasTime;
    return position;
}

/** A block of the given length filled with a constant. */
inline juce::AudioBuffer<float> constantBlock (int length, float value, int channels = 2)
{
    juce::AudioBuffer<float> block (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), value, length);
    return block;
}

inline float blockPeak (const juce::AudioBuffer<float>& block)
{
    float worst = 0.0f;
    for (int c = 0; c < block.getNumChannels(); ++c)
        worst = std::max (worst, block.getMagnitude (c, 0, block.getNumSamples()));
    return worst;
}

inline bool isConstant (const juce::AudioBuffer<float>& block, float value)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (block.getSample (c, i) != value)
                return false;
    return true;
}

/** Runs the message loop until the messages posted so far were delivered. */
inline void deliverPostedMessages()
{
    std::atomic<bool> reached{ false };
    juce::MessageManager::callAsync ([&reached]
                                     { reached = true; });
    EXPECT_TRUE (pumpUntil ([&reached]
                            { return reached.load(); },
                            5000));
}
} // namespace rev::testing
