#include "platform/ara/AudioProcessorARAExtension.h"
#include "platform/ara/testing/FakeAraHost.h"

#include <gtest/gtest.h>

namespace rev::ara
{
namespace
{
/** Writes down every call it gets into a shared journal; its block adds its mark to every sample
    and reports what the test asks. */
template <typename Base>
struct JournalRenderer : Base
{
    // The journal is kept by reference and must outlive the renderer, so the tests declare it
    // first.
    JournalRenderer (juce::StringArray& journalToUse, juce::String nameToUse, float markToAdd)
        : journal (journalToUse)
        , name (std::move (nameToUse))
        , mark (markToAdd)
    {
    }

    void prepareToPlay (double rate, int maxBlock, int channels, bool alwaysNonRealtime) override
    {
        journal.add (name + " prepare " + juce::String (rate) + " " + juce::String (maxBlock) + " " + juce::String (channels) + " "
                     + (alwaysNonRealtime ? "offline" : "live"));
    }
    void releaseResources() override { journal.add (name + " release"); }
    bool processBlock (juce::AudioBuffer<float>& buffer, bool isNonRealtime, const PlayHeadPosition& position) noexcept override
    {
        // Multiplying before adding makes the result depend on the order. From silence, marks 1
        // then 2 give 12, while 2 then 1 would give (0 * 10 + 2) * 10 + 1 = 21; plain addition
        // would give 3 both ways.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, buffer.getSample (c, i) * 10.0f + mark);
        lastPosition = position;
        lastNonRealtime = isNonRealtime;
        // The samples are changed even when failure is reported, so a test of failure has to look
        // at the returned value, not at the audio.
        return succeeds;
    }

    juce::StringArray& journal;
    const juce::String name;
    const float mark;
    bool succeeds = true;
    PlayHeadPosition lastPosition;
    bool lastNonRealtime = false;
};

using JournalPlayback = JournalRenderer<PlaybackRenderer>;
using JournalEditor = JournalRenderer<EditorRenderer>;

struct Instance : AudioProcessorARAExtension
{
    // Counts the bindings that took effect, which shows that a refused second one does not notify
    // the instance again.
    void didBindToARA() override { ++bindings; }
    int bindings = 0;
};

struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    // Empty until a test fills it, which stands for a play head that exists but has no position to
    // give.
    juce::Optional<PositionInfo> info;
};
} // namespace

TEST (ProcessorExtension, TheBlockGoesToThePlaybackRendererThenTheEditorRenderer)
{
    juce::StringArray journal;
    JournalPlayback playback (journal, "playback", 1.0f);
    JournalEditor editor (journal, "editor", 2.0f);
    Instance instance;
    juce::AudioBuffer<float> block (2, 4);
    block.clear();
    EXPECT_FALSE (instance.processBlockForARA (block, false, PlayHeadPosition{}));
    EXPECT_EQ (block.getSample (0, 0), 0.0f) << "an unbound instance forwards nothing";

    ASSERT_TRUE (testing::FakeAraHost::bind (instance, &playback, &editor));
    // A second binding is refused even when it brings no renderers, and the first pair stays in
    // place, as the later block shows.
    EXPECT_FALSE (testing::FakeAraHost::bind (instance, nullptr, nullptr));
    EXPECT_EQ (instance.bindings, 1);
    EXPECT_FALSE (instance.processBlockForARA (block, false, PlayHeadPosition{}));
    EXPECT_EQ (block.getSample (0, 0), 0.0f) << "unprepared renderers get no block";

    // Preparation goes through the instance, not straight to the renderers, because the instance
    // decides from it whether blocks may be forwarded.
    instance.prepareToPlayForARA (44100.0, 4, 2, false);

    const PlayHeadPosition position{ 4410, 0.1, true, true };
    // The block is offline although the preparation said live: the flag travels with each block
    // and reaches the renderer as given.
    EXPECT_TRUE (instance.processBlockForARA (block, true, position));
    // (0 * 10 + 1) * 10 + 2: the playback renderer worked first, the editor renderer on its output.
    EXPECT_EQ (block.getSample (1, 3), 12.0f);
    EXPECT_EQ (editor.lastPosition.timeInSamples, 4410);
    EXPECT_TRUE (editor.lastNonRealtime);
}

TEST (ProcessorExtension, AnyRendererThatCannotRenderMakesTheBlockFail)
{
    struct Case
    {
        const char* what;
        bool withPlayback, withEditor, playbackSucceeds, editorSucceeds, expected;
    };
    // A block succeeds when no bound renderer fails, so the last row, with none bound, succeeds.
    // That differs from an instance never bound, whose block fails.
    const Case cases[] = {
        { "both render", true, true, true, true, true },
        { "the playback renderer fails", true, true, false, true, false },
        { "the editor renderer fails", true, true, true, false, false },
        { "only an editor renderer, which renders", false, true, true, true, true },
        { "only a failing playback renderer", true, false, false, true, false },
        { "bound without renderers", false, false, true, true, true },
    };
    for (const auto& c : cases)
    {
        juce::StringArray journal;
        JournalPlayback playback (journal, "playback", 1.0f);
        JournalEditor editor (journal, "editor", 2.0f);
        playback.succeeds = c.playbackSucceeds;
        editor.succeeds = c.editorSucceeds;
        // Each row needs a new instance, since an instance can be bound only once.
        Instance instance;
        instance.bindToARA (c.withPlayback ? &playback : nullptr, c.withEditor ? &editor : nullptr, nullptr);
        instance.prepareToPlayForARA (44100.0, 8, 2, false);
        juce::AudioBuffer<float> block (2, 8);
        block.clear();
        EXPECT_EQ (instance.processBlockForARA (block, false, PlayHeadPosition{}), c.expected) << c.what;
    }
}

TEST (ProcessorExtension, PreparationAndReleaseReachEachRendererOnceInOrder)
{
    juce::StringArray journal;
    JournalPlayback playback (journal, "playback", 1.0f);
    JournalEditor editor (journal, "editor", 2.0f);
    Instance instance;
    // This early preparation is not made up for at the binding: the journal compared below holds
    // just one prepare entry for each renderer, from the call that follows the binding.
    instance.prepareToPlayForARA (48000.0, 256, 2, false);
    instance.releaseResourcesForARA();
    EXPECT_TRUE (journal.isEmpty()) << "nothing is forwarded before the binding";

    instance.bindToARA (&playback, &editor, nullptr);
    instance.prepareToPlayForARA (48000.0, 256, 2, false);
    instance.releaseResourcesForARA();
    EXPECT_EQ (journal.joinIntoString ("|"),
               "playback prepare 48000 256 2 live|editor prepare 48000 256 2 live|playback release|editor release");
    juce::AudioBuffer<float> block (2, 8);
    block.clear();
    // Release ends the prepared span although the binding remains, so a new preparation would have
    // to come before the next block.
    EXPECT_FALSE (instance.processBlockForARA (block, false, PlayHeadPosition{}));
    EXPECT_EQ (block.getSample (1, 7), 0.0f) << "released renderers get no block";
}

TEST (ProcessorExtension, ThePlayHeadBecomesTheRenderersPosition)
{
    FixedPlayHead head;
    auto none = AudioProcessorARAExtension::positionOf (nullptr);
    EXPECT_FALSE (none.hasTime);
    EXPECT_FALSE (none.isPlaying);
    none = AudioProcessorARAExtension::positionOf (&head);
    EXPECT_FALSE (none.hasTime) << "a play head that gives no position";

    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSeconds (2.5);
    head.info = info;
    // Seconds are passed on but do not count as a time: without a sample position hasTime stays
    // false, and no sample count is derived from the seconds.
    auto secondsOnly = AudioProcessorARAExtension::positionOf (&head);
    EXPECT_TRUE (secondsOnly.isPlaying);
    EXPECT_FALSE (secondsOnly.hasTime) << "the renderers count time in samples";
    EXPECT_EQ (secondsOnly.timeInSeconds, 2.5);

    info.setTimeInSamples (110250);
    // The play head holds a copy, so the changed info must be assigned again before it can be
    // seen. At 44100 Hz, 110250 samples are the same 2.5 seconds.
    head.info = info;
    const auto both = AudioProcessorARAExtension::positionOf (&head);
    EXPECT_TRUE (both.hasTime);
    EXPECT_EQ (both.timeInSamples, 110250);
    EXPECT_EQ (both.timeInSeconds, 2.5);
}
} // namespace rev::ara
