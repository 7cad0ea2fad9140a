/*
 * Checks how an audio source moves from the host's samples to a local WAV copy and on to processed
 * pieces, using a fake host instead of a real DAW. A test builds its host, track, source and clip
 * with make(), then drives the document controller, which starts reads and processing that finish
 * in the background. Tests that need the outcome pump until the source has settled before they
 * look at its state, queue, pieces or error. Sources made without sample access cannot be read, so
 * their queued stretches stay in place for inspection. The first tests need no host and check the
 * range and piece arithmetic directly.
 */
#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneFactory.h"
#include "ara/tests/CorvaneAudioSourceTestAccess.h"
#include "ara/tests/SessionTestSupport.h"
#include "platform/ara/testing/FakeAraHost.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rev::testing
{
namespace
{
using SampleRange = juce::Range<std::int64_t>;
using State = CorvaneAudioSource::State;

// Seconds in the tests turn into samples through this rate, so 0.01 s is sample 480 and 1.0 s is
// sample 48000.
constexpr double rate = 48000.0;

// The fixed seed makes the samples repeatable. The channels draw from one running sequence, so
// they differ from each other and a mixed-up channel would show.
juce::AudioBuffer<float> noise (int channels, int samples, int seed = 7)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    return buffer;
}

// Returns a buffer with no channels and leaves fileRate as it was when the file cannot be parsed.
// Callers check the channel count to tell that apart from a valid file without samples.
juce::AudioBuffer<float> readWav (const juce::File& file, double& fileRate)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream, and the true flag has the stream deleted if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    fileRate = reader->sampleRate;
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** A fake host with one source of the given audio and one clip of it on a track. */
class AraSourceTest : public SessionTest
{
protected:
    // Must run before source or controller() is used. The clip spans the whole source from 0, so
    // clip seconds and source seconds agree: 4800 samples give a clip of 0.1 s.
    void make (juce::AudioBuffer<float> audio, bool sampleAccess = true)
    {
        host = std::make_unique<ara::testing::FakeAraHost> (*createARAFactory());
        auto* track = host->addRegionSequence (juce::String ("Track"), 0);
        source = dynamic_cast<CorvaneAudioSource*> (host->addAudioSource ("src", std::move (audio), rate, sampleAccess, juce::String ("Take")));
        auto* clip = host->addAudioModification (source, "clip");
        host->addPlaybackRegion (clip, track, 0.0, static_cast<double> (source->getSampleCount()) / rate, 0.0);
    }

    CorvaneDocumentController& controller() { return host->controllerAs<CorvaneDocumentController>(); }

    // Waiting for the worker to be gone as well as for the state means that nothing still holds
    // the file or the reader when the test goes on to check them.
    bool waitForState (State wanted)
    {
        return pumpUntil ([&]
                          { return source->state() == wanted && !CorvaneAudioSourceTestAccess::hasWorker (*source); },
                          rev::testing::realWorkTimeoutMs);
    }

    // Also returns when the source has failed, so callers assert the state afterwards and get the
    // error text at once instead of a timeout.
    bool waitSettled()
    {
        return pumpUntil ([&]
                          { return source->state() != State::reading && source->state() != State::processing; },
                          rev::testing::realWorkTimeoutMs);
    }

    std::unique_ptr<ara::testing::FakeAraHost> host;
    // Not owned here: make() sets it from the object the fake host hands back, and it is null
    // before that.
    CorvaneAudioSource* source = nullptr;
};
} // namespace

TEST (SourceRanges, NormalisingSortsDropsEmptiesAndMergesTouchingRanges)
{
    // Sorted and without the empty 30..30, the input is 0..10, 10..20, 15..25 and 50..60. The
    // first three touch or overlap and become 0..25.
    EXPECT_EQ (normaliseSampleRanges ({ { 50, 60 }, { 0, 10 }, { 10, 20 }, { 30, 30 }, { 15, 25 } }),
               (std::vector<SampleRange>{ { 0, 25 }, { 50, 60 } }));
    // The last processed range runs past the wanted one, so nothing is left after 90.
    EXPECT_EQ (unprocessedParts ({ { 0, 100 } }, { { 10, 20 }, { 40, 50 }, { 90, 200 } }),
               (std::vector<SampleRange>{ { 0, 10 }, { 20, 40 }, { 50, 90 } }));
    EXPECT_TRUE (unprocessedParts ({ { 12, 18 } }, { { 10, 20 } }).empty());
}

TEST (SourceRanges, ANewPieceInsideAnOlderOneSplitsIt)
{
    // The numbers are offset, start and end. The offset is the source sample at which the folder's
    // audio begins, and it can lie before the start, as 30 does before 40 in the inner piece.
    const CorvaneAudioSource::Piece old{ "old", nullptr, 0, 0, 100 };
    const CorvaneAudioSource::Piece inner{ "new", nullptr, 30, 40, 60 };
    const auto pieces = withPiece ({ old }, inner);
    ASSERT_EQ (pieces.size(), 3u);
    EXPECT_EQ (pieces[0].folder, "old");
    EXPECT_EQ (pieces[0].end, 40);
    EXPECT_EQ (pieces[1].folder, "new");
    EXPECT_EQ (pieces[2].folder, "old");
    // The old piece is left with 0..40 and 60..100. Its second part still finds sample 60 at
    // position 60 of its folder because the offset stays 0; an offset moved to 60 would play the
    // folder's beginning there.
    EXPECT_EQ (pieces[2].start, 60);
    EXPECT_EQ (pieces[2].offset, 0) << "a kept part keeps its folder's offset";
}

// The refusal shows as soon as the call returns, so there is no wait. The queue must survive,
// unlike after a failed read, so that the request is not lost.
TEST_F (AraSourceTest, AReadWithoutSampleAccessEndsEmptyAndKeepsTheQueue)
{
    make (noise (2, 4800), false);
    CorvaneAudioSourceTestAccess::setQueue (*source, { { 0, 100 } });
    controller().readHostAudio (source);
    EXPECT_EQ (source->state(), State::empty);
    EXPECT_EQ (source->queuedStretches().size(), 1u);
}

TEST_F (AraSourceTest, AMonoHostSourceBecomesATwoChannelFloatCopyWithEqualChannels)
{
    const auto audio = noise (1, 70000);
    make (audio);
    controller().readHostAudio (source);
    EXPECT_EQ (source->state(), State::reading);
    ASSERT_TRUE (waitForState (State::ready));
    double fileRate = 0.0;
    const auto copy = readWav (source->folder().getChildFile ("source.wav"), fileRate);
    EXPECT_EQ (fileRate, rate);
    ASSERT_EQ (copy.getNumChannels(), 2);
    ASSERT_EQ (copy.getNumSamples(), 70000);
    // Steps through 71 frames, enough to cover the length without 70000 checks. Exact equality
    // holds only if the copy stores floats; a 16-bit file would round the noise.
    for (int i = 0; i < copy.getNumSamples(); i += 997)
    {
        EXPECT_EQ (copy.getSample (0, i), audio.getSample (0, i));
        EXPECT_EQ (copy.getSample (1, i), audio.getSample (0, i));
    }
    EXPECT_TRUE (source->folder().getFileName().startsWith ("Take "));
    ASSERT_NE (source->result(), nullptr) << "the original plays until something is processed";
    EXPECT_FALSE (source->result()->isProcessed());
}

// The two channels matter as much as the zero length: readWav gives no channels for an unreadable
// file, so this proves that a proper header was written.
TEST_F (AraSourceTest, ASourceOfNoSamplesGivesAValidEmptyCopy)
{
    make (juce::AudioBuffer<float> (2, 0));
    controller().readHostAudio (source);
    ASSERT_TRUE (waitForState (State::ready));
    double fileRate = 0.0;
    const auto copy = readWav (source->folder().getChildFile ("source.wav"), fileRate);
    EXPECT_EQ (copy.getNumChannels(), 2);
    EXPECT_EQ (copy.getNumSamples(), 0);
}

TEST_F (AraSourceTest, AHostReadFailureFailsTheSourceWithItsCode)
{
    make (noise (2, 4800));
    host->failReads (source, true);
    CorvaneAudioSourceTestAccess::setQueue (*source, { { 0, 100 } });
    controller().readHostAudio (source);
    ASSERT_TRUE (waitForState (State::failed));
    EXPECT_EQ (source->error(), "The DAW stopped sharing this audio while Corvane was reading it. (error 302)");
    EXPECT_EQ (source->lastFailure().code(), ErrorCode::hostAudioWithdrawn);
    EXPECT_EQ (source->lastFailure().text(), source->error());
    // A failed read drops the request, so a new processRange call is needed to try again.
    EXPECT_TRUE (source->queuedStretches().empty());
}

TEST_F (AraSourceTest, CancellingTheFirstReadLeavesTheSourceEmptyAndDropsTheLateCompletion)
{
    make (noise (2, 4800));
    host->holdReads (source, true);
    controller().readHostAudio (source);
    // Waits until the host has been asked for samples, so that the cancel hits a read in progress
    // and not one that has yet to begin.
    ASSERT_TRUE (pumpUntil ([&]
                            { return host->readCount (source) > 0; }));
    // The read stays blocked until this thread lets it go 50 ms later, while cancelSource is
    // already under way. Without it, a cancel that waits for the worker would have nothing to end
    // that wait.
    std::thread release ([&]
                         {
                             std::this_thread::sleep_for (std::chrono::milliseconds (50));
                             host->holdReads (source, false); });
    controller().cancelSource (source);
    release.join();
    EXPECT_EQ (source->state(), State::empty);
    // The condition is never true, so this pumps for the full 200 ms and gives a late completion
    // the chance to arrive and wrongly change the state.
    pumpUntil ([]
               { return false; },
               200);
    EXPECT_EQ (source->state(), State::empty);
}

TEST_F (AraSourceTest, TheReadWorkerKeepsItsReaderAliveAfterTheSourceLetsGo)
{
    make (noise (2, 4800));
    host->holdReads (source, true);
    controller().readHostAudio (source);
    ASSERT_TRUE (pumpUntil ([&]
                            { return host->readCount (source) > 0; }));
    // A weak pointer watches the reader without prolonging its life. After the reset below, the
    // worker's own share is what keeps it from expiring.
    std::weak_ptr<ara::ARAAudioSourceReader> reader = CorvaneAudioSourceTestAccess::reader (*source);
    CorvaneAudioSourceTestAccess::reader (*source).reset(); // what a source does after a stop that gave up waiting
    EXPECT_FALSE (reader.expired()) << "the worker still reads through it";
    host->holdReads (source, false);
    ASSERT_TRUE (waitForState (State::ready));
    // Holds reliably because waitForState also waits for the worker to be gone, and with it the
    // last share.
    EXPECT_TRUE (reader.expired());
}

TEST_F (AraSourceTest, NonFiniteRangesMeanTheWholeClip)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<const char*, juce::Range<double>>> cases{
        { "NaN end", { 0.01, nan } }, { "NaN start", { nan, 0.05 } }, { "+inf end", { 0.01, inf } }, { "-inf start", { -inf, 0.05 } }
    };
    make (noise (2, 9600), false);
    for (const auto& [label, range] : cases)
    {
        // Without clearing, the whole-clip stretch left by one case could make the next one pass.
        CorvaneAudioSourceTestAccess::setQueue (*source, {});
        EXPECT_EQ (controller().processRange (source, {}, range), "") << label;
        EXPECT_EQ (source->queuedStretches(), (std::vector<SampleRange>{ { 0, 9600 } })) << label;
    }
    // The queue still holds 0..9600 from the last case. Getting 480..9600 shows that the new
    // selection replaces the waiting stretch and is not merged with it.
    EXPECT_EQ (controller().processRange (source, {}, { 0.01, 0.5 }), "");
    EXPECT_EQ (source->queuedStretches(), (std::vector<SampleRange>{ { 480, 9600 } })) << "a selection beyond the clip is cut at its end";
}

TEST_F (AraSourceTest, ASourceWithoutARateCannotBeProcessed)
{
    make (noise (2, 100), false);
    auto properties = source->getProperties();
    properties.sampleRate = 0.0;
    // ARA allows property changes only inside an edit cycle, so the update goes through the host's
    // edit().
    host->edit ([&]
                { host->controller().updateAudioSourceProperties (source, properties); });
    // With a rate of 0, seconds cannot be turned into samples. The call reports no error and
    // queues nothing.
    EXPECT_EQ (controller().processRange (source, {}, {}), "");
    EXPECT_TRUE (source->queuedStretches().empty());
}

TEST_F (AraSourceTest, ASelectionIsReadCutWithContextProcessedAndPublished)
{
    make (noise (2, static_cast<int> (5 * rate)));
    EXPECT_EQ (controller().processRange (source, {}, { 1.0, 2.0 }), "");
    ASSERT_TRUE (waitSettled());
    ASSERT_EQ (source->state(), State::ready) << source->error();
    ASSERT_EQ (source->pieces().size(), 1u);
    const auto& piece = source->pieces()[0];
    EXPECT_EQ (piece.start, 48000);
    EXPECT_EQ (piece.end, 96000);
    EXPECT_EQ (piece.offset, 0) << "within two seconds of the start the stretch starts at 0";
    ASSERT_NE (piece.result, nullptr);
    // The selection 48000..96000 gets 96000 samples of context on each side. Before it this is
    // clipped to 0, and after it the stretch ends at 192000 of the source's 240000 samples.
    EXPECT_EQ (piece.result->lengthInSamples(), 96000 + 96000) << "two seconds of context after, cut at the source's end";
    ASSERT_NE (source->mask(), nullptr);
    ASSERT_EQ (source->mask()->ranges().size(), 1u);
    EXPECT_DOUBLE_EQ (source->mask()->ranges()[0].getStart(), 1.0);
    ASSERT_NE (source->result(), nullptr);
    EXPECT_TRUE (source->result()->isProcessed());
    EXPECT_FALSE (source->isFresh());

    EXPECT_EQ (controller().processRange (source, {}, { 1.2, 1.8 }), "") << "an explicit selection inside processed audio runs again";
    ASSERT_TRUE (waitSettled());
    // The new piece covers 57600..86400 and splits the old one into 48000..57600 and 86400..96000.
    EXPECT_EQ (source->pieces().size(), 3u);
    AnalysisOptions sameAsBefore;
    // A copy, since setPieces replaces the list it comes from. Stretched to 100 samples before the
    // end, it leaves a gap of about 2 ms, far below the 2400 samples that 0.05 s make.
    auto first = source->pieces()[0];
    first.start = 0;
    first.end = source->getSampleCount() - 100;
    source->setPieces ({ first });
    EXPECT_EQ (controller().processRange (source, sameAsBefore, {}),
               "Everything here is processed already. Select part of the waveform to process it again.")
        << "a gap under 0.05 s is not queued";
}

TEST_F (AraSourceTest, NewOptionsOnAProcessedSourceQueueEveryProcessedStretchAgain)
{
    make (noise (2, static_cast<int> (6 * rate)), false);
    // The results can be null because only the sample ranges count here. The first two pieces
    // touch at 1000 and so come back as one stretch, 0..2000.
    source->setPieces ({ { "a", nullptr, 0, 0, 1000 }, { "b", nullptr, 0, 1000, 2000 }, { "c", nullptr, 0, 100000, 110000 } });
    AnalysisOptions low;
    low.strength = 0;
    controller().processRange (source, low, { 3.0, 4.0 });
    // The last stretch is the selection itself, 3 s to 4 s. The processed stretches join it
    // because strength 0 differs from the options they were made with.
    EXPECT_EQ (source->queuedStretches(), (std::vector<SampleRange>{ { 0, 2000 }, { 100000, 110000 }, { 144000, 192000 } }));
    EXPECT_FALSE (source->isFresh());
}

TEST_F (AraSourceTest, WhileTheHostPlaysOnlySourcesWithQueuedStretchesAreRead)
{
    make (noise (2, 4800));
    auto* idle = dynamic_cast<CorvaneAudioSource*> (host->addAudioSource ("idle", noise (2, 4800), rate));
    auto& c = controller();
    c.setHostPlaying (true);
    c.ensureRead (false);
    EXPECT_EQ (source->state(), State::empty);
    EXPECT_EQ (idle->state(), State::empty) << "idle sources wait for the host to stop";
    CorvaneAudioSourceTestAccess::setQueue (*idle, { { 0, 4800 } });
    c.ensureRead (false);
    EXPECT_EQ (idle->state(), State::reading) << "queued stretches are read during playback";
    c.ensureRead (true);
    EXPECT_EQ (source->state(), State::empty) << "one read at a time";
    // The cancel frees the single read slot. Clearing the queue then removes the other source's
    // claim, so that the next call has to pick by order alone.
    c.cancelSource (idle);
    CorvaneAudioSourceTestAccess::setQueue (*idle, {});
    c.setHostPlaying (false);
    c.ensureRead (false);
    EXPECT_EQ (source->state(), State::reading) << "once playback stops the first idle source is read";
    ASSERT_TRUE (waitForState (State::ready));
}

TEST_F (AraSourceTest, SameOptionsOrNoPiecesChangeOnlyTheDefaultOptions)
{
    make (noise (2, 4800), false);
    auto& c = controller();
    AnalysisOptions low;
    low.strength = 0;
    c.setSourceOptions (source, low);
    EXPECT_EQ (c.defaultOptions().strength, 0);
    EXPECT_EQ (source->options().strength, 2) << "no pieces";
    source->setPieces ({ { "a", nullptr, 0, 0, 100 } });
    // The source's options never left the default strength of 2, so this matches them and nothing
    // is queued even though a piece now exists.
    c.setSourceOptions (source, {});
    EXPECT_EQ (c.defaultOptions().strength, 2);
    EXPECT_TRUE (source->queuedStretches().empty()) << "the same request";
    c.setSourceOptions (nullptr, low);
    EXPECT_EQ (c.defaultOptions().strength, 0) << "stored even without a source";
}

TEST_F (AraSourceTest, ProcessingAFailedSourceReadsItsHostAudioAgainIntoANewFolder)
{
    make (noise (2, static_cast<int> (rate)));
    host->failReads (source, true);
    controller().processRange (source, {}, {});
    ASSERT_TRUE (waitSettled());
    ASSERT_EQ (source->state(), State::failed);
    // Kept before the second attempt, which gives the source another folder.
    const auto failedFolder = source->folder();
    host->failReads (source, false);
    controller().processRange (source, {}, {});
    EXPECT_EQ (source->state(), State::reading);
    EXPECT_NE (source->folder(), failedFolder);
    ASSERT_TRUE (waitSettled());
    EXPECT_EQ (source->state(), State::ready) << source->error();
    EXPECT_EQ (source->pieces().size(), 1u);
}

TEST_F (AraSourceTest, AFailingEngineFailsTheSourceAndKeepsWhatPlays)
{
    // Set before processing starts. The host read succeeds here, so the failure comes from the
    // engine.
    behave ("error");
    make (noise (2, static_cast<int> (2 * rate)));
    controller().processRange (source, {}, {});
    ASSERT_TRUE (waitSettled());
    EXPECT_EQ (source->state(), State::failed);
    // The closing bracket belongs to the error code that ends the message, as in "(error 302)".
    EXPECT_TRUE (source->error().endsWith (")")) << source->error();
    EXPECT_NE (source->result(), nullptr) << "the original still plays";
}
} // namespace rev::testing
