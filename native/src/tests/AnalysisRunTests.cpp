#include "native/src/cli/AnalysisRun.h"

#include "native/src/audio/WavFile.h"
#include "native/src/cli/EngineMain.h"
#include "native/src/device/DeviceFailure.h"
#include "native/src/events/Clock.h"
#include "native/src/events/EventStream.h"
#include "native/src/tests/EngineTestSupport.h"
#include "native/src/tests/FakeAnalysisNetwork.h"
#include "testing/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

namespace rvb
{
namespace
{
constexpr int32_t kChunk = 8192;

/** Shares of the fake separation, in part order: they add up to 0.9, so the residual is real. */
const std::vector<float> kShares{ 0.3f, 0.2f, 0.15f, 0.1f, 0.1f, 0.05f };
constexpr float kDryShare = 0.7f;

struct Opened
{
    int separations = 0, dereverbs = 0;
    testing::FakeAnalysisNetwork::Record dereverb;
};

NetworkOpener fakeNetworks (Opened& opened, int32_t group = 4)
{
    return [&opened, group] (NetworkKind kind, const std::string&) -> std::unique_ptr<AnalysisNetwork>
    {
        auto network = std::make_unique<testing::FakeAnalysisNetwork> (kind, kChunk, kind == NetworkKind::separation ? kShares : std::vector<float>{ kDryShare }, group);
        (kind == NetworkKind::separation ? opened.separations : opened.dereverbs)++;
        if (kind == NetworkKind::dereverb)
            network->record = &opened.dereverb;
        return network;
    };
}

/** A stereo recording made by sox: a tone on each channel, pauses included. */
void makeRecording (const std::string& path, int rate, double seconds, const std::string& extra = "")
{
    std::vector<std::string> command{ "sox", "-D", "-n", "-r", std::to_string (rate), "-c", "2", "-b", "16", path, "synth", std::to_string (seconds), "sine", "440", "sine", "1250", "gain", "-6" };
    if (!extra.empty())
        command.push_back (extra);
    const auto result = testing::runProgram (command);
    ASSERT_EQ (result.exitCode, 0) << result.err;
}

struct RunResult
{
    std::vector<std::string> events;
    std::string failure;
};

RunResult runWith (const Args& args, const NetworkOpener& opener)
{
    RunResult result;
    ScopedEventSink sink ([&] (std::string_view line)
                          { result.events.emplace_back (line); });
    try
    {
        EXPECT_EQ (runAnalysis (args, monotonicSeconds(), opener), 0);
    }
    catch (const std::exception& e)
    {
        result.failure = e.what();
    }
    return result;
}

Args argsFor (const testing::TempDir& scratch, const std::string& mode = "mix")
{
    Args args;
    args.input = scratch / "in.wav";
    args.out = scratch / "out";
    args.mode = mode;
    std::filesystem::create_directories (args.out);
    return args;
}

Stereo read (const std::string& path, int32_t expectedRate)
{
    int32_t rate = 0;
    auto audio = readWav (path, rate);
    EXPECT_EQ (rate, expectedRate) << path;
    return audio;
}

/** The sum of the named files in the output folder. */
Stereo sumOf (const std::string& folder, const std::vector<std::string>& names, size_t frames, int32_t rate)
{
    Stereo sum (frames);
    for (const auto& name : names)
    {
        const auto audio = read (folder + "/" + name, rate);
        EXPECT_EQ (audio.frames(), frames) << name;
        for (size_t t = 0; t < std::min (frames, audio.frames()); ++t)
        {
            sum.left[t] += audio.left[t];
            sum.right[t] += audio.right[t];
        }
    }
    return sum;
}

float largestDifference (const Stereo& a, const Stereo& b, float scale = 1.0f)
{
    float worst = 0.0f;
    for (size_t t = 0; t < a.frames(); ++t)
        worst = std::max ({ worst, std::abs (a.left[t] * scale - b.left[t]), std::abs (a.right[t] * scale - b.right[t]) });
    return worst;
}

/** The event kinds (and the log messages) in order, as python3's json module reads them. */
std::vector<std::string> eventSequence (const std::vector<std::string>& events)
{
    std::vector<std::string> sequence;
    for (const auto& members : testing::pythonJsonMembers (events))
    {
        EXPECT_FALSE (members.empty());
        if (members.empty())
            continue;
        EXPECT_NE (members[0][0], '!') << members[0];
        std::string entry = members[0];
        if (entry == "event:str:log" && members.size() > 1)
            entry += " " + members[1];
        if (entry == "event:str:progress")
            continue;
        sequence.push_back (entry);
    }
    return sequence;
}

/** meta.json read by python3's json module: selected members, one "key=value" a line. */
std::string metaSummary (const std::string& folder)
{
    const auto result = testing::runProgram ({ "python3", "-c",
                                               "import json, sys\n"
                                               "m = json.load(open(sys.argv[1]))\n"
                                               "t = m['timing']\n"
                                               "print('version=%d rate=%d length=%d mode=%s strength=%s rest=%s stages=%d' % (m['version'], m['sampleRate'], m['length'], m['mode'], m['strength'], m['rest'], m['stages']))\n"
                                               "print('stems=' + ','.join(m['stems'].keys()))\n"
                                               "print('spectra=' + ','.join(str(len(s['spectrum'])) for s in m['stems'].values()))\n"
                                               "print('device=%s parts=%d separatorWindows=%d dereverbWindows=%d silentWindows=%d' % (t['device'], t['parts'], t['separatorWindows'], t['dereverbWindows'], t['silentWindows']))\n"
                                               "print('separate=%.2f same=%s' % (t['separate'], t['seconds'] == m['seconds']))\n",
                                               folder + "/meta.json" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    return result.out;
}

TEST (AnalysisRun, AMixOfTwoPartsWritesTheirFilesTheRestMetaJsonAndTheDoneEvent)
{
    testing::TempDir scratch;
    makeRecording (scratch / "in.wav", 44100, 2.0);
    auto args = argsFor (scratch);
    args.stems = { "drums", "vocals" };
    Opened opened;
    const auto run = runWith (args, fakeNetworks (opened));
    ASSERT_EQ (run.failure, "");
    EXPECT_EQ (opened.separations, 1);
    EXPECT_EQ (opened.dereverbs, 1);
    EXPECT_EQ (opened.dereverb.position, 0.75f);
    EXPECT_EQ (opened.dereverb.unitCalls, 2);

    ASSERT_FALSE (run.events.empty());
    EXPECT_EQ (run.events.front(), "{\"event\": \"progress\", \"stage\": \"read\", \"fraction\": 0.0000, \"overall\": 0.0000}");
    EXPECT_EQ (run.events.back().rfind ("{\"event\": \"done\", \"stems\": [\"vocals\", \"drums\"], \"seconds\": ", 0), 0u) << run.events.back();
    const auto sequence = eventSequence (run.events);
    ASSERT_EQ (sequence.size(), 9u);
    EXPECT_EQ (sequence[0], "event:str:device");
    EXPECT_EQ (sequence[1].rfind ("event:str:log message:str:stage 1 on Fake", 0), 0u) << sequence[1];
    EXPECT_EQ (sequence[2].rfind ("event:str:log message:str:separator: ", 0), 0u) << sequence[2];
    EXPECT_EQ (sequence[3], "event:str:device");
    EXPECT_EQ (sequence[4].rfind ("event:str:log message:str:stage 2 on Fake", 0), 0u) << sequence[4];
    EXPECT_EQ (sequence[5], "event:str:log message:str:vocals: room lifted out (high)");
    EXPECT_EQ (sequence[6], "event:str:log message:str:drums: room lifted out (high)");
    EXPECT_EQ (sequence[7].rfind ("event:str:log message:str:de-reverb: ", 0), 0u) << sequence[7];
    EXPECT_NE (sequence[7].find (" silent windows passed through"), std::string::npos);
    EXPECT_EQ (sequence[8].rfind ("event:str:done", 0), 0u);

    const auto input = read (args.input, 44100);
    const auto out = args.out;
    for (const auto* name : { "dry_vocals.wav", "room_vocals.wav", "dry_drums.wav", "room_drums.wav", "rest.wav", "meta.json" })
        EXPECT_TRUE (testing::fileExists (out + "/" + name)) << name;
    for (const auto* name : { "dry_bass.wav", "dry_vocals.wav.part.wav", "meta.json.part" })
        EXPECT_FALSE (testing::fileExists (out + "/" + name)) << name;

    // Every file together is the input; dry plus room is the separated part.
    const auto all = sumOf (out, { "dry_vocals.wav", "room_vocals.wav", "dry_drums.wav", "room_drums.wav", "rest.wav" }, input.frames(), 44100);
    EXPECT_LT (largestDifference (input, all), 1.0e-5f);
    const auto vocals = sumOf (out, { "dry_vocals.wav", "room_vocals.wav" }, input.frames(), 44100);
    EXPECT_LT (largestDifference (input, vocals, kShares[0]), 0.03f);
    const auto dry = read (out + "/dry_vocals.wav", 44100);
    EXPECT_LT (largestDifference (input, dry, kShares[0] * kDryShare), 0.03f);

    const auto summary = testing::splitLines (metaSummary (out));
    ASSERT_EQ (summary.size(), 5u);
    EXPECT_EQ (summary[0], "version=3 rate=44100 length=88200 mode=mix strength=high rest=True stages=2");
    EXPECT_EQ (summary[1], "stems=vocals,drums");
    EXPECT_EQ (summary[2], "spectra=30,30");
    EXPECT_EQ (summary[3], "device=Fake \"CPU\" fp32 parts=2 separatorWindows=" + std::to_string (joinedWindowCount (88200, kChunk, kChunk / 2))
                               + " dereverbWindows=2 silentWindows=0");
    EXPECT_EQ (summary[4].substr (summary[4].size() - 9), "same=True");
}

TEST (AnalysisRun, AllSixPartsAddUpToTheInputWithTheComplementAndToTheSeparationWithout)
{
    for (const bool complement : { true, false })
    {
        SCOPED_TRACE (complement ? "complement" : "no complement");
        testing::TempDir scratch;
        makeRecording (scratch / "in.wav", 44100, 1.0);
        auto args = argsFor (scratch);
        args.complement = complement;
        Opened opened;
        const auto run = runWith (args, fakeNetworks (opened));
        ASSERT_EQ (run.failure, "");
        EXPECT_FALSE (testing::fileExists (args.out + "/rest.wav"));
        std::vector<std::string> files;
        for (const auto name : kStemNames)
        {
            files.push_back ("dry_" + std::string (name) + ".wav");
            files.push_back ("room_" + std::string (name) + ".wav");
        }
        const auto input = read (args.input, 44100);
        const auto all = sumOf (args.out, files, input.frames(), 44100);
        if (complement)
            EXPECT_LT (largestDifference (input, all), 1.0e-5f);
        else
            EXPECT_LT (largestDifference (input, all, 0.9f), 0.05f); // the separation's own sum
        EXPECT_GT (largestDifference (input, all), complement ? 0.0f : 0.01f);
    }
}

TEST (AnalysisRun, SingleModeAt48kHzKeepsTheInputLengthAndItsFilesAddUpToTheInput)
{
    testing::TempDir scratch;
    makeRecording (scratch / "in.wav", 48000, 1.5);
    auto args = argsFor (scratch, "single");
    args.stem = "guitar";
    args.strength = "low";
    Opened opened;
    const auto run = runWith (args, fakeNetworks (opened));
    ASSERT_EQ (run.failure, "");
    EXPECT_EQ (opened.separations, 0);
    const auto input = read (args.input, 48000);
    ASSERT_EQ (input.frames(), 72000u);
    const auto all = sumOf (args.out, { "dry_guitar.wav", "room_guitar.wav" }, input.frames(), 48000);
    EXPECT_LT (largestDifference (input, all), 1.0e-5f);
    const auto summary = metaSummary (args.out);
    EXPECT_EQ (summary.substr (0, summary.find ('\n')), "version=3 rate=48000 length=72000 mode=single strength=low rest=False stages=1");
    EXPECT_NE (summary.find ("separatorWindows=0 "), std::string::npos);
    EXPECT_NE (summary.find ("separate=0.00 same=True"), std::string::npos);
    for (const auto& line : run.events)
        EXPECT_EQ (line.find ("\"separate\""), std::string::npos) << line;
}

TEST (AnalysisRun, ASilentPartIsPassedThroughWithoutTheNetwork)
{
    testing::TempDir scratch;
    ASSERT_EQ (testing::runProgram ({ "sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", scratch / "in.wav", "trim", "0", "1" }).exitCode, 0);
    auto args = argsFor (scratch, "single");
    Opened opened;
    const auto run = runWith (args, fakeNetworks (opened));
    ASSERT_EQ (run.failure, "");
    EXPECT_EQ (opened.dereverb.unitCalls, 0);
    const auto dry = read (args.out + "/dry_other.wav", 44100);
    const auto room = read (args.out + "/room_other.wav", 44100);
    EXPECT_EQ (largestDifference (Stereo (44100), dry), 0.0f);
    EXPECT_EQ (largestDifference (Stereo (44100), room), 0.0f);
    EXPECT_NE (metaSummary (args.out).find ("dereverbWindows=1 silentWindows=1"), std::string::npos);
}

TEST (AnalysisRun, AFixedDereverbOverlapRunsTheWholePartAndCountsItsWindows)
{
    testing::TempDir scratch;
    makeRecording (scratch / "in.wav", 44100, 1.0);
    auto args = argsFor (scratch, "single");
    args.dereverbOverlap = 2;
    Opened opened;
    const auto run = runWith (args, fakeNetworks (opened));
    ASSERT_EQ (run.failure, "");
    EXPECT_EQ (opened.dereverb.unitCalls, 0);
    // 44100 samples, chunk 8192, hop 4096, padded by 4096 a side: 13 windows.
    EXPECT_NE (metaSummary (args.out).find ("dereverbWindows=13 silentWindows=0"), std::string::npos) << metaSummary (args.out);
}

TEST (AnalysisRun, TooShortAudioFailsAfterTheFirstProgressLineAndWritesNothing)
{
    testing::TempDir scratch;
    makeRecording (scratch / "in.wav", 44100, 0.49);
    auto args = argsFor (scratch);
    Opened opened;
    const auto run = runWith (args, fakeNetworks (opened));
    EXPECT_EQ (run.failure, "the audio is too short");
    EXPECT_EQ (run.events, (std::vector<std::string>{ "{\"event\": \"progress\", \"stage\": \"read\", \"fraction\": 0.0000, \"overall\": 0.0000}" }));
    EXPECT_TRUE (std::filesystem::is_empty (args.out));
    EXPECT_EQ (opened.separations + opened.dereverbs, 0);
}

TEST (AnalysisRun, AHeaderRateBelowAnyRealOneIsAnUnsupportedLayout)
{
    // 20000 frames that claim 1 Hz would be 882 million frames at 44100 Hz.
    testing::TempDir scratch;
    Stereo audio (20000);
    writeWav (scratch / "in.wav", audio, 1);
    auto args = argsFor (scratch, "single");
    Opened opened;
    const auto run = runWith (args, fakeNetworks (opened));
    EXPECT_EQ (run.failure, args.input + ": unsupported WAV layout");
    EXPECT_TRUE (std::filesystem::is_empty (args.out));
    EXPECT_EQ (opened.separations + opened.dereverbs, 0);
}

TEST (AnalysisRun, AnInputWhoseProcessingCopyNoOutputFileCouldHoldFailsBeforeResampling)
{
    // 8-bit mono silence at 1000 Hz, one frame more than 44.1 times fewer than an output holds.
    const auto frames = static_cast<uint32_t> (kMaxWavFrames * 1000 / 44100 + 1);
    const auto le32 = [] (uint32_t v)
    { return std::string{ static_cast<char> (v), static_cast<char> (v >> 8), static_cast<char> (v >> 16), static_cast<char> (v >> 24) }; };
    const std::string format{ 1, 0, 1, 0, static_cast<char> (0xE8), 3, 0, 0, static_cast<char> (0xE8), 3, 0, 0, 1, 0, 8, 0 };
    testing::TempDir scratch;
    testing::writeFile (scratch / "in.wav", "RIFF" + le32 (36 + frames) + "WAVEfmt " + le32 (16) + format + "data" + le32 (frames)
                                                + std::string (frames, static_cast<char> (0x80)));
    auto args = argsFor (scratch, "single");
    Opened opened;
    const auto run = runWith (args, fakeNetworks (opened));
    EXPECT_EQ (run.failure, "the audio is too long");
    EXPECT_TRUE (std::filesystem::is_empty (args.out));
    EXPECT_EQ (opened.separations + opened.dereverbs, 0);
}

TEST (AnalysisRun, ARunTheAvailableMemoryCantHoldFailsAtOnceAndOneThatFitsRuns)
{
    struct Case
    {
        const char* name;
        std::optional<uint64_t> available;
        const char* failure;
    };
    const Case cases[] = {
        { "far too little", 100ull << 20, "not enough memory for the audio" },
        { "plenty", 64ull << 30, "" },
        { "the machine doesn't say", std::nullopt, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testing::TempDir scratch;
        makeRecording (scratch / "in.wav", 44100, 1.0);
        auto args = argsFor (scratch);
        args.stems = { "vocals" };
        Opened opened;
        std::vector<NetworkKind> asked;
        const MemorySource memory{ [&asked] (NetworkKind kind)
                                   {
                                       asked.push_back (kind);
                                       return uint64_t{ 1 } << 20;
                                   },
                                   [&c]
                                   { return c.available; } };
        RunResult run;
        {
            ScopedEventSink sink ([&] (std::string_view line)
                                  { run.events.emplace_back (line); });
            try
            {
                runAnalysis (args, monotonicSeconds(), fakeNetworks (opened), memory);
            }
            catch (const std::exception& e)
            {
                run.failure = e.what();
            }
        }
        EXPECT_EQ (run.failure, c.failure);
        EXPECT_EQ (asked, (std::vector<NetworkKind>{ NetworkKind::separation, NetworkKind::dereverb }));
        if (run.failure.empty())
            continue;
        EXPECT_EQ (run.events, (std::vector<std::string>{ "{\"event\": \"progress\", \"stage\": \"read\", \"fraction\": 0.0000, \"overall\": 0.0000}" }));
        EXPECT_TRUE (std::filesystem::is_empty (args.out));
        EXPECT_EQ (opened.separations + opened.dereverbs, 0);
    }
}

TEST (AnalysisRun, SamplesThatAreNotFiniteAreSilenceInEveryOutputAndTheRunSaysHowMany)
{
    testing::TempDir scratch;
    Stereo input (44100);
    for (size_t t = 0; t < input.frames(); ++t)
        input.left[t] = input.right[t] = 0.25f * static_cast<float> (std::sin (0.05 * static_cast<double> (t)));
    input.left[100] = std::numeric_limits<float>::quiet_NaN();
    input.right[20000] = std::numeric_limits<float>::infinity();
    input.left[30000] = -std::numeric_limits<float>::infinity();
    input.right[44099] = std::numeric_limits<float>::quiet_NaN();
    writeWav (scratch / "in.wav", input, 44100);
    auto args = argsFor (scratch);
    args.stems = { "vocals", "bass" };
    Opened opened;
    const auto run = runWith (args, fakeNetworks (opened));
    ASSERT_EQ (run.failure, "");
    const auto sequence = eventSequence (run.events);
    EXPECT_EQ (std::count (sequence.begin(), sequence.end(), "event:str:log message:str:replaced 4 samples that were not finite with silence"), 1);
    for (const auto* name : { "dry_vocals.wav", "room_vocals.wav", "dry_bass.wav", "room_bass.wav", "rest.wav" })
    {
        const auto audio = read (args.out + "/" + name, 44100);
        int64_t notFinite = 0;
        for (size_t t = 0; t < audio.frames(); ++t)
            notFinite += (std::isfinite (audio.left[t]) ? 0 : 1) + (std::isfinite (audio.right[t]) ? 0 : 1);
        EXPECT_EQ (notFinite, 0) << name;
    }
}

TEST (AnalysisRun, OverlapsAndWindowGroupsThatGiveNoHopAreRejectedAtSetUp)
{
    struct Case
    {
        const char* what;
        int32_t separatorOverlap, dereverbOverlap, group;
        const char* failure;
    };
    const Case cases[] = {
        { "separator overlap above its chunk", 588801, 0, 4, "bad window overlap 588801: it must be 1 to 588800 windows per window length" },
        { "de-reverb overlap above its chunk", 0, 261121, 4, "bad window overlap 261121: it must be 1 to 261120 windows per window length" },
        { "overlap above the model's window", 8193, 0, 4, "bad window overlap 8193: it must be 1 to 8192 windows per window length" },
        { "model window group below 1", 2, 0, 0, "bad window group 0: it must be at least 1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testing::TempDir scratch;
        makeRecording (scratch / "in.wav", 44100, 1.0);
        auto args = argsFor (scratch);
        args.separatorOverlap = c.separatorOverlap;
        args.dereverbOverlap = c.dereverbOverlap;
        Opened opened;
        const auto run = runWith (args, fakeNetworks (opened, c.group));
        EXPECT_EQ (run.failure, c.failure);
        EXPECT_TRUE (std::filesystem::is_empty (args.out));
    }
}

TEST (AnalysisRun, AFailedWriteOfAPartEndsTheRunWithTheReasonAndNoTemporaryMetaJsonOrDoneEvent)
{
    testing::TempDir scratch;
    makeRecording (scratch / "in.wav", 44100, 1.0);
    auto args = argsFor (scratch);
    args.stems = { "bass", "piano" };
    Opened opened;
    RunResult run;
    {
        // A full disk: the file-size limit fails the first part's write as a full disk would.
        const rev::testing::ScopedFileSizeLimit limit (4096);
        run = runWith (args, fakeNetworks (opened));
    }
    EXPECT_EQ (run.failure, "can't write " + args.out + "/dry_bass.wav: File too large");
    ASSERT_FALSE (run.events.empty());
    EXPECT_EQ (run.events.back().find ("\"done\""), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator (args.out))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST (AnalysisRun, AnOutputFolderThatCantBeWrittenFailsBeforeAnyWorkNamingTheFirstOutput)
{
    testing::TempDir scratch;
    makeRecording (scratch / "in.wav", 44100, 1.0);
    testing::writeFile (scratch / "a file", "");
    struct Case
    {
        const char* what;
        std::string out;
        std::string failure;
    };
    // A file where a folder is expected can't be written even by root, as a read-only folder can't.
    const Case cases[] = {
        { "a missing folder", scratch / "missing/folder", "can't write " + scratch / "missing/folder/dry_bass.wav: No such file or directory" },
        { "a folder inside a file", scratch / "a file/out", "can't write " + scratch / "a file/out/dry_bass.wav: Not a directory" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto args = argsFor (scratch);
        args.stems = { "bass", "piano" };
        args.out = c.out;
        Opened opened;
        const auto run = runWith (args, fakeNetworks (opened));
        EXPECT_EQ (run.failure, c.failure);
        EXPECT_EQ (opened.separations + opened.dereverbs, 0);
        EXPECT_EQ (run.events.size(), 1u) << "only the first read line comes before the failure";
    }
}

TEST (AnalysisRun, ARunIntoAnEarlierRunsFolderLeavesOnlyItsOwnOutputsAndOtherFilesAlone)
{
    testing::TempDir scratch;
    makeRecording (scratch / "in.wav", 44100, 1.0);
    auto args = argsFor (scratch);
    args.stems = { "vocals", "drums" };
    Opened opened;
    ASSERT_EQ (runWith (args, fakeNetworks (opened)).failure, "");
    ASSERT_TRUE (testing::fileExists (args.out + "/rest.wav"));
    testing::writeFile (args.out + "/room_bass.wav.part.wav", "a killed run's temporary");
    testing::writeFile (args.out + "/notes.txt", "the user's");

    // All six parts: no rest file, and the earlier run's files of other parts are gone.
    args.stems = {};
    ASSERT_EQ (runWith (args, fakeNetworks (opened)).failure, "");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (args.out))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, (std::vector<std::string>{ "dry_bass.wav", "dry_drums.wav", "dry_guitar.wav", "dry_other.wav", "dry_piano.wav", "dry_vocals.wav", "meta.json",
                                                 "notes.txt", "room_bass.wav", "room_drums.wav", "room_guitar.wav", "room_other.wav", "room_piano.wav",
                                                 "room_vocals.wav" }));
    EXPECT_NE (metaSummary (args.out).find ("rest=False"), std::string::npos);

    // One part that fails at once: the earlier run's other parts and its meta.json go, so what
    // is left never pretends to be a result. A folder by one of the engine's names is not its own.
    std::filesystem::remove (args.out + "/dry_guitar.wav");
    std::filesystem::create_directory (args.out + "/dry_guitar.wav");
    args.stems = { "bass" };
    args.input = scratch / "missing.wav";
    EXPECT_EQ (runWith (args, fakeNetworks (opened)).failure, "can't open " + args.input);
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator (args.out))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, (std::vector<std::string>{ "dry_bass.wav", "dry_guitar.wav", "notes.txt", "room_bass.wav" }));
    EXPECT_TRUE (std::filesystem::is_directory (args.out + "/dry_guitar.wav"));
}

TEST (AnalysisRun, ADeviceFailureReachesTheErrorEventWithTheDeviceNamed)
{
    testing::TempDir scratch;
    makeRecording (scratch / "in.wav", 44100, 1.0);
    auto args = argsFor (scratch);
    setCurrentDevice ({ "Vulkan0 fp16", "Mesa \"llvmpipe\"", true });
    const NetworkOpener failing = [] (NetworkKind kind, const std::string&) -> std::unique_ptr<AnalysisNetwork>
    {
        auto network = std::make_unique<testing::FakeAnalysisNetwork> (kind, kChunk, kShares);
        network->failsOnDemix = true;
        return network;
    };
    std::vector<std::string> events;
    int exitCode = 0;
    {
        ScopedEventSink sink ([&] (std::string_view line)
                              { events.emplace_back (line); });
        try
        {
            runAnalysis (args, monotonicSeconds(), failing);
        }
        catch (...)
        {
            exitCode = reportFailure (std::current_exception());
        }
    }
    setCurrentDevice ({});
    EXPECT_EQ (exitCode, 1);
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.back(), "{\"event\": \"error\", \"message\": \"the GPU stopped\", \"device\": true, \"name\": \"Vulkan0 fp16\", \"adapter\": \"Mesa \\\"llvmpipe\\\"\"}");
    EXPECT_FALSE (testing::fileExists (args.out + "/meta.json"));
}
} // namespace
} // namespace rvb
