/*
 * Checks a single source from its files on disk to the samples it plays. The helpers write an
 * analysis folder (source.wav, a dry and a room file for each part, and perhaps meta.json), the
 * tests alter or damage it, and StemSource::open or openOriginal turns it into a source or an
 * error. The tests then look at the facts read from meta.json, the level envelopes, the sample
 * reads and the decay values. Ramps that differ by file, channel and frame reveal a mixed-up read,
 * while constants make levels easy to work out. Decay values come from a track where one is set,
 * so the decay test lets the tracker finish before it sets its own.
 */
#include "jobs/DecayTracker.h"
#include "jobs/StemSource.h"
#include "jobs/tests/JobsTestSupport.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "testing/AllocationGuard.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace rev;
using rev::testing::TempFolder;

namespace
{
using Signal = std::function<float (int channel, std::int64_t frame)>;

// The old file has to go first, since a FIFO can't be made at a path that is taken.
void replaceWithFifo (const juce::File& file)
{
    file.deleteFile();
    rev::testing::makeFifo (file.getFullPathName().toStdString());
}

/** Writes a WAV file with JUCE's writer: 32-bit float unless bits says otherwise. */
void writeWav (const juce::File& file, double rate, int channels, int frames, const Signal& signal, int bits = 32)
{
    // JUCE's output stream appends to an existing file. Several tests write a file a second time,
    // and without this the old header and samples would stay in front.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the stream and completes the WAV header when it is destroyed at the
    // end of this function.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate,
                                                                          static_cast<unsigned int> (channels), bits, {}, 0));
    // A fatal assertion leaves only this helper; the calling test goes on with the failure
    // recorded.
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, signal (c, i));
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
}

// Gives the same value for both channels and all frames, so the level of a full block equals the
// value itself.
Signal constant (float value)
{
    return [value] (int, std::int64_t)
    { return value; };
}

/** A ramp that tells the file, the channel and the frame apart. */
Signal ramp (float base)
{
    // The left channel rises from the base and the right one falls. For ramp (0.1f) frame 500 is
    // 0.35 on the left and -0.15 on the right. The pattern repeats after 1000 frames, and at
    // frames 0, 1000 and so on both channels equal the base.
    return [base] (int c, std::int64_t i)
    { return base + (c == 0 ? 1.0f : -1.0f) * static_cast<float> (i % 1000) / 2000.0f; };
}

// The files of one part. `part` is an index from 0 to 5 into the list of words in writeAnalysis,
// which gives the file names.
struct PartFiles
{
    int part;
    Signal dry, room;
};

/** An analysis folder as the engine leaves it. */
juce::File writeAnalysis (const juce::File& folder, double rate, int frames, const Signal& original, const std::vector<PartFiles>& parts,
                          const juce::String& meta = {}, double partRate = 0.0)
{
    // source.wav is written for each folder, while the part files follow `parts` and meta.json
    // appears only when its text is not empty. A partRate of 0 means that the parts share the
    // original's rate.
    folder.createDirectory();
    writeWav (folder.getChildFile ("source.wav"), rate, 2, frames, original);
    for (const auto& p : parts)
    {
        const juce::String word = juce::StringArray{ "vocals", "drums", "bass", "guitar", "piano", "other" }[p.part];
        writeWav (folder.getChildFile ("dry_" + word + ".wav"), partRate > 0 ? partRate : rate, 2, frames, p.dry);
        writeWav (folder.getChildFile ("room_" + word + ".wav"), partRate > 0 ? partRate : rate, 2, frames, p.room);
    }
    if (meta.isNotEmpty())
        folder.getChildFile ("meta.json").replaceWithText (meta);
    return folder;
}

// A negative part reads the original, and `signal` then plays no role. One channel is returned per
// call, because the ramps differ between left and right.
std::vector<float> readBlock (const StemSource& s, int part, StemSource::PartSignal signal, std::int64_t start, int count, bool rightChannel = false)
{
    std::vector<float> l (static_cast<size_t> (count)), r (static_cast<size_t> (count));
    if (part < 0)
        s.readOriginal (start, count, l.data(), r.data());
    else
        s.readPart (part, signal, start, count, l.data(), r.data());
    return rightChannel ? r : l;
}

// A failure is recorded with its error text and gives null, so a test has to check the pointer
// before it uses the source.
std::shared_ptr<const StemSource> openOrFail (const juce::File& folder)
{
    auto source = StemSource::open (folder);
    EXPECT_TRUE (source) << source.error();
    return source ? source.value() : nullptr;
}

// GoogleTest builds a new fixture for each test, so the tests share no folder and may reuse names.
class StemSourceTest : public ::testing::Test
{
protected:
    TempFolder work;
};
} // namespace

TEST_F (StemSourceTest, AnAnalysisFolderOpensWithItsPartsRoomsAndEnvelopes)
{
    // The first list runs 1.50, 2.50 .. 40.50 and the second 0, -1 .. -11, so a band's value tells
    // its index: band 29 must read 30.5.
    juce::String spectrum40, spectrum12;
    for (int j = 0; j < 40; ++j)
        spectrum40 << (j > 0 ? ", " : "") << juce::String (j + 1) << ".50";
    for (int j = 0; j < 12; ++j)
        spectrum12 << (j > 0 ? ", " : "") << juce::String (-j);
    const auto meta = "{\"mode\": \"single\", \"strength\": \"x-high\", \"stems\": {"
                      "\"vocals\": {\"t60\": 1.500, \"roomDb\": -12.25, \"spectrum\": ["
                      + spectrum40 + "]}, \"bass\": {\"t60\": 0.7, \"roomDb\": -3, \"spectrum\": [" + spectrum12
                      + "]}, \"guitar\": {\"t60\": 2.25, \"spectrum\": [1, 2, 3]}}}";

    // Parts 0, 2 and 3 leave gaps in the numbering, which shows that parts keep their own index
    // instead of being packed together.
    const auto folder = writeAnalysis (work / "A 1", 48000.0, 1000, ramp (0.1f),
                                       { { 0, ramp (0.2f), ramp (0.3f) }, { 2, constant (0.5f), constant (0.25f) }, { 3, constant (0.1f), constant (0.1f) } },
                                       meta);
    writeWav (folder.getChildFile ("dry_drums.wav"), 48000.0, 2, 1000, constant (1.0f)); // no room file: skipped
    // rest.wav is optional. When it is there, it provides rest() and the rest envelope.
    writeWav (folder.getChildFile ("rest.wav"), 48000.0, 2, 1000, constant (0.125f));

    const auto source = openOrFail (folder);
    ASSERT_NE (source, nullptr);
    EXPECT_EQ (source->folder(), folder);
    EXPECT_DOUBLE_EQ (source->sampleRate(), 48000.0);
    EXPECT_EQ (source->lengthInSamples(), 1000);
    EXPECT_TRUE (source->isProcessed());
    EXPECT_EQ (source->partCount(), 3);
    EXPECT_TRUE (source->isPresent (0) && source->isPresent (2) && source->isPresent (3));
    EXPECT_FALSE (source->isPresent (1)) << "a part without its room file is skipped";
    EXPECT_TRUE (source->isSingle());
    // The strength words map to numbers: "x-high" is 3, and the other tests show "low" as 0 and
    // "full" as 2.
    EXPECT_EQ (source->strength(), 3);
    EXPECT_NE (source->rest(), nullptr);

    const auto& vocals = source->measuredRoom (0);
    EXPECT_TRUE (vocals.isMeasured);
    EXPECT_FLOAT_EQ (vocals.t60Seconds, 1.5f);
    EXPECT_FLOAT_EQ (vocals.roomDb, -12.25f);
    EXPECT_FLOAT_EQ (vocals.bandDb[0], 1.5f);
    EXPECT_FLOAT_EQ (vocals.bandDb[29], 30.5f) << "a spectrum of 40 values keeps the first 30";
    const auto& bass = source->measuredRoom (2);
    EXPECT_FLOAT_EQ (bass.bandDb[11], -11.0f);
    EXPECT_FLOAT_EQ (bass.bandDb[12], 0.0f) << "a spectrum of 12 values is followed by zeros";
    const auto& guitar = source->measuredRoom (3);
    EXPECT_FALSE (guitar.isMeasured) << "an entry without roomDb is not measured";
    EXPECT_FLOAT_EQ (guitar.t60Seconds, 2.25f);
    EXPECT_FLOAT_EQ (guitar.roomDb, -120.0f);
    // The guitar's spectrum is dropped because roomDb is missing, not because it has just three
    // values: the test with long numbers reads a list of three. Its t60 is kept all the same.
    EXPECT_FLOAT_EQ (guitar.bandDb[0], 0.0f);
    EXPECT_FLOAT_EQ (source->measuredRoom (1).roomDb, -120.0f);

    // 1000 samples make two 512-sample blocks; the second averages 488 samples and 24 zeros.
    ASSERT_TRUE (source->areEnvelopesReady());
    ASSERT_EQ (source->envelopes().original.size(), 2u);
    ASSERT_EQ (source->envelopes().dry[2].size(), 2u);
    EXPECT_NEAR (source->envelopes().dry[2][0], 0.5f, 1e-6);
    // The last block is divided by its full 512 samples, not by the 488 it holds: 0.5 * sqrt (488
    // / 512) is about 0.488.
    EXPECT_NEAR (source->envelopes().dry[2][1], 0.5 * std::sqrt (488.0 / 512.0), 1e-6);
    EXPECT_NEAR (source->envelopes().room[2][1], 0.25 * std::sqrt (488.0 / 512.0), 1e-6);
    ASSERT_EQ (source->envelopes().rest.size(), 2u);
    EXPECT_NEAR (source->envelopes().rest[0], 0.125f, 1e-6);
    // A part that was skipped or is absent has an empty envelope, so its size must be checked
    // before a block is read.
    EXPECT_TRUE (source->envelopes().dry[1].empty());
    EXPECT_TRUE (source->envelopes().room[4].empty());

    // The level is the root of the mean power of both channels. Averaging the samples first would
    // cancel the ramps: frame 500 has 0.35 and -0.15, a mean power of 0.0725, while their average
    // is only 0.1.
    double sum = 0.0;
    const auto o = ramp (0.1f);
    for (int i = 0; i < 512; ++i)
        sum += 0.5 * (std::pow (static_cast<double> (o (0, i)), 2.0) + std::pow (static_cast<double> (o (1, i)), 2.0));
    EXPECT_NEAR (source->envelopes().original[0], std::sqrt (sum / 512.0), 1e-6);

    // Reads: zeros outside the file, the right channel kept apart, zeros for an absent part.
    const auto left = readBlock (*source, -1, StemSource::PartSignal::dry, -100, 200);
    const auto right = readBlock (*source, -1, StemSource::PartSignal::dry, -100, 200, true);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (left[static_cast<size_t> (i)], 0.0f);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_FLOAT_EQ (left[static_cast<size_t> (100 + i)], o (0, i));
        EXPECT_FLOAT_EQ (right[static_cast<size_t> (100 + i)], o (1, i));
    }
    // Frames 990..1009 cross the end of the file at 1000: index 9 is the last real sample and
    // index 10 the first zero.
    const auto tail = readBlock (*source, 0, StemSource::PartSignal::room, 990, 20);
    EXPECT_FLOAT_EQ (tail[0], ramp (0.3f) (0, 990));
    EXPECT_EQ (tail[10], 0.0f);
    for (float v : readBlock (*source, 1, StemSource::PartSignal::dry, 0, 300))
        EXPECT_EQ (v, 0.0f);
}

TEST_F (StemSourceTest, AMissingMetaJsonGivesTheDefaultsAndModeWordsAreExact)
{
    // Part 5 is the last index, and no meta text is passed, so the folder has no meta.json.
    const auto folder = writeAnalysis (work / "plain", 44100.0, 600, ramp (0.0f), { { 5, constant (0.1f), constant (0.2f) } });
    auto source = openOrFail (folder);
    ASSERT_NE (source, nullptr);
    EXPECT_FALSE (source->isSingle());
    EXPECT_EQ (source->strength(), 2);
    // The present part 5 and the absent ones share the same defaults: not measured, a decay of 0
    // and a room level of -120 dB.
    for (int part = 0; part < kPartCount; ++part)
    {
        const auto& room = source->measuredRoom (part);
        EXPECT_FALSE (room.isMeasured);
        EXPECT_EQ (room.t60Seconds, 0.0f);
        EXPECT_EQ (room.roomDb, -120.0f);
    }
    EXPECT_TRUE (source->envelopes().rest.empty()) << "no rest.wav, no rest envelope";

    // The three texts are a wrong capital with an unknown strength word, text that is no JSON, and
    // valid JSON with the wrong types. Each falls back to the defaults instead of failing the
    // open.
    for (const char* meta : { R"({"mode": "Single", "strength": "bogus"})", "{ not json", R"({"mode": 1, "stems": []})" })
    {
        SCOPED_TRACE (meta);
        // Opening the same folder again reads the new text, as the changed result at the end of
        // this test shows.
        folder.getChildFile ("meta.json").replaceWithText (meta);
        source = openOrFail (folder);
        ASSERT_NE (source, nullptr);
        EXPECT_FALSE (source->isSingle());
        EXPECT_EQ (source->strength(), 2);
    }
    folder.getChildFile ("meta.json").replaceWithText (R"({"mode": "single", "strength": "full"})");
    source = openOrFail (folder);
    EXPECT_TRUE (source->isSingle());
    EXPECT_EQ (source->strength(), 2);
}

TEST_F (StemSourceTest, AMetaJsonWithLongNumbersDeepNestingOrBrokenTextReadsSafely)
{
    const auto folder = writeAnalysis (work / "meta", 44100.0, 300, constant (0.1f), { { 0, constant (0.2f), constant (0.3f) } });
    // As a number this is about 1.2e39, above the largest float of about 3.4e38, though a double
    // can still hold it.
    const juce::String fortyDigits = "1234567890123456789012345678901234567890";
    folder.getChildFile ("meta.json").replaceWithText (R"({"mode": "single", "strength": "x-high", "stems": {"vocals": {"t60": )" + fortyDigits + R"(, "roomDb": -)" + fortyDigits + R"(, "spectrum": [)" + fortyDigits + R"(, 2.5, 1e-400]}}})");
    auto source = openOrFail (folder);
    ASSERT_NE (source, nullptr);
    EXPECT_TRUE (source->isSingle());
    EXPECT_EQ (source->strength(), 3);
    const auto& vocals = source->measuredRoom (0);
    // The entry counts as measured because roomDb is there, even though its value is out of range
    // and gives way to -120.
    EXPECT_TRUE (vocals.isMeasured);
    EXPECT_EQ (vocals.t60Seconds, 0.0f) << "a value beyond a float's range takes the default";
    EXPECT_EQ (vocals.roomDb, -120.0f);
    EXPECT_EQ (vocals.bandDb[0], 0.0f);
    EXPECT_EQ (vocals.bandDb[1], 2.5f);
    // 1e-400 is too small even for a double and ends up as 0. The good value beside it, 2.5, is
    // kept.
    EXPECT_EQ (vocals.bandDb[2], 0.0f);

    // The brackets are balanced, so only their depth is at issue. A parser that calls itself for
    // each level could run out of stack here.
    const auto deep = std::string (100000, '[') + std::string (100000, ']');
    // The mode and strength come before the damage in each text. A reader that kept what it had
    // parsed so far would report single and 3, so the defaults show that the whole text is
    // dropped.
    const std::string broken[] = { R"({"mode": "single", "strength": "x-high", "deep": )" + deep + "}",
                                   R"({"mode": "single", "strength": "x-high",})",
                                   R"({"mode": "single", "strength": "x-high)",
                                   R"({"mode": "single" "strength": "x-high"})" };
    for (const auto& text : broken)
    {
        // The first text is over 200000 characters long, so the trace shows just its start.
        SCOPED_TRACE (text.substr (0, 80));
        folder.getChildFile ("meta.json").replaceWithText (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
        source = openOrFail (folder);
        ASSERT_NE (source, nullptr);
        EXPECT_FALSE (source->isSingle()) << "broken text reads as a missing meta.json";
        EXPECT_EQ (source->strength(), 2);
        EXPECT_FALSE (source->measuredRoom (0).isMeasured);
    }
}

TEST_F (StemSourceTest, FoldersThatCannotPlayFailWithTheirTextAndCode)
{
    const juce::String noAudio = "Corvane couldn't open the processed audio. (error 105)";
    const juce::String wrongRate = "The processed parts don't match the audio's sample rate. (error 106)";
    const juce::String noParts = "This analysis has no processed parts. (error 107)";

    // Each case starts from a good folder with one part, spoils one thing and names the error
    // expected from open.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> damage;
        juce::String expected;
    };
    const Case cases[] = {
        { "no part files", [] (const juce::File& f)
          { f.getChildFile ("dry_vocals.wav").deleteFile(); f.getChildFile ("room_vocals.wav").deleteFile(); },
          noParts },
        { "part files are folders", [] (const juce::File& f)
          {
              // A folder that bears the file's name does not count as a dry file. The part is
              // skipped, and with no part left the error is 107 rather than 105.
              f.getChildFile ("dry_vocals.wav").deleteFile();
              f.getChildFile ("dry_vocals.wav").createDirectory();
          },
          noParts },
        { "no source.wav", [] (const juce::File& f)
          { f.getChildFile ("source.wav").deleteFile(); },
          noAudio },
        { "a dry file that is not WAV", [] (const juce::File& f)
          { f.getChildFile ("dry_vocals.wav").replaceWithText ("RIFF but not really"); },
          noAudio },
        { "a truncated room file", [] (const juce::File& f)
          {
              // 30 bytes end inside the WAV header, before any sample. The file still exists, so
              // the part is not skipped and the open fails.
              juce::MemoryBlock bytes;
              f.getChildFile ("room_vocals.wav").loadFileAsData (bytes);
              f.getChildFile ("room_vocals.wav").replaceWithData (bytes.getData(), 30);
          },
          noAudio },
        { "a rest.wav without samples", [] (const juce::File& f)
          { writeWav (f.getChildFile ("rest.wav"), 44100.0, 2, 0, constant (0.0f)); },
          noAudio },
        // A FIFO or a device in a result's place fails at once: it is never opened to wait for a writer.
        { "a FIFO as source.wav", [] (const juce::File& f)
          { replaceWithFifo (f.getChildFile ("source.wav")); },
          noAudio },
        { "a FIFO as the dry file", [] (const juce::File& f)
          { replaceWithFifo (f.getChildFile ("dry_vocals.wav")); },
          noAudio },
        { "a link to a device as the room file", [] (const juce::File& f)
          {
              // The link resolves to a device that delivers zeros without end, so reading it to
              // its end would never finish.
              const auto room = f.getChildFile ("room_vocals.wav");
              room.deleteFile();
              ASSERT_EQ (::symlink ("/dev/zero", room.getFullPathName().toRawUTF8()), 0);
          },
          noAudio },
        { "a room file at another rate", [] (const juce::File& f)
          { writeWav (f.getChildFile ("room_vocals.wav"), 44101.0, 2, 100, constant (0.0f)); },
          wrongRate },
        { "a dry file at another rate", [] (const juce::File& f)
          { writeWav (f.getChildFile ("dry_vocals.wav"), 48000.0, 2, 100, constant (0.0f)); },
          wrongRate },
        { "a rest.wav at another rate", [] (const juce::File& f)
          { writeWav (f.getChildFile ("rest.wav"), 22050.0, 1, 100, constant (0.0f)); },
          wrongRate },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case has its own folder, so the damage of one can't reach the next.
        const auto folder = writeAnalysis (work / c.name, 44100.0, 100, constant (0.1f), { { 0, constant (0.2f), constant (0.3f) } });
        c.damage (folder);
        // The optional starts empty because the result is only made inside the timed call. If that
        // call does not finish in time, the assertion ends the test before the value is used.
        std::optional<Expected<std::shared_ptr<const StemSource>>> opened;
        ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                                   { opened = StemSource::open (folder); }));
        const auto& source = *opened;
        EXPECT_FALSE (source);
        EXPECT_EQ (source.error(), c.expected);
    }

    // The rate check allows half a hertz either way.
    const auto folder = writeAnalysis (work / "rate", 48000.0, 100, constant (0.1f), { { 0, constant (0.2f), constant (0.3f) } });
    // The first rate case above has 44101 Hz against 44100, which is already too far apart. Here
    // the limit itself is tried.
    auto source = openOrFail (folder);
    ASSERT_NE (source, nullptr);
    // A WAV header stores its rate as a whole number, so a file can't hold 48000.4. The test
    // therefore moves the source's rate around the file's fixed 48000 Hz.
    StemSource at;
    // This is a reference into `at`, so each assignment below changes what checkSampleRate
    // compares: 0.4 Hz off passes and 0.6 Hz fails.
    auto& rate = StemSourceTestAccess::contents (at).sampleRate;
    rate = 48000.4;
    EXPECT_TRUE (checkSampleRate (source->partReaders (0).room, at).wasOk());
    rate = 47999.6;
    EXPECT_TRUE (checkSampleRate (source->partReaders (0).room, at).wasOk());
    rate = 48000.6;
    const auto tooFar = checkSampleRate (source->partReaders (0).room, at);
    EXPECT_TRUE (tooFar.failed());
    EXPECT_EQ (tooFar.error(), wrongRate);
    EXPECT_EQ (tooFar.errorCode(), ErrorCode::processedRateMismatch);
}

TEST_F (StemSourceTest, MonoAndIntegerFilesWrittenBySoxReadIntoBothChannels)
{
    const auto file = work / "mono.wav";
    juce::ChildProcess sox;
    // The sox program must be installed, otherwise the test fails here. It provides mono 24-bit
    // samples from a writer other than JUCE's, and 0.05 s at 44100 Hz makes 2205 frames.
    ASSERT_TRUE (sox.start (juce::StringArray{ "sox", "-n", "-r", "44100", "-c", "1", "-b", "24", file.getFullPathName(), "synth", "0.05",
                                               "sine", "440", "vol", "0.5" }));
    // sox runs as its own process, so the file is complete only after this wait of at most 20
    // seconds.
    sox.waitForProcessToFinish (20000);
    ASSERT_TRUE (file.existsAsFile());

    const auto opened = StemSource::openOriginal (file);
    ASSERT_TRUE (opened) << opened.error();
    const auto& source = opened.value();
    ASSERT_NE (source, nullptr);
    EXPECT_FALSE (source->isProcessed());
    EXPECT_EQ (source->partCount(), 0);
    // A source opened from a single file reports the folder that holds the file.
    EXPECT_EQ (source->folder(), work.get());
    EXPECT_EQ (source->lengthInSamples(), 2205);

    const auto left = readBlock (*source, -1, StemSource::PartSignal::dry, 0, 2205);
    const auto right = readBlock (*source, -1, StemSource::PartSignal::dry, 0, 2205, true);
    // The only channel of a mono file is heard on both sides.
    EXPECT_EQ (left, right);
    float peak = 0.0f;
    for (float v : left)
        peak = std::max (peak, std::abs (v));
    EXPECT_NEAR (peak, 0.5f, 0.01f) << "integer samples arrive as floats in -1 .. 1";
    // A 440 Hz cycle lasts about 100.2 samples, so sample 25 lies almost on the first crest, at
    // about 0.5. This checks scale, sign and position together.
    EXPECT_NEAR (left[25], 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * 25.0 / 44100.0)), 1e-4f);

    // A 64-bit float file is no format the mapped reader can copy, and a file cut inside its data
    // can't be mapped whole: both fail rather than play silence where samples should be.
    const auto wide = work / "wide.wav";
    const auto cut = work / "cut.wav";
    juce::ChildProcess sox64;
    ASSERT_TRUE (sox64.start (juce::StringArray{ "sox", "-n", "-r", "44100", "-c", "2", "-b", "64", "-e", "floating-point",
                                                 wide.getFullPathName(), "synth", "0.05", "sine", "440" }));
    sox64.waitForProcessToFinish (20000);
    EXPECT_EQ (StemSource::openOriginal (wide).error(), "Corvane couldn't open the processed audio. (error 105)");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // 2205 frames of 3 bytes make 6615 bytes of samples. Without the last 3000 the file ends among
    // them, while its header still announces them all.
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() - 3000));
    EXPECT_EQ (StemSource::openOriginal (cut).error(), "Corvane couldn't open the processed audio. (error 105)");
    EXPECT_EQ (StemSource::openOriginal (work / "missing.wav").error(), "Corvane couldn't open the processed audio. (error 105)");
}

TEST_F (StemSourceTest, OriginalDecayFollowsTheTrackElseTheMeasuredValue)
{
    const auto folder = writeAnalysis (work / "decay", 44100.0, 200, constant (0.1f),
                                       { { 1, constant (0.2f), constant (0.3f) } },
                                       R"({"stems": {"drums": {"t60": 0.8, "roomDb": -6}}})");
    // The tracker is held before the folder is opened, so that the source gets its decay tracks
    // from it.
    const SharedServiceHandle<DecayTracker> tracker;
    const auto source = openOrFail (folder);
    ASSERT_NE (source, nullptr);
    EXPECT_FLOAT_EQ (source->originalDecayAt (1, 3.0), 0.8f) << "no track yet, or the tracker's zeros: the meta.json value";
    // This wait must come before the tracks set below, since the tracker could otherwise deliver
    // its own later and replace them.
    ASSERT_TRUE (rev::testing::waitForDecayTracks (*source));
    EXPECT_FLOAT_EQ (source->originalDecayAt (1, 3.0), 0.8f) << "200 samples hold no frame: a track of zeros";
    EXPECT_FALSE (source->hasDecayTrack (0)) << "a part that is not present";
    // An index outside 0..5 is a valid question and is answered with false.
    EXPECT_FALSE (source->hasDecayTrack (-1));
    EXPECT_FALSE (source->hasDecayTrack (6));

    // The track starts at 1.0 s with a step of 0.5 s, so its values lie at 1.0 and 1.5 s. 1.25 s
    // falls halfway and gives 2.5; earlier and later times hold the first and last value.
    StemSourceTestAccess::setDecayTrack (*source, 1, std::make_shared<const rvb::DecayTrack> (rvb::DecayTrack{ 1.0, 0.5, { 2.0f, 3.0f } }));
    EXPECT_TRUE (source->hasDecayTrack (1));
    EXPECT_FLOAT_EQ (source->originalDecayAt (1, 0.0), 2.0f);
    EXPECT_FLOAT_EQ (source->originalDecayAt (1, 1.25), 2.5f);
    EXPECT_FLOAT_EQ (source->originalDecayAt (1, 10.0), 3.0f);
    EXPECT_EQ (source->originalDecayAt (0, 1.0), 0.0f) << "a part that is not present";
    EXPECT_EQ (source->originalDecayAt (7, 1.0), 0.0f);

    // 0.75 s lies halfway between 4 at 0.5 s and 0 at 1.0 s, which gives 2. If zeros were passed
    // over, the answer would be 4.
    StemSourceTestAccess::setDecayTrack (*source, 1, std::make_shared<const rvb::DecayTrack> (rvb::DecayTrack{ 0.0, 0.5, { 0.0f, 4.0f, 0.0f } }));
    EXPECT_FLOAT_EQ (source->originalDecayAt (1, 0.75), 2.0f) << "zeros inside a track take part";
    StemSourceTestAccess::setDecayTrack (*source, 1, std::make_shared<const rvb::DecayTrack> (rvb::DecayTrack{ 0.0, 0.5, { 0.0f, 0.0f } }));
    EXPECT_FLOAT_EQ (source->originalDecayAt (1, 0.75), 0.8f) << "a track of zeros: the meta.json value";
    // A step of 0 gives 0: neither the track's value of 1 nor the 0.8 from meta.json is used.
    StemSourceTestAccess::setDecayTrack (*source, 1, std::make_shared<const rvb::DecayTrack> (rvb::DecayTrack{ 0.0, 0.0, { 1.0f } }));
    EXPECT_EQ (source->originalDecayAt (1, 0.75), 0.0f);
}

TEST_F (StemSourceTest, ReadsAndPrefetchNeitherAllocateNorBlock)
{
    const auto folder = writeAnalysis (work / "rt", 44100.0, 5000, ramp (0.1f), { { 0, ramp (0.2f), ramp (0.3f) } });
    // A mono rest.wav beside the stereo parts brings the one-channel path into the reads below.
    writeWav (folder.getChildFile ("rest.wav"), 44100.0, 1, 5000, constant (0.25f));
    const auto source = openOrFail (folder);
    ASSERT_NE (source, nullptr);

    // Both buffers match the largest count used below, and as plain arrays they need no allocation
    // of their own.
    float left[700], right[700];
    // The guard starts after the source is open, because opening may allocate.
    rev::testing::AllocationGuard guard;
    // With up to 700 frames these starts cover a read wholly before the file, one across its
    // start, one from its first sample, one from its last sample, one across its end and one far
    // beyond it.
    for (std::int64_t start : { static_cast<std::int64_t> (-800), static_cast<std::int64_t> (-100), static_cast<std::int64_t> (0), static_cast<std::int64_t> (4999), static_cast<std::int64_t> (4800), static_cast<std::int64_t> (100000) })
    {
        // A count of 0 is allowed and must be as free of allocations as the rest.
        for (int count : { 0, 1, 333, 700 })
        {
            source->readOriginal (start, count, left, right);
            source->readPart (0, StemSource::PartSignal::dry, start, count, left, right);
            source->readPart (0, StemSource::PartSignal::room, start, count, left, right);
            // Part 4 is absent, so this covers the path that only fills in zeros.
            source->readPart (4, StemSource::PartSignal::room, start, count, left, right);
            // The rest signal is read straight from its reader, which has no part index.
            readStereoBlock (source->rest().get(), start, count, left, right);
            // The prefetch range is ten times the read, so it also reaches past both ends of the
            // file.
            source->prefetchAround (start, count * 10);
        }
    }
    source->notePlayPosition (1234);
    EXPECT_EQ (guard.allocations(), 0);
    // Frees are counted too, since releasing memory can block an audio thread just as allocating
    // can.
    EXPECT_EQ (guard.frees(), 0);
    // The last read started at 100000, far past the 5000 frames, so the buffer must hold zeros.
    EXPECT_FLOAT_EQ (left[0], 0.0f);
}
