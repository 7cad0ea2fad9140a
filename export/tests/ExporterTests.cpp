/*
 * Runs whole exports into a temporary folder and checks the files, the message and the success
 * flag that come back. The fixture writes synthetic stems, opens them as a source and hands that,
 * the scene and a job to an exporter thread, while the test pumps the message loop until the
 * completion callback has filled a Finished. For the audio itself, a StemMixer driven directly
 * over the same scene gives the expected samples. The later tests make exports fail, cancel them
 * or destroy the exporter, and check that older files keep their content.
 */
#include "export/Exporter.h"

#include "core/scene/ScopeMask.h"
#include "jobs/StemSource.h"
#include "rooms/StemMixer.h"
#include "rooms/tests/RoomTestSignals.h"
#include "testing/ScopedFileSizeLimit.h"
#include "testing/TestSupport.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rev;
using rev::testing::pumpUntil;
using rev::testing::TempFolder;

namespace
{
constexpr double rate = 22050.0;

// JUCE writes 32-bit WAV as float, so by default the stems carry no integer rounding into the
// comparisons. A failed ASSERT leaves only this helper; the calling test runs on with the failure
// recorded.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, int bits = 32)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// The right channel runs 7 samples ahead of the left, so swapped or doubled channels show up as a
// difference.
juce::AudioBuffer<float> tone (int frames, double hz, float level)
{
    juce::AudioBuffer<float> audio (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, level * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * (i + 7 * c) / rate)));
    return audio;
}

// A file that JUCE can't read as WAV comes back as an empty buffer, which largestDifference then
// reports as a length mismatch.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Buffers of different lengths give 1.0e9, far above every tolerance used here, and that value
// also keeps the loop from reading past the shorter one. Both buffers need two channels.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = a.getNumSamples() == b.getNumSamples() ? 0.0f : 1.0e9f;
    for (int c = 0; c < 2 && worst < 1.0e9f; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

// What the exporter's callback reported. The defaults stand until it is called, so done tells a
// failed export from one that hasn't answered yet.
struct Finished
{
    bool done = false;
    bool ok = false;
    juce::String message;
    juce::Array<juce::File> files;
};

// GoogleTest builds a new fixture for each test, so the folder, the scene and the counter start
// afresh there; cases looped over inside one test share them and have to reset what they change.
class ExporterTest : public ::testing::Test
{
protected:
    /** A processed result with the given parts: dry tones of different pitches and a quieter
        original room for each. */
    std::shared_ptr<const StemSource> result (int frames, std::vector<int> parts, bool single = false)
    {
        // The counter gives each call its own folder, R1, R2 and so on, so a second result in the
        // same test doesn't touch the stems of the first.
        const auto folder = work / ("R" + juce::String (++made));
        folder.createDirectory();
        writeWav (folder.getChildFile ("source.wav"), tone (frames, 110.0, 0.5f));
        for (const auto part : parts)
        {
            const juce::String word = kPartWords[static_cast<size_t> (part)];
            // Part 3, for example, gets a 550 Hz dry tone and a 495 Hz room at a quarter of its
            // level, so a file made from the wrong part or signal doesn't match.
            writeWav (folder.getChildFile ("dry_" + word + ".wav"), tone (frames, 220.0 + 110.0 * part, 0.4f));
            writeWav (folder.getChildFile ("room_" + word + ".wav"), tone (frames, 330.0 + 55.0 * part, 0.1f));
        }
        if (single)
            folder.getChildFile ("meta.json").replaceWithText (R"({"mode": "single"})");
        auto source = StemSource::open (folder);
        EXPECT_TRUE (source) << source.error();
        // A source that can't be opened becomes null with the failure already recorded; the caller
        // isn't stopped.
        return source ? source.value() : nullptr;
    }

    /** A room of its own (short unless told), given to the part by its file id. */
    void giveRoom (int part, double seconds = 0.4)
    {
        const auto ir = work / ("room" + juce::String (seconds) + ".wav");
        // The file is named by its length, so parts given the same length share one file. It
        // mustn't be written twice: JUCE opens an output stream on an existing file at its end and
        // would append a second WAV.
        if (!ir.existsAsFile())
            writeWav (ir, rev::testing::decayingNoiseRoom (rate, seconds, 0.75 * seconds, 5));
        scene.setRoomName (part, "file:" + ir.getFullPathName());
    }

    // Each letter in kinds switches on one kind of file, in any order: "do" asks for dry parts and
    // original rooms, "mpdno" for everything.
    Exporter::Job job (const juce::String& kinds, bool float32 = false) const
    {
        Exporter::Job j;
        j.folder = out;
        j.trackName = "Song";
        j.mix = kinds.contains ("m");
        j.parts = kinds.contains ("p");
        j.dry = kinds.contains ("d");
        j.newRooms = kinds.contains ("n");
        j.originalRooms = kinds.contains ("o");
        j.float32 = float32;
        // mixerRender has to be given the same -3 dB, or its mix can't be compared with the
        // exported one.
        j.outputGainDb = -3.0f;
        return j;
    }

    Finished run (std::shared_ptr<const StemSource> source, Exporter::Job j)
    {
        // Declared before the exporter, so it is destroyed after it and the callback's reference
        // stays valid for the exporter's whole life.
        Finished outcome;
        Exporter exporter (std::move (source), scene, std::move (j), [&outcome] (bool ok, const juce::String& message, const juce::Array<juce::File>& files)
                           { outcome = { true, ok, message, files }; });
        exporter.startThread();
        // The callback arrives through the message loop, so this thread has to pump while it
        // waits. After a minute without an answer the expectation fails and the default outcome,
        // not ok, is returned.
        EXPECT_TRUE (pumpUntil ([&]
                                { return outcome.done; },
                                60000));
        return outcome;
    }

    /** What a mixer of the same scene renders in the exporter's blocks, offline as the exporter's
        own or in real time as playback: the mix and the 24 taps, `total` samples. */
    std::vector<juce::AudioBuffer<float>> mixerRender (const std::shared_ptr<const StemSource>& shared, float outputDb, std::int64_t& total,
                                                       StemMixer::Rendering rendering = StemMixer::Rendering::offline)
    {
        const auto& source = *shared;
        StemMixer mixer (scene, rendering);
        mixer.prepare (source.sampleRate(), Exporter::blockSamples);
        // The wait comes after prepare and before the tail length and the first block are asked
        // for, so neither is taken while rooms are still loading.
        EXPECT_TRUE (mixer.waitForRooms (rev::testing::realWorkTimeoutMs));
        // The render runs past the song by the longest tail, held to 20 seconds: a tail of 0.5 s
        // at 22050 Hz adds 11025 samples.
        total = source.lengthInSamples() + static_cast<std::int64_t> (juce::jlimit (0.0, 20.0, mixer.longestTailSeconds()) * source.sampleRate());
        // Index 0 is the mix and index t + 1 is tap t, here and in block.
        std::vector<juce::AudioBuffer<float>> all (1 + StemMixer::tapCount, juce::AudioBuffer<float> (2, static_cast<int> (total)));
        std::vector<juce::AudioBuffer<float>> block (1 + StemMixer::tapCount, juce::AudioBuffer<float> (2, Exporter::blockSamples));
        StemMixer::Taps taps{};
        // The taps point into block, so that vector mustn't be resized once they are set.
        for (int t = 0; t < StemMixer::tapCount; ++t)
            taps[static_cast<size_t> (t)] = &block[static_cast<size_t> (t + 1)];
        ScopeMask mask;
        StemMixer::RenderContext context;
        context.source = shared.get();
        context.speed = 1.0;
        context.scopeMask = &mask;
        context.outputDb = outputDb;
        for (std::int64_t position = 0; position < total; position += Exporter::blockSamples)
        {
            // The last block is cut to what remains: a total of two blocks and 10 samples ends
            // with a call for 10.
            const auto n = static_cast<int> (std::min<std::int64_t> (total - position, Exporter::blockSamples));
            context.position = static_cast<double> (position);
            // The same buffers serve each pass; clearing them keeps the previous block out of the
            // result, whether the mixer adds to a buffer or leaves it alone.
            for (auto& b : block)
                b.clear();
            mixer.process (context, block[0], 0, n, &taps);
            for (size_t k = 0; k < all.size(); ++k)
                for (int c = 0; c < 2; ++c)
                    all[k].copyFrom (c, static_cast<int> (position), block[k], c, 0, n);
        }
        return all;
    }

    // Cuts a render that includes the ring-out down to the song's own length. The count mustn't
    // exceed the length of audio.
    juce::AudioBuffer<float> firstSamples (const juce::AudioBuffer<float>& audio, std::int64_t count)
    {
        juce::AudioBuffer<float> head (2, static_cast<int> (count));
        for (int c = 0; c < 2; ++c)
            head.copyFrom (c, 0, audio, c, 0, static_cast<int> (count));
        return head;
    }

    // Has to stay above out, whose initialiser uses it.
    TempFolder work;
    // Only a path: the folder doesn't exist until an exporter or a test makes it, which lets a
    // test check that a refused export creates nothing.
    juce::File out = work / "Exports";
    Scene scene;
    int made = 0;
};
} // namespace

TEST_F (ExporterTest, EachKindHoldsWhatTheMixerRendersOfflineInBothSampleFormats)
{
    // The extra 123 samples keep the song from ending on a block boundary, so its last block is
    // part song and part tail.
    constexpr int frames = 3 * Exporter::blockSamples + 123;
    const auto source = result (frames, { 0, 2 });
    // Only part 2 gets a new room. That makes eight files: one mix, two parts, two dry, two
    // original rooms and one new room.
    giveRoom (2);
    std::int64_t total = 0;
    const auto offline = mixerRender (source, -3.0f, total);

    for (const bool float32 : { false, true })
    {
        SCOPED_TRACE (float32 ? "float" : "24-bit");
        // Without this the listing below could still hold files from the pass before.
        out.deleteRecursively();
        const auto outcome = run (source, job ("mpdno", float32));
        ASSERT_TRUE (outcome.ok) << outcome.message;
        EXPECT_EQ (outcome.message, "8 files saved to Exports");
        EXPECT_EQ (outcome.files.size(), 8);
        EXPECT_EQ (rev::testing::sortedFileNames (out),
                   (std::vector<std::string>{ "Song Bass dry.wav", "Song Bass new room.wav", "Song Bass original room.wav", "Song Bass.wav",
                                              "Song Corvane mix.wav", "Song Vocals dry.wav", "Song Vocals original room.wav", "Song Vocals.wav" }));

        // 24-bit files hold the render to within half a step of their quantiser.
        const float tolerance = float32 ? 1.0e-7f : 1.0f / 8388608.0f;
        struct Expected
        {
            const char* name;
            juce::AudioBuffer<float> audio;
        };
        // The original room is expected straight from the source, at the song's length, with no
        // mixer gain and no tail.
        juce::AudioBuffer<float> bassRoom (2, frames);
        source->readPart (2, StemSource::PartSignal::room, 0, frames, bassRoom.getWritePointer (0), bassRoom.getWritePointer (1));
        // The indexes are tap numbers plus one: vocals are part 0 at tap 0, their dry signal is at
        // tap 6, and the new room of bass, part 2, is at tap 14. Dry files stop with the song, so
        // their render is cut to frames; the mix, the parts and the new room keep the tail.
        const std::vector<Expected> expected{
            { "Song Corvane mix.wav", offline[0] },
            { "Song Vocals.wav", offline[1] },
            { "Song Bass.wav", offline[3] },
            { "Song Vocals dry.wav", firstSamples (offline[7], frames) },
            { "Song Bass new room.wav", offline[15] },
            { "Song Bass original room.wav", bassRoom },
        };
        for (const auto& e : expected)
        {
            SCOPED_TRACE (e.name);
            const auto audio = readWav (out.getChildFile (e.name));
            EXPECT_LE (largestDifference (audio, e.audio), tolerance);
        }
    }
}

// The exporter's mixer convolves with large partitions; playback's with zero latency. Every tap
// and the mix must agree to float rounding (-100 dB against the signal's peak), whatever the
// song's length against the partitions and the room's, with parts muted, soloed or ducking.
TEST_F (ExporterTest, TheOfflineMixerRendersWhatPlaybackRenders)
{
    struct Case
    {
        const char* label;
        int frames;
        std::vector<int> parts;
        double roomSeconds;
        int mutedPart, soloedPart, duckingPart; // -1: none
    };
    const std::vector<Case> cases{
        { "a song of several blocks", 3 * Exporter::blockSamples + 123, { 0, 2 }, 0.4, -1, -1, -1 },
        { "a room longer than the song", 6000, { 1, 4 }, 1.5, -1, -1, -1 },
        { "a song shorter than one partition", 1000, { 3 }, 0.4, -1, -1, -1 },
        { "a muted part and a soloed one", 30000, { 0, 1, 5 }, 0.7, 0, 5, -1 },
        { "a part whose room ducks under it", 30000, { 2, 3 }, 0.7, -1, -1, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The scene outlives each case, so a mute, solo, duck or room from the last one would
        // otherwise carry over.
        scene.copyFrom (Scene());
        const auto source = result (c.frames, c.parts);
        for (const auto part : c.parts)
            giveRoom (part, c.roomSeconds);
        if (c.mutedPart >= 0)
            scene.setParam (c.mutedPart, StemRow::mute, 1.0f);
        if (c.soloedPart >= 0)
            scene.setParam (c.soloedPart, StemRow::solo, 1.0f);
        if (c.duckingPart >= 0)
            scene.setParam (c.duckingPart, StemRow::duck, 60.0f);

        std::int64_t offlineTotal = 0, playbackTotal = 0;
        const auto offline = mixerRender (source, -3.0f, offlineTotal);
        const auto playback = mixerRender (source, -3.0f, playbackTotal, StemMixer::Rendering::realTime);
        // Stops here on a mismatch, since buffers of different lengths have no sample-by-sample
        // comparison.
        ASSERT_EQ (offlineTotal, playbackTotal);
        float loudest = 0.0f;
        for (size_t k = 0; k < playback.size(); ++k)
        {
            SCOPED_TRACE (k == 0 ? juce::String ("the mix") : "tap " + juce::String (k - 1));
            const float peak = playback[k].getMagnitude (0, playback[k].getNumSamples());
            loudest = std::max (loudest, peak);
            // A tap that is silent in playback has a peak of 0, which leaves no tolerance: the
            // offline tap must then be exactly silent too.
            EXPECT_LE (largestDifference (offline[k], playback[k]), 1.0e-5f * peak);
        }
        // Two silent renders would agree perfectly, so some output has to be clearly audible for
        // the case to count.
        EXPECT_GT (loudest, 0.01f);
    }
}

// An offline mixer splits a call longer than it was prepared for, and lets its rooms ring out,
// as a playback mixer does.
TEST_F (ExporterTest, AnOfflineMixerTakesLongCallsAndRingsOutAsPlaybackDoes)
{
    const auto source = result (9000, { 1, 2 });
    giveRoom (1);
    giveRoom (2, 0.7);
    std::vector<juce::AudioBuffer<float>> outputs;
    for (const auto rendering : { StemMixer::Rendering::offline, StemMixer::Rendering::realTime })
    {
        StemMixer mixer (scene, rendering);
        // Prepared for 1000 samples but called with 2500, so each process call below is longer
        // than the mixer was told to expect.
        mixer.prepare (source->sampleRate(), 1000);
        ASSERT_TRUE (mixer.waitForRooms (rev::testing::realWorkTimeoutMs));
        juce::AudioBuffer<float> rendered (2, 9000 + 12000);
        StemMixer::RenderContext context;
        context.source = source.get();
        // Four calls cover the song: three of 2500 samples and one of 1500.
        for (int start = 0; start < 9000; start += 2500)
        {
            context.position = start;
            mixer.process (context, rendered, start, std::min (2500, 9000 - start), nullptr);
        }
        // Four more calls of 3000 render 12000 samples, about 0.54 s, after the source has ended.
        for (int start = 9000; start < rendered.getNumSamples(); start += 3000)
            mixer.renderTails (rendered, start, 3000, false, -1.0f);
        outputs.push_back (rendered);
    }
    const float peak = outputs[1].getMagnitude (0, outputs[1].getNumSamples());
    EXPECT_GT (outputs[1].getMagnitude (9000, 12000), 0.01f * peak) << "the rooms ring out";
    EXPECT_LE (largestDifference (outputs[0], outputs[1]), 1.0e-5f * peak);
}

// Checks the header with a decoder other than JUCE's: soxi -s prints the sample count of a file.
// Both kinds must be exactly as long as the song, with no tail. SoX has to be installed where the
// tests run.
TEST_F (ExporterTest, SoxReadsTheFilesBackAtTheirLengths)
{
    constexpr int frames = 20000;
    const auto source = result (frames, { 1 });
    const auto outcome = run (source, job ("do"));
    ASSERT_TRUE (outcome.ok) << outcome.message;
    for (const auto* name : { "Song Drums dry.wav", "Song Drums original room.wav" })
    {
        SCOPED_TRACE (name);
        juce::ChildProcess soxi;
        ASSERT_TRUE (soxi.start (juce::StringArray{ "soxi", "-s", out.getChildFile (name).getFullPathName() }));
        EXPECT_EQ (soxi.readAllProcessOutput().trim(), juce::String (frames));
    }
}

TEST_F (ExporterTest, NamesFollowTheTrackNameAndTheSourceKind)
{
    struct Case
    {
        const char* label;
        const char* trackName;
        bool single;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases{
        { "a single-track result is labelled Track", "Take", true, { "Take Track dry.wav" } },
        { "characters files can't hold are dropped", "a:b?c", false, { "abc Piano dry.wav" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Each case compares the whole folder listing, so the file of the case before has to go
        // first.
        out.deleteRecursively();
        auto j = job ("d");
        j.trackName = c.trackName;
        const auto outcome = run (result (4000, { 4 }, c.single), j);
        ASSERT_TRUE (outcome.ok) << outcome.message;
        EXPECT_EQ (rev::testing::sortedFileNames (out), c.names);
    }
}

TEST_F (ExporterTest, OutcomesWithoutFilesToWrite)
{
    // Without a source the export fails before it makes the folder.
    const auto nothing = run (nullptr, job ("m"));
    EXPECT_FALSE (nothing.ok);
    EXPECT_EQ (nothing.message, "Nothing to export yet. Process the audio first. (error 401)");
    EXPECT_FALSE (out.exists());

    // Part 0 was given no new room, so there is nothing to write for this kind; that counts as
    // success with zero files, not as an error.
    const auto outcome = run (result (4000, { 0 }), job ("n"));
    EXPECT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.message, "0 files saved to Exports") << "no part has a room";
}

TEST_F (ExporterTest, AnExistingFileIsReplacedAndAFolderThatCantBeMadeFailsByName)
{
    const auto source = result (4000, { 0 });
    out.createDirectory();
    out.getChildFile ("Song Vocals dry.wav").replaceWithText ("old");
    ASSERT_TRUE (run (source, job ("d")).ok);
    // Reading back exactly 4000 samples shows that the old text was replaced, not appended to.
    EXPECT_EQ (readWav (out.getChildFile ("Song Vocals dry.wav")).getNumSamples(), 4000);
    EXPECT_EQ (rev::testing::sortedFileNames (out), (std::vector<std::string>{ "Song Vocals dry.wav" })) << "no temporary file stays";

    (work / "Blocked").replaceWithText ("a file where the folder's parent should be");
    auto j = job ("dm");
    // A folder can't be made beneath a regular file, so the export fails before any audio is in
    // place. The message names only the last part of the path.
    j.folder = (work / "Blocked").getChildFile ("Mixes");
    const auto outcome = run (source, j);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Corvane couldn't write the files to Mixes. (error 403)");
}

TEST_F (ExporterTest, AFullDiskLeavesTheOlderFileWholeAndNothingElse)
{
    // 200000 frames of two channels at 3 bytes each come to 1200000 bytes, twice the limit set
    // below.
    const auto source = result (200000, { 0 });
    out.createDirectory();
    const auto older = out.getChildFile ("Song Vocals dry.wav");
    older.replaceWithText ("older take");
    Finished outcome;
    {
        // Each 24-bit file needs 1.2 MB: the writes fail part-way, as on a full disk.
        const rev::testing::ScopedFileSizeLimit limit (600000);
        // The limit holds only for this block, so the checks that follow and later tests write
        // without it.
        outcome = run (source, job ("do"));
    }
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Corvane couldn't write the files to Exports. (error 403)");
    EXPECT_TRUE (outcome.files.isEmpty());
    EXPECT_EQ (older.loadFileAsString(), "older take");
    EXPECT_EQ (rev::testing::sortedFileNames (out), (std::vector<std::string>{ "Song Vocals dry.wav" }));
}

TEST_F (ExporterTest, AFileThatCantBePutInPlaceIsNamedAndTheOthersAreSaved)
{
    const auto source = result (4000, { 0 });
    // A directory already has the dry file's name, so the finished file can't take its place.
    // Making it also creates the export folder.
    ASSERT_TRUE (out.getChildFile ("Song Vocals dry.wav").createDirectory());
    const auto outcome = run (source, job ("do"));
    EXPECT_FALSE (outcome.ok);
    // One blocked file doesn't undo the others: the outcome is a failure, yet the message counts
    // what was saved and files lists it.
    EXPECT_EQ (outcome.message, "1 file saved to Exports, but Corvane couldn't write Song Vocals dry.wav. (error 403)");
    ASSERT_EQ (outcome.files.size(), 1);
    EXPECT_EQ (outcome.files[0].getFileName(), "Song Vocals original room.wav");
    EXPECT_EQ (rev::testing::sortedFileNames (out), (std::vector<std::string>{ "Song Vocals original room.wav" }));
}

TEST_F (ExporterTest, ACancelLeavesOlderFilesWholeAndNoneOfTheExport)
{
    // About 54 seconds of audio in two parts, long enough for the cancel to arrive while the
    // export is still working.
    const auto source = result (1200000, { 0, 1 });
    out.createDirectory();
    const auto older = out.getChildFile ("Song Corvane mix.wav");
    older.replaceWithText ("older mix");

    Finished outcome;
    Exporter exporter (source, scene, job ("mpdo"), [&outcome] (bool ok, const juce::String& message, const juce::Array<juce::File>& files)
                       { outcome = { true, ok, message, files }; });
    exporter.startThread();
    // Progress above zero shows that the thread is past its start, so the cancel lands in the
    // middle of the work. The check on done ends the wait if the export finishes or fails first.
    ASSERT_TRUE (pumpUntil ([&]
                            { return exporter.progress() > 0.0f || outcome.done; }));
    exporter.signalThreadShouldExit();
    // The signal only asks the thread to stop; the callback still comes, through the message loop,
    // and reports the cancel.
    ASSERT_TRUE (pumpUntil ([&]
                            { return outcome.done; }));
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Export canceled.");
    EXPECT_TRUE (outcome.files.isEmpty());
    EXPECT_EQ (older.loadFileAsString(), "older mix");
    EXPECT_EQ (rev::testing::sortedFileNames (out), (std::vector<std::string>{ "Song Corvane mix.wav" }));
}

TEST_F (ExporterTest, AResultPostedAfterTheExporterWasDestroyedIsNotDelivered)
{
    bool called = false;
    {
        Exporter exporter (result (4000, { 0 }), scene, job ("d"), [&called] (bool, const juce::String&, const juce::Array<juce::File>&)
                           { called = true; });
        exporter.startThread();
        // Waits for the thread without pumping messages, so its result is posted but can't be
        // delivered before the exporter is destroyed at the end of this block.
        exporter.waitForThreadToExit (rev::testing::realWorkTimeoutMs);
    }
    // Gives the pending message 50 ms to be dispatched. The flag lives outside the block, so a
    // late call would still have somewhere valid to write.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (called);
}
