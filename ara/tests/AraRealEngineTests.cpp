/*
 * Runs one selection of a two-second song through the engine and checks first what the source then
 * holds, and second what a renderer plays from it. The fixture builds the host's document with two
 * clips of the same song, and both tests begin with processSelection, which waits until the source
 * has stopped working. The playback test compares its output with hostOriginal, a plain sum of the
 * clips without processing, so a difference shows where processed audio is heard.
 */
#include "ara/tests/CorvaneAudioSourceTestAccess.h"
#include "ara/tests/RenderCoreTestAccess.h"
#include "ara/tests/RendererTestSupport.h"
#include "ara/tests/SessionTestSupport.h"
#include "core/scene/ScopeMask.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <cmath>

// A selection of a host source processed by the real engine on tiny pass-through models, then
// played through its rooms by a fake host.
namespace rev::testing
{
namespace
{
using State = CorvaneAudioSource::State;

constexpr double songRate = 44100.0;
constexpr int songLength = 88200; // two seconds
// Seconds in the song: samples 35280 to 61740 at 44.1 kHz, with unprocessed audio left on both
// sides.
const juce::Range<double> selection{ 0.8, 1.4 };

/** Two seconds of two tones, a little apart on the two channels. */
juce::AudioBuffer<float> song()
{
    juce::AudioBuffer<float> audio (2, songLength);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < songLength; ++i)
        {
            const double t = static_cast<double> (i) / songRate;
            const double twoPi = 2.0 * juce::MathConstants<double>::pi;
            // The lower tone is 440 Hz on the first channel and 443 Hz on the second, so the
            // channels are not alike; the sum stays within 0.45 and cannot clip.
            audio.setSample (c, i, static_cast<float> (0.25 * std::sin (twoPi * (440.0 + 3.0 * c) * t) + 0.2 * std::sin (twoPi * 1250.0 * t)));
        }
    return audio;
}

// b must have at least the channels and samples of a. A NaN does not show in the result, since
// std::max keeps worst when the comparison is false, so allFinite has to look for it separately.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

bool allFinite (const juce::AudioBuffer<float>& block)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (!std::isfinite (block.getSample (c, i)))
                return false;
    return true;
}

/** A fake host whose document holds one two-second song at 44.1 kHz and, on one track, two clips
    of it: the whole song from 0 s and its last 1.6 s from 5 s. The sessions run the real engine. */
class AraRealEngineTest : public SessionTest
{
protected:
    AraRealEngineTest()
    {
        useRealEngine();
        track = host.addRegionSequence (juce::String ("Track"), 0);
        source = dynamic_cast<CorvaneAudioSource*> (host.addAudioSource ("song", original, songRate, true, juce::String ("Song")));
        auto* clip = host.addAudioModification (source, "clip");
        whole = host.addPlaybackRegion (clip, track, 0.0, 2.0, 0.0);
        // The numbers are song start, length and host start. The song's own zero would thus lie at
        // 4.6 s on the host's time line, and the clip ends at 6.6 s.
        tail = host.addPlaybackRegion (clip, track, 0.4, 1.6, 5.0);
        setDefaultRooms (controller().trackScene (track)->scene, 60.0f);
    }

    CorvaneDocumentController& controller() { return host.controllerAs<CorvaneDocumentController>(); }

    /** Processes the selection and waits until the source is ready with a processed result. */
    void processSelection()
    {
        ASSERT_EQ (controller().processRange (source, {}, selection), "");
        // A changed state is not enough: the wait goes on until the source has let go of its
        // worker too.
        ASSERT_TRUE (pumpUntil ([this]
                                {
                                    const auto state = source->state();
                                    return state != State::reading && state != State::processing && !CorvaneAudioSourceTestAccess::hasWorker (*source); },
                                rev::testing::realWorkTimeoutMs));
        ASSERT_EQ (source->state(), State::ready) << source->error();
    }

    /** The host's time line from 0 s: each clip's original where it plays, silence elsewhere. */
    juce::AudioBuffer<float> hostOriginal (int length) const
    {
        juce::AudioBuffer<float> out (2, length);
        out.clear();
        for (const auto* region : { whole, tail })
        {
            const auto& p = region->getProperties();
            // For the second clip this takes 70560 samples from 17640 on, right up to the song's
            // end, and puts them at 220500, so length must be at least 291060.
            const auto from = static_cast<int> (std::llround (p.startInModificationTime * songRate));
            const auto at = static_cast<int> (std::llround (p.startInPlaybackTime * songRate));
            const auto count = static_cast<int> (std::llround (p.durationInPlaybackTime * songRate));
            for (int c = 0; c < 2; ++c)
                out.addFrom (c, at, original, c, from, count);
        }
        return out;
    }

    MixerWorld& world = MixerWorld::get();
    // Declared before host, which is built from it; members are made in the order of their
    // declaration.
    ara::Factory factory = rendererTestFactory();
    juce::AudioBuffer<float> original = song();
    ara::testing::FakeAraHost host{ factory };
    ara::RegionSequence* track = nullptr;
    CorvaneAudioSource* source = nullptr;
    ara::PlaybackRegion* whole = nullptr;
    ara::PlaybackRegion* tail = nullptr;
};
} // namespace

TEST_F (AraRealEngineTest, ASelectionIsProcessedWithItsContextIntoAPieceAndPublishedWithItsMask)
{
    processSelection();
    ASSERT_EQ (source->pieces().size(), 1u);
    const auto& piece = source->pieces()[0];
    EXPECT_EQ (piece.start, std::llround (selection.getStart() * songRate));
    EXPECT_EQ (piece.end, std::llround (selection.getEnd() * songRate));
    EXPECT_EQ (piece.offset, 0) << "the context before the selection reaches the song's start";
    ASSERT_NE (piece.result, nullptr);
    EXPECT_EQ (piece.result->lengthInSamples(), songLength) << "the context after it is cut at the song's end";

    const auto result = source->result();
    ASSERT_NE (result, nullptr);
    EXPECT_TRUE (result->isProcessed());
    EXPECT_EQ (result->partCount(), 6);
    EXPECT_EQ (result->lengthInSamples(), songLength);

    const auto mask = source->mask();
    ASSERT_NE (mask, nullptr);
    const double lengthSeconds = static_cast<double> (songLength) / songRate;
    // The gain is 0 at 50 ms outside the selection and already 1 at 10 ms inside it, so the fades
    // have to lie between 0.75 and 0.81 s and between 1.39 and 1.45 s.
    const std::vector<std::pair<double, float>> gains{ { 0.1, 0.0f }, { 0.75, 0.0f }, { 0.81, 1.0f }, { 1.1, 1.0f }, { 1.39, 1.0f }, { 1.45, 0.0f }, { 1.9, 0.0f } };
    for (const auto& [seconds, expected] : gains)
    {
        // Starts at a value not among the expected ones, so a render that writes nothing fails the
        // check.
        float gain = -1.0f;
        mask->render (&gain, 1, seconds, 1.0 / songRate, lengthSeconds);
        EXPECT_EQ (gain, expected) << seconds << " s";
    }
}

TEST_F (AraRealEngineTest, AProcessedSelectionPlaysThroughItsRoomsAliveAndOfflineAlikeAndTheRestAsTheHostGaveIt)
{
    processSelection();
    auto& renderer = dynamic_cast<CorvanePlaybackRenderer&> (*host.createPlaybackRenderer());
    renderer.addPlaybackRegion (whole);
    renderer.addPlaybackRegion (tail);
    renderer.useTrackRender (false);
    // The rooms of both clips must be ready before audio is compared, or the result could depend
    // on how long they took.
    host.whenPrepared ([&]
                       {
                           for (auto* region : { whole, tail })
                           {
                               auto* mixer = RenderCoreTestAccess::mixer (renderer.renderCore(), region);
                               ASSERT_NE (mixer, nullptr);
                               EXPECT_TRUE (mixer->waitForRooms (rev::testing::realWorkTimeoutMs));
                           } });

    // Goes 0.4 s past the end of the second clip at 6.6 s.
    constexpr int length = static_cast<int> (7.0 * songRate);
    juce::AudioBuffer<float> live (2, length), offline (2, length);
    EXPECT_EQ (host.play (renderer, live, 512, songRate, 0.0, false), 0);
    EXPECT_EQ (host.play (renderer, offline, 512, songRate, 0.0, true), 0);
    EXPECT_EQ (largestDifference (live, offline), 0.0f) << "offline equals real time";
    EXPECT_TRUE (allFinite (live));
    EXPECT_GT (blockPeak (live), 0.1f);

    // Before the selection each clip plays the host's audio unchanged (a little room for the
    // mask's fade); inside it the processed parts with their rooms replace it.
    const auto expected = hostOriginal (length);
    // clipStartSeconds is where the song's zero falls, not where the clip begins: for the second
    // clip 5.0 - 0.4 gives 4.6, so 0.41 s in the song is read at 5.01 s, 10 ms into the clip.
    const auto before = [&] (double clipStartSeconds, double fromInSong, double toInSong)
    {
        const auto at = [&] (double inSong)
        { return static_cast<int> ((clipStartSeconds + inSong) * songRate); };
        juce::AudioBuffer<float> a (2, at (toInSong) - at (fromInSong)), b (2, at (toInSong) - at (fromInSong));
        for (int c = 0; c < 2; ++c)
        {
            a.copyFrom (c, 0, live, c, at (fromInSong), a.getNumSamples());
            b.copyFrom (c, 0, expected, c, at (fromInSong), b.getNumSamples());
        }
        return largestDifference (a, b);
    };
    const double unmasked = selection.getStart() - 2.0 * ScopeMask::fadeSeconds;
    EXPECT_LT (before (0.0, 0.01, unmasked), 1.0e-5f) << "the first clip before the selection";
    EXPECT_LT (before (5.0 - 0.4, 0.41, unmasked), 1.0e-5f) << "the second clip before the selection";
    // The same measure inside the selection must find a clear difference; without this, a renderer
    // that ignored the result would pass.
    EXPECT_GT (before (0.0, selection.getStart() + 0.05, selection.getEnd()), 0.01f) << "the selection sounds processed";
}
} // namespace rev::testing
