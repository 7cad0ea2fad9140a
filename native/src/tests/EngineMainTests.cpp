/*
 * Checks what the engine shows to its caller: exit code, event lines on standard output and plain
 * messages on standard error. The first tests run the built binary with a command line and compare
 * its streams. The last ones call reportFailure within this process, with a sink for the events
 * and standard error turned into a file. Both groups hold to one rule: a failure gives exit code
 * 1, one error event, and the same text on standard error after the engine's name.
 */
#include "native/src/audio/WavFile.h"
#include "native/src/cli/EngineMain.h"
#include "native/src/device/DeviceFailure.h"
#include "native/src/events/EventStream.h"
#include "native/src/model/ModelLocation.h"
#include "native/src/tests/EngineTestSupport.h"
#include "testing/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace rvb
{
namespace
{
// Both streams are compared in full, so a stray warning or an extra line fails the row.
struct BinaryCase
{
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out; // exact standard output
    std::string err; // exact standard error
};

// Test listings name the case instead of dumping its bytes.
void PrintTo (const BinaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineBinary : public ::testing::TestWithParam<BinaryCase>
{
};

// Puts the message in as it is, without escaping, so it suits only texts free of quotes,
// backslashes and control characters. The line is spelled out by hand, which lets the rows test
// the event's format itself.
std::string errorEvent (const std::string& message)
{
    return "{\"event\": \"error\", \"message\": \"" + message + "\"}\n";
}

TEST_P (EngineBinary, AnswersItsCommandLine)
{
    const auto& c = GetParam();
    const auto result = testing::runEngineBinary (c.arguments);
    EXPECT_EQ (result.exitCode, c.exitCode);
    EXPECT_EQ (result.out, c.out);
    EXPECT_EQ (result.err, c.err);
}

// No row needs a file: each run ends in the parser, in the argument check or at the help text. In
// the two rows that mix help with an unknown option, the one that comes first decides the result.
const BinaryCase binaryCases[] = {
    { "noArguments", {}, 1, errorEvent ("--input and --out are required"), "corvane_engine: --input and --out are required\n" },
    { "help", { "--help" }, 0, "see the header of native/src/main\n", "" },
    { "helpBeforeAnUnknownOption", { "-h", "--bogus" }, 0, "see the header of native/src/main\n", "" },
    { "helpAfterAnUnknownOption", { "--bogus", "-h" }, 1, errorEvent ("unknown option --bogus"), "corvane_engine: unknown option --bogus\n" },
    { "missingValue", { "--input", "a.wav", "--out" }, 1, errorEvent ("missing value for --out"), "corvane_engine: missing value for --out\n" },
    { "badOverlap", { "--overlap", "x" }, 1, errorEvent ("invalid stoi argument"), "corvane_engine: invalid stoi argument\n" },
    { "badStrength", { "--strength", "XHIGH" }, 1, errorEvent ("unknown strength XHIGH"), "corvane_engine: unknown strength XHIGH\n" },
    { "badMode", { "--input", "a", "--out", "b", "--mode", "duo" }, 1, errorEvent ("--mode is mix or single"), "corvane_engine: --mode is mix or single\n" },
    { "unknownStemInSingleMode", { "--input", "a", "--out", "b", "--mode", "single", "--stems", "vocals,nothing" }, 1, errorEvent ("unknown stem nothing"), "corvane_engine: unknown stem nothing\n" },
};

INSTANTIATE_TEST_SUITE_P (Table, EngineBinary, ::testing::ValuesIn (binaryCases),
                          [] (const ::testing::TestParamInfo<BinaryCase>& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (EngineBinary, AnalysisRunCreatesTheOutputFolderAndStartsWithTheReadLine)
{
    testing::TempDir scratch;
    // None of the three levels exists yet, so the engine has to create the parents too.
    const auto out = scratch / "a/b/c";
    const auto result = testing::runEngineBinary ({ "--input", scratch / "missing.wav", "--out", out, "--mode", "single", "--stem", "vocals" });
    EXPECT_EQ (result.exitCode, 1);
    // The run fails on the missing input, yet the folder is there: it's created before the input
    // is read.
    EXPECT_TRUE (testing::fileExists (out));

    const auto lines = testing::splitLines (result.out);
    ASSERT_EQ (lines.size(), 2u) << result.out;
    EXPECT_EQ (lines[0], "{\"event\": \"progress\", \"stage\": \"read\", \"fraction\": 0.0000, \"overall\": 0.0000}");
    // Only the beginning is fixed. The rest of the message is left open.
    EXPECT_EQ (lines[1].rfind ("{\"event\": \"error\", \"message\": ", 0), 0u);
    EXPECT_EQ (result.out.find ('\r'), std::string::npos);
    EXPECT_EQ (result.err.rfind ("corvane_engine: ", 0), 0u);

    const auto parsed = testing::pythonJsonMembers (lines);
    ASSERT_EQ (parsed.size(), 2u);
    // Python's json module must accept both lines. The progress event has four members and the
    // error event two, so an added member would show here.
    EXPECT_EQ (parsed[0].size(), 4u);
    EXPECT_EQ (parsed[1].size(), 2u);
}

void writeSilence (const std::string& path, size_t frames, int32_t rate)
{
    // The tests below depend only on the length and the rate, so the samples are left as Stereo
    // creates them.
    writeWav (path, Stereo (frames), rate);
}

TEST (EngineBinary, AnalysisRunRefusesAudioShorterThanHalfASecond)
{
    testing::TempDir scratch;
    // Half a second at 48000 Hz is 24000 frames, so this file is one frame short. A later test
    // uses exactly 24000 and gets past this point.
    writeSilence (scratch / "short.wav", 23999, 48000);
    const auto result = testing::runEngineBinary ({ "--input", scratch / "short.wav", "--out", scratch / "out" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.out, "{\"event\": \"progress\", \"stage\": \"read\", \"fraction\": 0.0000, \"overall\": 0.0000}\n"
                           "{\"event\": \"error\", \"message\": \"the audio is too short\"}\n");
    EXPECT_EQ (result.err, "corvane_engine: the audio is too short\n");
    // The folder was created before the refusal, but nothing was written into it.
    EXPECT_TRUE (std::filesystem::is_empty (scratch / "out"));
}

/** Points $XDG_DATA_DIRS at an empty folder while it lives: no models are installed there. */
class NoInstalledModels
{
public:
    // Members are built in the order of their declaration, so the folder exists before its path is
    // used here.
    NoInstalledModels()
        : dataDirs ("XDG_DATA_DIRS", scratch.path().c_str())
    {
    }

private:
    // Must stay above dataDirs. The reverse order of destruction also ends the variable's setting
    // before the folder goes.
    testing::TempDir scratch;
    rev::testing::ScopedEnvironmentVariable dataDirs;
};

TEST (EngineBinary, AnalysisRunWithoutInstalledModelsEndsWithAClearError)
{
    // Needs a name: an unnamed object would be destroyed at the end of this line, before the
    // engine runs.
    const NoInstalledModels none;
    testing::TempDir scratch;
    writeSilence (scratch / "in.wav", 24000, 48000);
    const auto result = testing::runEngineBinary ({ "--input", scratch / "in.wav", "--out", scratch / "out" });
    EXPECT_EQ (result.exitCode, 1);
    const auto lines = testing::splitLines (result.out);
    ASSERT_EQ (lines.size(), 3u); // read at 0, read at 1, the error
    // The expected path is worked out in this process while the variable is still set, so it
    // should match the one that the engine looked for.
    EXPECT_EQ (lines[2], errorLine ("the model file " + separationModelPath() + " isn't installed"));
}

TEST (EngineBinary, ProbeWinsOverQuickAndWritesOneProbeEvent)
{
    // All three flags are given and --probe stands last, so its win doesn't come from being read
    // first.
    const auto result = testing::runEngineBinary ({ "--benchmark", "--quick", "--probe", "--device", "cpu" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    const auto lines = testing::splitLines (result.out);
    ASSERT_EQ (lines.size(), 1u) << result.out;
    const auto members = testing::pythonJsonMembers (lines);
    ASSERT_EQ (members.size(), 1u);
    ASSERT_EQ (members[0].size(), 6u) << lines[0];
    EXPECT_EQ (members[0][0], "event:str:probe");
    EXPECT_EQ (members[0][3], "kind:str:cpu");
    // Measured times differ between runs, so only the name and the type are compared.
    EXPECT_EQ (members[0][4].rfind ("productSeconds:float:", 0), 0u);
    EXPECT_EQ (members[0][5].rfind ("seconds:float:", 0), 0u);
}

TEST (EngineBinary, BenchmarkChecksNeitherModeNorFolder)
{
    const NoInstalledModels none;
    // In an analysis run, the missing input or the bad mode would be reported first. The message
    // about the model shows that the benchmark passed over both.
    const auto result = testing::runEngineBinary ({ "--out", "/nonexistent/deeper", "--mode", "bad", "--benchmark" });
    const auto message = "the model file " + separationModelPath() + " isn't installed";
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.out, errorLine (message) + "\n");
    EXPECT_EQ (result.err, "corvane_engine: " + message + "\n");
}

/** Standard error of this process, captured into a file while it lives. */
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        // Sends text that's still in the buffer to the old target. Otherwise it would end up in
        // the capture file.
        std::fflush (stderr);
        // A second descriptor for the original target, kept so that restore can put it back.
        saved = dup (2);
        const int file = open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (file, 2);
        // Descriptor 2 now refers to the file by itself, so this one is no longer needed.
        close (file);
    }
    // Puts standard error back even when text() wasn't called.
    ~StandardErrorCapture() { restore(); }

    std::string text()
    {
        // Ends the capture first, because restoring also flushes the last text into the file.
        // What's printed afterwards isn't captured.
        restore();
        return testing::readFile (path);
    }

private:
    void restore()
    {
        // Makes a second call harmless: the destructor also runs after text() has already
        // restored.
        if (saved < 0)
            return;
        // Must come before the switch, or buffered text would go to the original target and be
        // missing from the file.
        std::fflush (stderr);
        dup2 (saved, 2);
        close (saved);
        saved = -1;
    }

    testing::TempDir scratch;
    // Uses scratch, so it must be declared after it.
    std::string path = scratch / "stderr";
    // -1 means that there's nothing to restore.
    int saved = -1;
};

struct Reported
{
    int exitCode;
    std::string err;
    std::vector<std::string> lines;
};

// Runs reportFailure with both of its outputs caught, and returns them with the exit code. The
// sink writes into the result's own list, so the result is declared before it.
Reported report (std::exception_ptr failure)
{
    Reported reported;
    ScopedEventSink capture ([&] (std::string_view line)
                             { reported.lines.emplace_back (line); });
    StandardErrorCapture err;
    reported.exitCode = reportFailure (failure);
    reported.err = err.text();
    return reported;
}

TEST (ReportFailure, NamesTheComputeDeviceWhenNoneWasChosen)
{
    // The current device is shared by the whole process, so the test clears it instead of relying
    // on what ran before.
    setCurrentDevice ({});
    const auto reported = report (std::make_exception_ptr (DeviceFailure ("out of memory")));
    EXPECT_EQ (reported.exitCode, 1);
    EXPECT_EQ (reported.err, "corvane_engine: the compute device failed: out of memory\n");
    EXPECT_EQ (reported.lines, (std::vector<std::string>{ deviceErrorLine ("out of memory", "", "") }));
}

TEST (ReportFailure, NamesTheCurrentDeviceAndEscapesItsTexts)
{
    setCurrentDevice ({ "Vulkan0 fp16", "llvmpipe \"LLVM\"", true });
    const auto reported = report (std::make_exception_ptr (DeviceFailure ("lost\ndevice")));
    // Cleared again, so that later tests don't find this device.
    setCurrentDevice ({});
    // Standard error gets the text unescaped, with a real line break in it. The event line below
    // has the same break as a backslash and an n, which keeps it on one line.
    EXPECT_EQ (reported.err, "corvane_engine: Vulkan0 fp16 failed: lost\ndevice\n");
    ASSERT_EQ (reported.lines.size(), 1u);
    EXPECT_EQ (reported.lines[0], "{\"event\": \"error\", \"message\": \"lost\\ndevice\", \"device\": true, \"name\": \"Vulkan0 fp16\", \"adapter\": \"llvmpipe \\\"LLVM\\\"\"}");
}

TEST (ReportFailure, OtherFailuresCarryNoDeviceFields)
{
    // Not a DeviceFailure, so the message on standard error names no device and the event is the
    // plain error line.
    const auto reported = report (std::make_exception_ptr (std::runtime_error ("the audio is too short")));
    EXPECT_EQ (reported.exitCode, 1);
    EXPECT_EQ (reported.err, "corvane_engine: the audio is too short\n");
    EXPECT_EQ (reported.lines, (std::vector<std::string>{ errorLine ("the audio is too short") }));
}
} // namespace
} // namespace rvb
