/*
 * Tests the background measuring of room decay and its cache, decaytrack.json, which lies beside
 * the stems it describes. Helpers write a small folder of wav files, build a source from it and
 * run a tracker of their own with a fake analysis, so a test can count how often a part was really
 * measured. A tracker takes sources through add(), works on its own thread after start(),
 * publishes one track per part on the source and then writes the cache. Because that write comes
 * after the last track, the tests look at the file once the tracker has been destroyed.
 */
#include "core/words/PartTable.h"
#include "jobs/DecayTracker.h"
#include "jobs/StemSource.h"
#include "jobs/detail/JsonFields.h"
#include "jobs/tests/JobsTestSupport.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace rev;
using rev::testing::TempFolder;

namespace
{
// Gives the frame counts below their length: 4410 frames are 0.1 s and 44100 * 3 frames are 3 s.
constexpr double rate = 44100.0;

// Returns void because ASSERT_ macros need such a function. A failed one leaves this helper but
// not the test that called it.
void writeWav (const juce::File& file, int frames, float value)
{
    // A JUCE file stream opened on an existing file writes on from its end, so an old wav has to
    // go first; one test writes the same room file twice.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the released stream and completes the header when it is destroyed at
    // the end of this function, so the file is whole once the call returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> buffer (2, frames);
    // The samples run from value * 0/13 to value * 12/13, with the second channel one step ahead:
    // frame 2 gives 14 % 13 = 1 on the first and 15 % 13 = 2 on the second.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, value * static_cast<float> ((i * 7 + c) % 13) / 13.0f);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
}

/** An analysis folder with vocals and bass, as the engine leaves it. */
juce::File writeFolder (const juce::File& folder, int frames = 4410)
{
    // Five files result: source.wav, and a dry and a room file for each of the two parts. With
    // equal frame counts they have equal sizes whatever their samples are, which lets a test
    // change a file's content but not its size.
    folder.createDirectory();
    writeWav (folder.getChildFile ("source.wav"), frames, 0.5f);
    for (const juce::String part : { "vocals", "bass" })
    {
        writeWav (folder.getChildFile ("dry_" + part + ".wav"), frames, 0.4f);
        writeWav (folder.getChildFile ("room_" + part + ".wav"), frames, 0.1f);
    }
    return folder;
}

/** The folder's source as open() builds it, but handed to no process-wide service, so that only
    the test's own tracker measures it. */
std::shared_ptr<StemSource> unqueuedSource (const juce::File& folder)
{
    auto source = std::make_shared<StemSource>();
    auto& built = StemSourceTestAccess::contents (*source);
    built.folder = folder;
    built.original = openProcessedWav (folder.getChildFile ("source.wav")).value();
    built.sampleRate = built.original->sampleRate;
    built.length = built.original->lengthInSamples;
    // A part is present if it has both of its files. For the folders written here that is vocals
    // at index 0 and bass at index 2; the other slots stay empty.
    for (int p = 0; p < kPartCount; ++p)
    {
        const juce::String name (partWord (p));
        const auto dry = folder.getChildFile ("dry_" + name + ".wav"), room = folder.getChildFile ("room_" + name + ".wav");
        if (!dry.existsAsFile() || !room.existsAsFile())
            continue;
        built.parts[static_cast<size_t> (p)] = { openProcessedWav (dry).value(), openProcessedWav (room).value() };
        built.present[static_cast<size_t> (p)] = true;
    }
    built.processed = source->partCount() > 0;
    return source;
}

/** A stand-in for the analysis that counts its calls and gives a fixed track per part. */
struct CountingAnalysis
{
    // Atomic because the tracker's thread counts while the test's thread reads.
    std::atomic<int> calls{ 0 };

    DecayTracker::Analysis function()
    {
        // The returned function keeps a pointer to this object, so the object must outlive the
        // tracker that calls it.
        return [this] (const rvb::BlockReader&, const rvb::BlockReader&, std::int64_t, double, const std::atomic<bool>*,
                       const rvb::DecayTrackOptions& options)
        {
            ++calls;
            EXPECT_DOUBLE_EQ (options.minGapSeconds, 1.5);
            EXPECT_DOUBLE_EQ (options.minSegmentSeconds, 10.0);
            EXPECT_TRUE (options.compensateTail);
            // The values are picked for the cache's rounding to three decimals: 1.23456 is stored
            // as 1.235, 2.0004 as 2, and 0 stays 0.
            return rvb::DecayTrack{ 0.05, 0.1, { 1.23456f, 0.0f, 2.0004f } };
        };
    }
};

/** Runs a tracker of the test's own over one source until it is measured. */
void measureWith (CountingAnalysis& counting, const std::shared_ptr<StemSource>& source)
{
    // The tracker is local, so its thread has ended and the cache file is settled when this
    // function returns. Callers read the file straight after.
    DecayTracker tracker (counting.function());
    tracker.start();
    tracker.add (source);
    ASSERT_TRUE (rev::testing::waitForDecayTracks (*source));
}

juce::String cacheText (const juce::File& folder)
{
    return folder.getChildFile ("decaytrack.json").loadFileAsString();
}

class DecayTrackerTest : public ::testing::Test
{
protected:
    TempFolder work;
};
} // namespace

TEST_F (DecayTrackerTest, TheCacheKeyIsBothFileSizesAndTheRoomFilesTime)
{
    const auto folder = writeFolder (work / "key");
    const auto dry = folder.getChildFile ("dry_bass.wav"), room = folder.getChildFile ("room_bass.wav");
    // The milliseconds are 0, so a file time kept in whole seconds still compares equal.
    const auto time = juce::Time (2026, 5, 4, 3, 2, 1, 0);
    ASSERT_TRUE (room.setLastModificationTime (time));
    EXPECT_EQ (decayCacheKey (folder, 2), juce::String (dry.getSize()) + ":" + juce::String (room.getSize()) + ":" + juce::String (time.toMilliseconds()));
    EXPECT_EQ (decayCacheKey (folder, 3), "0:0:0") << "missing files count as 0";
    // With the dry file gone its field alone turns to 0, which shows that the three fields don't
    // depend on each other.
    ASSERT_TRUE (dry.deleteFile());
    EXPECT_EQ (decayCacheKey (folder, 2), "0:" + juce::String (room.getSize()) + ":" + juce::String (time.toMilliseconds()));
}

TEST_F (DecayTrackerTest, MeasuredTracksAreCachedAndAnUnchangedFolderIsReadBackWithoutMeasuring)
{
    const auto folder = writeFolder (work / "A");
    CountingAnalysis counting;
    const auto first = unqueuedSource (folder);
    measureWith (counting, first);
    // One call for each part that has files, vocals and bass.
    EXPECT_EQ (counting.calls, 2);
    EXPECT_FLOAT_EQ (first->decayTrack (0)->t60[0], 1.23456f) << "a measured track keeps its values unrounded";
    EXPECT_FALSE (first->hasDecayTrack (1));

    const auto written = cacheText (folder);
    const auto cache = rev::detail::parseJsonObject (written);
    EXPECT_EQ (rev::detail::jsonInt (cache, "version", 0), 5);
    // The version and one member for each measured part; absent parts get no entry.
    ASSERT_EQ (cache.members().size(), 3u);
    EXPECT_EQ (cache.members()[1].key, "vocals");
    EXPECT_EQ (cache.members()[2].key, "bass");
    const auto& vocals = cache.get ("vocals");
    EXPECT_EQ (juce::String (vocals.get ("key").asString()), decayCacheKey (folder, 0));
    EXPECT_DOUBLE_EQ (rev::detail::jsonNumber (vocals, "hop", 0.0), 0.1);
    EXPECT_TRUE (written.contains ("[1.235,0,2]")) << written;

    const auto before = folder.getChildFile ("decaytrack.json").getLastModificationTime();
    juce::Thread::sleep (20);
    // A new source has no tracks in memory, so what it receives without a further call can come
    // from the file alone.
    const auto again = unqueuedSource (folder);
    measureWith (counting, again);
    EXPECT_EQ (counting.calls, 2) << "every part came from the cache";
    EXPECT_EQ (cacheText (folder), written);
    EXPECT_EQ (folder.getChildFile ("decaytrack.json").getLastModificationTime(), before) << "the file is not rewritten";
    EXPECT_FLOAT_EQ (again->decayTrack (2)->t60[0], 1.235f) << "a cached track has the rounded values";
    EXPECT_DOUBLE_EQ (again->decayTrack (2)->start, 0.05);
}

TEST_F (DecayTrackerTest, ANewerRoomFileOfTheSameSizeIsMeasuredAgainAlone)
{
    const auto folder = writeFolder (work / "B");
    CountingAnalysis counting;
    measureWith (counting, unqueuedSource (folder));
    // Kept as text so that the whole bass entry, key and values, can be compared after the second
    // run.
    const auto bassBefore = rev::detail::parseJsonObject (cacheText (folder)).get ("bass").toJson();

    const auto room = folder.getChildFile ("room_vocals.wav");
    // The same 4410 frames give the same size, so the key can differ in its time alone. That time
    // is set 5 s ahead because both writes may fall within the same second.
    writeWav (room, 4410, 0.2f);
    ASSERT_TRUE (room.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    measureWith (counting, unqueuedSource (folder));
    EXPECT_EQ (counting.calls, 3) << "only vocals is measured again";

    const auto cache = rev::detail::parseJsonObject (cacheText (folder));
    EXPECT_EQ (cache.get ("bass").toJson(), bassBefore);
    EXPECT_EQ (juce::String (cache.get ("vocals").get ("key").asString()), decayCacheKey (folder, 0));
    EXPECT_EQ (cache.members()[1].key, "vocals") << "members keep the order they were first added in";
}

TEST_F (DecayTrackerTest, ADamagedOrForeignCacheIsMeasuredAfreshAndReplaced)
{
    // Each text is one way for a cache to be unusable: cut off, of another version, of another
    // shape, empty, or with a key of the wrong type. The version 4 text also has a piano entry,
    // which must be gone afterwards, since three members are expected.
    const struct
    {
        const char* name;
        const char* text;
    } cases[] = {
        { "not JSON", "{\"version\": 5, \"vocals\": {" },
        { "an older version", "{\"version\": 4, \"vocals\": {\"key\": \"x\"}, \"piano\": {}}" },
        { "an array", "[5]" },
        { "empty", "" },
        { "a key that is no text", "{\"version\": 5, \"vocals\": {\"key\": 1, \"t60\": [9]}}" },
    };
    for (const auto& c : cases)
    {
        const auto folder = writeFolder (work / c.name);
        ASSERT_TRUE (folder.getChildFile ("decaytrack.json").replaceWithText (c.text));
        // Each case has its own counter and folder, so 2 calls mean that neither part was taken
        // from the planted text.
        CountingAnalysis counting;
        const auto source = unqueuedSource (folder);
        measureWith (counting, source);
        EXPECT_EQ (counting.calls, 2) << c.name;
        const auto cache = rev::detail::parseJsonObject (cacheText (folder));
        ASSERT_EQ (cache.members().size(), 3u) << c.name << ": " << cacheText (folder);
        EXPECT_EQ (cache.members()[0].key, "version");
        // Five wav files and the cache.
        EXPECT_EQ (rev::testing::sortedFileNames (folder).size(), 6u) << c.name << ": no temporary file is left";
    }

    // A cache that can't be replaced (here a folder of that name) changes nothing and is not reported.
    const auto folder = writeFolder (work / "blocked");
    ASSERT_TRUE (folder.getChildFile ("decaytrack.json").createDirectory());
    CountingAnalysis counting;
    const auto source = unqueuedSource (folder);
    measureWith (counting, source);
    EXPECT_TRUE (source->hasDecayTrack (0) && source->hasDecayTrack (2)) << "the tracks are published all the same";
    EXPECT_TRUE (folder.getChildFile ("decaytrack.json").isDirectory());
    // The five wav files. The folder named decaytrack.json is not in this count, and a leftover
    // temporary file would raise it to 6.
    EXPECT_EQ (rev::testing::sortedFileNames (folder).size(), 5u);
}

TEST_F (DecayTrackerTest, PartsWithTracksAndReleasedSourcesAreSkipped)
{
    const auto folder = writeFolder (work / "C");
    CountingAnalysis counting;
    const auto source = unqueuedSource (folder);
    // Vocals has its track before the source is queued. The 3.0 differs from the fake's 1.23456,
    // so the last check would reveal a replacement.
    source->setDecayTrack (0, std::make_shared<const rvb::DecayTrack> (rvb::DecayTrack{ 0.05, 0.1, { 3.0f } }));
    {
        DecayTracker tracker (counting.function());
        tracker.add (unqueuedSource (folder)); // released before the thread starts
        tracker.add (source);
        tracker.start();
        ASSERT_TRUE (rev::testing::waitForDecayTracks (*source));
    }
    // Bass of the held source is the one call. Vocals had its track already, and measuring the
    // released source would have added two more.
    EXPECT_EQ (counting.calls, 1);
    EXPECT_FLOAT_EQ (source->decayTrack (0)->t60[0], 3.0f);
}

// Parts are measured one after the other, vocals first. The first call returns at once; the second
// reports that it runs and then waits for the cancel flag, so the tracker is destroyed with
// exactly one part done.
TEST_F (DecayTrackerTest, ClosingDuringAnAnalysisDropsItsResultAndLeavesTheFolderAlone)
{
    const auto folder = writeFolder (work / "D");
    std::mutex m;
    std::condition_variable started;
    bool isRunning = false;
    std::atomic<int> calls{ 0 };
    const DecayTracker::Analysis waitsForCancel = [&] (const rvb::BlockReader&, const rvb::BlockReader&, std::int64_t, double,
                                                       const std::atomic<bool>* cancel, const rvb::DecayTrackOptions&)
    {
        if (++calls == 1)
            return rvb::DecayTrack{ 0.05, 0.1, { 1.0f } };
        {
            // The flag changes under the mutex so that the waiting test can't miss it between
            // checking the predicate and going to sleep.
            const std::lock_guard<std::mutex> hold (m);
            isRunning = true;
        }
        started.notify_all();
        while (!cancel->load())
            juce::Thread::sleep (1);
        return rvb::DecayTrack{ 0.05, 0.1, { 9.0f } };
    };

    const auto source = unqueuedSource (folder);
    {
        DecayTracker tracker (waitsForCancel);
        tracker.start();
        tracker.add (source);
        // Declared after the tracker, so the lock is released before the tracker's destructor
        // runs. That destructor raises the cancel flag, and the analysis then returns 9.0 as the
        // result that must be dropped.
        std::unique_lock<std::mutex> lock (m);
        ASSERT_TRUE (started.wait_for (lock, std::chrono::milliseconds (rev::testing::realWorkTimeoutMs), [&]
                                       { return isRunning; }));
    }
    EXPECT_TRUE (source->hasDecayTrack (0)) << "the part finished before keeps its track";
    EXPECT_FALSE (source->hasDecayTrack (2)) << "the stopped part's result is dropped";
    EXPECT_FALSE (folder.getChildFile ("decaytrack.json").exists()) << "nothing is written";
    EXPECT_EQ (rev::testing::sortedFileNames (folder).size(), 5u);
}

TEST_F (DecayTrackerTest, AnOpenedFolderIsMeasuredByTheSharedTrackerIntoAFileOtherToolsRead)
{
    // The real analysis runs here: 3 s of audio at a hop of 0.1 s give the 30 values that the
    // script below expects.
    const auto folder = writeFolder (work / "E", 44100 * 3);
    {
        const auto unheld = StemSource::open (folder);
        ASSERT_TRUE (unheld) << unheld.error();
        EXPECT_FALSE (SharedService<DecayTracker>::exists()) << "opening makes no tracker";
    }
    // Declared outside the block so that the source is held until the tracker has finished, and so
    // is not skipped as released.
    std::shared_ptr<const StemSource> opened;
    {
        // The handle has to exist before open(), because opening hands the source to a shared
        // tracker that is there but makes none itself.
        const SharedServiceHandle<DecayTracker> tracker;
        EXPECT_EQ (tracker->threadName(), "Corvane room decay");
        auto source = StemSource::open (folder);
        ASSERT_TRUE (source) << source.error();
        opened = source.value();
        ASSERT_TRUE (rev::testing::waitForDecayTracks (*opened));
    } // the write follows the last track: the last holder waits for the thread to finish
    EXPECT_FALSE (SharedService<DecayTracker>::exists());

    const auto cache = folder.getChildFile ("decaytrack.json");
    // An ordinary JSON parser can check the member order too, as Python's dictionaries keep the
    // order of the text.
    rev::testing::runTool ({ "python3", "-c",
                             "import json, sys\n"
                             "c = json.load(open(sys.argv[1]))\n"
                             "assert c['version'] == 5 and list(c) == ['version', 'vocals', 'bass'], c\n"
                             "assert c['vocals']['start'] == 0.05 and c['vocals']['hop'] == 0.1 and len(c['vocals']['t60']) == 30, c\n",
                             cache.getFullPathName() });
}

TEST_F (DecayTrackerTest, AnAnalysisDeafToTheCancelIsLeftToEndAloneAndPublishesNothing)
{
    const auto folder = writeFolder (work / "F");
    // Shared with the analysis by value, so that it outlives the tracker for as long as the
    // abandoned thread holds the analysis.
    struct Gate
    {
        std::atomic<bool> isBusy{ false }, isOpen{ false };
    };
    auto gate = std::make_shared<Gate>();
    // Watches the gate without holding it. Once the test has dropped its own pointer, the gate
    // expires when the thread's copy of the analysis is destroyed.
    const std::weak_ptr<Gate> heldByThread = gate;
    const auto until = [] (auto&& condition)
    {
        // The condition is asked once more after the loop, so the result is its latest state and
        // not merely that time ran out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (5);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            juce::Thread::sleep (2);
        return condition();
    };

    const auto source = unqueuedSource (folder);
    {
        // The cancel parameter has no name because this analysis ignores it; the open gate is what
        // ends it.
        DecayTracker tracker ([gate] (const rvb::BlockReader&, const rvb::BlockReader&, std::int64_t, double, const std::atomic<bool>*,
                                      const rvb::DecayTrackOptions&)
                              {
                                  gate->isBusy = true;
                                  while (!gate->isOpen)
                                      juce::Thread::sleep (1);
                                  return rvb::DecayTrack{ 0.05, 0.1, { 9.0f } }; });
        tracker.start();
        tracker.add (source);
        ASSERT_TRUE (until ([&gate]
                            { return gate->isBusy.load(); }));
    } // the close ends although the analysis goes on
    // Still shut, so the destructor returned while the analysis was in its loop.
    EXPECT_FALSE (gate->isOpen);

    // The gate opens before reset(), which leaves the pointer null. The checks for a published
    // track and a written file come after the wait, since until then the thread could still be
    // about to do either.
    gate->isOpen = true;
    gate.reset();
    ASSERT_TRUE (until ([&heldByThread]
                        { return heldByThread.expired(); }))
        << "the left thread lets go of its analysis as it ends";
    EXPECT_FALSE (source->hasDecayTrack (0)) << "a cancelled result is never published";
    EXPECT_FALSE (folder.getChildFile ("decaytrack.json").exists());
}
