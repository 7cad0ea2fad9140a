/*
 * Checks how an analysis gets its folder, its source.wav, its cache key and its session id. The
 * audio goes in as real files made by the sox and ffmpeg command line tools, so both must be
 * installed. The tests work in temporary folders and look at what is left on disk as well as at
 * the result, because a failed or cancelled copy must leave neither a source.wav nor a partial
 * file. Error texts are compared word for word, with their numbers. Several cases depend on the
 * copy going in blocks of 65536 frames.
 */
#include "core/settings/SettingsFile.h"
#include "jobs/AnalysisFolder.h"
#include "jobs/tests/JobsTestSupport.h"
#include "testing/ScopedFileSizeLimit.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

using namespace rev;
using rev::testing::IsolatedHome;
using rev::testing::TempFolder;

namespace
{
/** Makes a file of `lengthInSamples` frames with sox. */
juce::File makeAudio (const juce::File& file, int rate, int channels, const juce::String& lengthInSamples,
                      const juce::String& extra = "synth sine 440")
{
    // The arguments go to sox as a list without a shell, so a path with spaces stays one argument.
    juce::ChildProcess sox;
    juce::StringArray args{ "sox", "-r", juce::String (rate), "-c", juce::String (channels), "-n",
                            "-r", juce::String (rate), "-c", juce::String (channels), "-b", "16",
                            file.getFullPathName() };
    // The length is put in behind the word "synth": "synth sine 440" becomes "synth 30000s sine
    // 440", where the s makes sox count samples rather than seconds. An effect text without that
    // word would lose the length.
    args.addTokens (extra.replace ("synth", "synth " + lengthInSamples + "s"), " ", "");
    EXPECT_TRUE (sox.start (args)) << args.joinIntoString (" ");
    sox.waitForProcessToFinish (30000);
    EXPECT_EQ (sox.getExitCode(), 0u) << args.joinIntoString (" ") << sox.readAllProcessOutput();
    return file;
}

std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream; `true` has it deleted also when the file can't be
    // opened as WAV, and the result is then null.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

int filesIn (const juce::File& folder)
{
    // Visible files and dot files are counted apart and added up, so that a temporary file with a
    // hidden name is noticed too.
    return folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*")
           + folder.getNumberOfChildFiles (juce::File::findFiles, ".*");
}
} // namespace

TEST (AnalysisFolder, NamesAreLegalCutAndTaggedWithEightHexDigits)
{
    TempFolder base;
    // A name with nothing legal or only spaces in it becomes "Audio". The cut comes at 40
    // characters: 39 times x and six spaces are cut to 39 and one space, which is then trimmed
    // away, while 45 times y keep 40.
    const std::pair<juce::String, juce::String> cases[] = {
        { "My Song", "My Song" },
        { "\"#@,;:<>*^|?\\/", "Audio" },
        { "   ", "Audio" },
        { "", "Audio" },
        { "a:b/c", "abc" },
        { juce::String::repeatedString ("x", 39) + "      tail", juce::String::repeatedString ("x", 39) },
        { juce::String::repeatedString ("y", 45), juce::String::repeatedString ("y", 40) },
    };
    for (const auto& [given, expected] : cases)
    {
        const auto folder = makeAnalysisFolder (given, base.get());
        EXPECT_TRUE (folder.isDirectory()) << given;
        EXPECT_EQ (folder.getParentDirectory(), base.get());
        const auto name = folder.getFileName();
        // The last nine characters are the space and the eight digits of the tag.
        EXPECT_EQ (name.dropLastCharacters (9), expected) << given;
        EXPECT_EQ (name.substring (name.length() - 9, name.length() - 8), " ");
        EXPECT_TRUE (name.getLastCharacters (8).containsOnly ("0123456789abcdef")) << name;
    }
    // The same name in the same base gives two folders, so the tag can't depend on the name alone.
    EXPECT_NE (makeAnalysisFolder ("Take", base.get()), makeAnalysisFolder ("Take", base.get()));
}

TEST (AnalysisFolder, AnEmptyBaseMeansTheCacheFolder)
{
    // Has to stand before the call, so that the cache folder is looked up in the temporary home
    // and not in the user's own.
    IsolatedHome home;
    const auto folder = makeAnalysisFolder ("Take", {});
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (folder.isAChildOf (home.root.get())) << folder.getFullPathName();
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "Cache");
}

TEST (PrepareSourceWav, WritesTwoChannelsOfFloatAtTheFilesRate)
{
    TempFolder temp;
    struct Case
    {
        int rate, channels;
        const char* effect;
    };
    // One channel must come out on both sides, two stay as they are, and of six the first two are
    // kept. Each channel has its own tone, so a mixed-up channel would show. The three rates show
    // that nothing is resampled.
    const Case cases[] = {
        { 44100, 1, "synth sine 440" },
        { 48000, 2, "synth sine 440 sine 660" },
        { 22050, 6, "synth sine 100 sine 200 sine 300 sine 400 sine 500 sine 600" },
    };
    for (const auto& c : cases)
    {
        const auto input = makeAudio (temp / ("in" + juce::String (c.channels) + ".wav"), c.rate, c.channels, "30000", c.effect);
        const auto folder = temp / ("out" + juce::String (c.channels));
        const auto prepared = prepareSourceWav (input, folder, nullptr);
        ASSERT_TRUE (prepared.hasValue()) << prepared.error();
        // The count reported is that of the input, although the file written has two channels in
        // each case.
        EXPECT_EQ (prepared.value().channelCount, c.channels);

        auto original = static_cast<std::unique_ptr<juce::AudioFormatReader>> (readWav (input));
        auto written = readWav (folder.getChildFile ("source.wav"));
        ASSERT_NE (written, nullptr);
        EXPECT_EQ (written->numChannels, 2u);
        EXPECT_EQ (written->bitsPerSample, 32u);
        EXPECT_TRUE (written->usesFloatingPointData);
        EXPECT_EQ (written->sampleRate, static_cast<double> (c.rate));
        EXPECT_EQ (written->lengthInSamples, 30000);

        juce::AudioBuffer<float> in (static_cast<int> (original->numChannels), 30000), out (2, 30000);
        original->read (&in, 0, 30000, 0, true, true);
        written->read (&out, 0, 30000, 0, true, true);
        const int right = c.channels > 1 ? 1 : 0;
        // At 44100 Hz the 440 Hz tone repeats about every 100 frames; a step of 97 therefore moves
        // through its phases instead of meeting the same sample value again and again.
        for (int i = 0; i < 30000; i += 97)
        {
            // Compared exactly: 16-bit samples fit into a float without loss, so the copy has no
            // rounding to excuse.
            ASSERT_EQ (out.getSample (0, i), in.getSample (0, i)) << c.channels << " channels, frame " << i;
            ASSERT_EQ (out.getSample (1, i), in.getSample (right, i)) << c.channels << " channels, frame " << i;
        }
        EXPECT_EQ (filesIn (folder), 1) << "no temporary file is left";
    }
}

TEST (PrepareSourceWav, HalfASecondIsTheShortestFileAccepted)
{
    TempFolder temp;
    // One frame less than half a second at 44100 Hz; the 22050 frames further down are exactly
    // half a second.
    const auto shortFile = makeAudio (temp / "short file.wav", 44100, 2, "22049");
    const auto tooShort = prepareSourceWav (shortFile, temp / "a", nullptr);
    EXPECT_FALSE (tooShort.hasValue());
    EXPECT_EQ (tooShort.error(), "short file.wav is too short. (error 202)");
    EXPECT_FALSE ((temp / "a/source.wav").exists());

    const auto enough = makeAudio (temp / "enough.wav", 44100, 2, "22050");
    const auto accepted = prepareSourceWav (enough, temp / "b", nullptr);
    EXPECT_TRUE (accepted.hasValue()) << accepted.error();
}

TEST (PrepareSourceWav, TheCallbackSeesEachBlocksStartAndCanStopTheCopy)
{
    TempFolder temp;
    const auto input = makeAudio (temp / "long.wav", 44100, 2, "200000");
    std::vector<float> seen;
    ASSERT_TRUE (prepareSourceWav (input, temp / "all", [&] (float f)
                                   { seen.push_back (f); return true; })
                     .hasValue());
    // The callback gets the block's first frame divided by the length. 200000 frames make four
    // blocks, the last one of 3392 frames, and there is no closing call with 1.
    const std::vector<float> expected{ 0.0f, 65536.0f / 200000.0f, 131072.0f / 200000.0f, 196608.0f / 200000.0f };
    EXPECT_EQ (seen, expected);

    // Stops at each of the four calls in turn, so the last block is covered as well as the first.
    for (int stopAfter = 1; stopAfter <= 4; ++stopAfter)
    {
        const auto folder = temp / ("stop" + juce::String (stopAfter));
        int calls = 0;
        const auto stopped = prepareSourceWav (input, folder, [&] (float)
                                               { return ++calls < stopAfter; });
        EXPECT_FALSE (stopped.hasValue());
        EXPECT_EQ (stopped.error(), "Canceled");
        EXPECT_FALSE (folder.getChildFile ("source.wav").exists());
        EXPECT_EQ (filesIn (folder), 0) << stopAfter;
    }
}

TEST (PrepareSourceWav, UnreadableInputIsError201)
{
    TempFolder temp;
    (temp / "notes.txt").replaceWithText ("not audio");
    // The message holds the file's name without its folder.
    EXPECT_EQ (prepareSourceWav (temp / "notes.txt", temp / "a", nullptr).error(), "Corvane can't read notes.txt. (error 201)");

    // A FIFO is refused at once, never opened to wait for a writer.
    rev::testing::makeFifo ((temp / "piped.wav").getFullPathName().toStdString());
    juce::String piped;
    // Run under a time limit, because opening a FIFO that has no writer would block and hang the
    // whole test run.
    ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                               { piped = prepareSourceWav (temp / "piped.wav", temp / "p", nullptr).error(); }));
    EXPECT_EQ (piped, "Corvane can't read piped.wav. (error 201)");

    // An MP3 file that is cut off once its first block is copied, as on a drive that goes away:
    // the MP3 reader fails the next block.
    const auto broken = temp / "broken.mp3";
    // Five seconds are 220500 frames, four blocks if the copy ran to its end, so one callback
    // shows that it broke off early.
    rev::testing::runTool ({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100:duration=5", "-c:a", "libmp3lame", broken.getFullPathName() });
    int blocksCopied = 0;
    // If truncate() failed, the callback would return false and the error would be "Canceled", so
    // the test can't pass without the file having been cut.
    const auto cutOff = prepareSourceWav (broken, temp / "b", [&] (float)
                                          { ++blocksCopied; return ::truncate (broken.getFullPathName().toRawUTF8(), 0) == 0; });
    EXPECT_EQ (blocksCopied, 1) << "the copy breaks off after its first block";
    EXPECT_FALSE (cutOff.hasValue());
    EXPECT_EQ (cutOff.error(), "Corvane can't read broken.mp3. (error 201)");
    EXPECT_EQ (filesIn (temp / "b"), 0) << "the partial file is gone";
}

TEST (PrepareSourceWav, OpensAFileByItsContentOrAsCafWithNothingInstalledFirst)
{
    TempFolder temp;
    struct Case
    {
        const char* what;
        const char* writtenAs; // the extension sox chose the format from
        const char* renamedTo;
    };
    // The first file's extension contradicts its content and the second has none, so those two can
    // be opened by content alone.
    const Case cases[] = {
        { "a WAV file named .aif", "wav", ".aif" },
        { "a FLAC file without extension", "flac", "" },
        { "a CAF file", "caf", ".caf" },
    };
    for (const auto& c : cases)
    {
        const auto written = makeAudio (temp / (juce::String ("written.") + c.writtenAs), 44100, 2, "30000");
        // Renamed only after it is written, since sox chooses the format by the extension. The
        // inputs are take-wav.aif, take-flac and take-caf.caf.
        const auto input = temp / (juce::String ("take-") + c.writtenAs + c.renamedTo);
        ASSERT_TRUE (written.moveFileTo (input)) << c.what;
        const auto prepared = prepareSourceWav (input, temp / c.writtenAs, nullptr);
        ASSERT_TRUE (prepared.hasValue()) << c.what << ": " << prepared.error();
        EXPECT_EQ (prepared.value().channelCount, 2) << c.what;
        const auto source = readWav ((temp / c.writtenAs).getChildFile ("source.wav"));
        ASSERT_NE (source, nullptr) << c.what;
        EXPECT_EQ (source->lengthInSamples, 30000) << c.what;
    }
}

TEST (PrepareSourceWav, AFolderThatCantBeWrittenIsError203)
{
    TempFolder temp;
    const auto input = makeAudio (temp / "in.wav", 44100, 2, "30000");
    (temp / "occupied").replaceWithText ("a file where the folder should be");
    // A plain file holds the folder's name, so the folder can't be created whatever rights the
    // user running the tests has.
    const auto prepared = prepareSourceWav (input, temp / "occupied", nullptr);
    EXPECT_FALSE (prepared.hasValue());
    EXPECT_EQ (prepared.error(), "Corvane can't write to its cache folder. (error 203)");
}

TEST (PrepareSourceWav, AFullDiskIsError203AndLeavesNoPartialFile)
{
    TempFolder temp;
    // As stereo float this takes 441000 × 8 = 3528000 bytes, far above the limit of 300000, which
    // is reached after about 37500 frames, within the first block. The input is made before the
    // limit is set, because it is larger than that itself.
    const auto input = makeAudio (temp / "in.wav", 44100, 2, "441000");
    const auto folder = temp / "out";
    folder.createDirectory();

    // A file-size limit fails writes the way a full disk does.
    std::optional<Expected<PreparedSource>> prepared;
    {
        // The limit ends with this scope, before the checks run; the optional carries the result
        // out of it.
        const rev::testing::ScopedFileSizeLimit limit (300000);
        prepared.emplace (prepareSourceWav (input, folder, nullptr));
    }

    EXPECT_FALSE (prepared->hasValue());
    EXPECT_EQ (prepared->error(), "Corvane can't write to its cache folder. (error 203)");
    EXPECT_EQ (filesIn (folder), 0);
}

TEST (PrepareSourceWav, AFailureOrACancelLeavesNoOlderSourceWavBehind)
{
    TempFolder temp;
    const auto good = makeAudio (temp / "good.wav", 44100, 2, "441000");
    const auto tooShort = makeAudio (temp / "short.wav", 44100, 2, "1000");
    (temp / "notes.txt").replaceWithText ("not audio");

    struct Case
    {
        const char* name;
        juce::File input;
        std::function<bool (float)> progress;
        rlim_t sizeLimit;
    };
    // A size limit of 0 means none. The four cases fail at different points: on opening, on the
    // length check, at the first callback and while writing.
    const Case cases[] = {
        { "unreadable", temp / "notes.txt", nullptr, 0 },
        { "too short", tooShort, nullptr, 0 },
        { "cancelled", good, [] (float)
          { return false; },
          0 },
        { "full disk", good, nullptr, 300000 },
    };
    for (const auto& c : cases)
    {
        const auto folder = temp / c.name;
        // A good run first puts a source.wav in the folder. Its absence after the second run then
        // shows that the failing run removed it, not merely that it wrote none.
        ASSERT_TRUE (prepareSourceWav (good, folder, nullptr).hasValue()) << c.name;
        std::optional<Expected<PreparedSource>> prepared;
        {
            // Held in an optional so that only the case that needs a limit gets one, and lifted
            // before the next case prepares its good file.
            std::optional<rev::testing::ScopedFileSizeLimit> limit;
            if (c.sizeLimit > 0)
                limit.emplace (c.sizeLimit);
            prepared.emplace (prepareSourceWav (c.input, folder, c.progress));
        }
        EXPECT_FALSE (prepared->hasValue()) << c.name;
        EXPECT_FALSE (folder.getChildFile ("source.wav").exists()) << c.name;
    }
}

TEST (AnalysisKey, FollowsTheFileAsItIsAndTheRequest)
{
    TempFolder temp;
    const auto file = temp / "song.wav";
    file.replaceWithText ("abc");
    // A fixed time makes the hashed text predictable; the 3 in it is the size of "abc" in bytes.
    file.setLastModificationTime (juce::Time (1700000000000));
    const AnalysisOptions mix;
    const auto key = analysisKey (file, mix);

    // The documented hash of "v8|<path>|3|1700000000000|mix vocals,drums,bass,guitar,piano,other high".
    const auto text = "v8|" + file.getFullPathName() + "|3|1700000000000|mix vocals,drums,bass,guitar,piano,other high";
    // Each character is added to 101 times the hash so far, wrapping at 64 bits: "v8" gives 118 ×
    // 101 + 56 = 11974. The constants and the text are written out here rather than taken from the
    // code under test, so a change to the key shows up as a failure.
    juce::uint64 h = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        h = h * 101u + static_cast<juce::uint64> (p.getAndAdvance());
    EXPECT_EQ (key, "an_" + juce::String::toHexString (static_cast<juce::int64> (h)));
    EXPECT_TRUE (key.substring (3).containsOnly ("0123456789abcdef"));
    // The hex digits are not padded, so the first one is not a zero.
    EXPECT_NE (key.substring (3, 4), "0");

    AnalysisOptions single;
    single.single = true;
    EXPECT_NE (analysisKey (file, single), key);
    // One second later, with path, size and options unchanged, so the time alone makes the
    // difference.
    file.setLastModificationTime (juce::Time (1700000001000));
    EXPECT_NE (analysisKey (file, mix), key) << "a touched file is another analysis";
    // A file that doesn't exist still gets a key and not an error.
    EXPECT_EQ (analysisKey (temp / "missing.wav", mix).substring (0, 3), "an_");
}

TEST (AnalysisKey, ARememberedFolderIsFoundWhileItHoldsItsResult)
{
    TempFolder temp;
    const auto file = temp / "song.wav";
    file.replaceWithText ("abc");
    const auto folder = makeAnalysisFolder ("song", temp.get());
    const AnalysisOptions options;
    EXPECT_EQ (findCachedAnalysis (file, options), "");

    rememberAnalysis (file, options, folder.getFullPathName());
    // The setting is stored under the analysis key itself, with the folder's full path as its
    // value.
    EXPECT_EQ (SettingsFile::instance().getValue (analysisKey (file, options)), folder.getFullPathName());
    EXPECT_EQ (findCachedAnalysis (file, options), "") << "no result in it yet";

    // Any content will do: the lookup finds the folder although neither file holds real audio or
    // results.
    folder.getChildFile ("source.wav").replaceWithText ("x");
    folder.getChildFile ("meta.json").replaceWithText ("{}");
    EXPECT_EQ (findCachedAnalysis (file, options), folder.getFullPathName());

    // The setting is still there, so this shows that the folder is checked at each lookup and not
    // just when it is remembered.
    folder.getChildFile ("meta.json").deleteFile();
    EXPECT_EQ (findCachedAnalysis (file, options), "");
    folder.getChildFile ("meta.json").createDirectory();
    EXPECT_EQ (findCachedAnalysis (file, options), "") << "a folder named meta.json is no result";
}

TEST (AnalysisFolder, OnlyTheIdsASessionMakesAreInstanceIds)
{
    const juce::String digits = "0123456789abcdef0123456789abcdef";
    // An id is 32 lowercase hex digits, with "app-" in front at most once. The case that ends in g
    // and the one with "app-" twice have the full 36 characters, so a check of length and prefix
    // alone would let them through. Those with slashes and dots would lead out of a folder if they
    // were used as a name in a path.
    const std::pair<juce::String, bool> cases[] = {
        { digits, true },
        { "app-" + digits, true },
        { makeSessionInstanceId (false), true },
        { makeSessionInstanceId (true), true },
        { digits.toUpperCase(), false },
        { digits.dropLastCharacters (1), false },
        { digits + "0", false },
        { "app-" + digits.dropLastCharacters (1) + "g", false },
        { "../../x", false },
        { "/home", false },
        { "app-../../" + digits.substring (10), false },
        { "", false },
        { "APP-" + digits, false },
        { "app-app-" + digits.substring (4), false },
    };
    for (const auto& [text, isId] : cases)
        EXPECT_EQ (isSessionInstanceId (text), isId) << text;
    EXPECT_TRUE (makeSessionInstanceId (true).startsWith ("app-"));
    // Two ids made in a row differ, so sessions don't share one.
    EXPECT_NE (makeSessionInstanceId (false), makeSessionInstanceId (false));
}
