/*
 * Exercises the engine as a whole with tiny models whose output can be worked out by hand. Some
 * tests start the built program through the test support and check its JSON lines, exit code and
 * files; others call the analysis and the device probe in this process, because replaced device
 * hooks exist only here. A models object has to exist before the engine looks for its models,
 * since it sets an environment variable that this process and its children read. The fake GPU has
 * to come after the backends are loaded, as it borrows the real CPU from the device list.
 */
#include "native/src/audio/WavFile.h"
#include "native/src/bench/BenchmarkRun.h"
#include "native/src/cli/AnalysisRun.h"
#include "native/src/device/ComputeDevices.h"
#include "native/src/device/DeviceFailure.h"
#include "native/src/events/Clock.h"
#include "native/src/events/EventStream.h"
#include "native/src/model/ModelLocation.h"
#include "native/src/tests/EngineTestSupport.h"
#include "native/src/tools/ModelMaker.h"
#include "testing/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace rvb
{
namespace
{
/** Installs tiny pass-through models (windows of 32768 samples, one layer, nine bands) into a
    machine-wide data folder of its own and points $XDG_DATA_DIRS at it while it lives. */
class TinyModels
{
public:
    // The scratch folder is declared before the variable, so its path exists when the variable is
    // initialised, and the variable is destroyed first. The model paths are asked for only in the
    // body, once the variable points at the new folder.
    explicit TinyModels (bool withSeparation)
        : dataDirs ("XDG_DATA_DIRS", (scratch / "data").c_str())
    {
        // The first numbers add up to the nine bands, 1 + 8.
        const std::vector<BandGroupShape> bands{ { 1, 1 }, { 8, 128 } };
        std::filesystem::create_directories (modelsFolder());
        if (withSeparation)
        {
            auto separation = separationShape (1);
            separation.chunk = 32768;
            separation.groups = bands;
            // Six shares of 1/6 add up to one, so all six parts together give the input back.
            writeModelFile (separationModelPath(), makePassThroughModel (separation, std::vector<float> (6, 1.0f / 6.0f)));
        }
        auto dereverb = dereverbShape (1);
        dereverb.chunk = 32768;
        dereverb.groups = bands;
        // The single factor of 1 keeps the whole part, so almost nothing is left for the room
        // files.
        writeModelFile (dereverbModelPath(), makePassThroughModel (dereverb, { 1.0f }));
    }

    // Public because the tests keep their recordings and output folders in it too.
    testing::TempDir scratch;

private:
    rev::testing::ScopedEnvironmentVariable dataDirs;
};

// sox reads no input (-n), makes one tone for each channel, 440 Hz and 1250 Hz, and adds no dither
// (-D). The channels differ, so swapped sides would show in a sample by sample comparison. A
// failed ASSERT leaves only this helper, and the calling test goes on.
void makeRecording (const std::string& path, int rate, double seconds)
{
    const auto result = testing::runProgram ({ "sox", "-D", "-n", "-r", std::to_string (rate), "-c", "2", "-b", "16", path, "synth", std::to_string (seconds), "sine", "440", "sine", "1250", "gain", "-6" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
}

Stereo read (const std::string& path, int32_t& rate)
{
    return readWav (path, rate);
}

// An empty channel gives 0 and not 0/0, because the divisor is at least 1.
double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += static_cast<double> (v) * v;
    return std::sqrt (sum / static_cast<double> (std::max<size_t> (x.size(), 1)));
}

TEST (EngineRun, ARecordingIsSeparatedDereverbedMeasuredAndWrittenByTheEngineProgram)
{
    TinyModels models (true);
    const auto input = models.scratch / "in.wav";
    const auto out = models.scratch / "out";
    makeRecording (input, 48000, 0.7);
    const auto result = testing::runEngineBinary ({ "--input", input, "--out", out, "--stems", "vocals,bass", "--device", "cpu" });
    ASSERT_EQ (result.exitCode, 0) << result.err << result.out;

    const auto lines = testing::splitLines (result.out);
    ASSERT_GE (lines.size(), 8u);
    EXPECT_EQ (lines.front(), "{\"event\": \"progress\", \"stage\": \"read\", \"fraction\": 0.0000, \"overall\": 0.0000}");
    // Holds the order of events without the progress lines, whose number isn't part of the check.
    // A log line is cut to its first word: "message:str:" has 12 characters, so the search for a
    // space starts at the text, and "message:str:stage 1 on CPU fp32" becomes "message:str:stage".
    std::vector<std::string> kinds;
    for (const auto& members : testing::pythonJsonMembers (lines))
    {
        ASSERT_FALSE (members.empty());
        // The parser marks a line that isn't a valid JSON object with a leading "!".
        ASSERT_NE (members[0][0], '!') << members[0];
        if (members[0] == "event:str:device")
        {
            // Members keep the order of the line: event, name, adapter, gpu. The adapter at index
            // 2 depends on the machine, so it isn't compared.
            EXPECT_EQ (members[1], "name:str:CPU fp32");
            EXPECT_EQ (members[3], "gpu:bool:false");
        }
        if (members[0] != "event:str:progress")
            kinds.push_back (members[0] == "event:str:log" ? members[1].substr (0, members[1].find (' ', 12)) : members[0]);
    }
    EXPECT_EQ (kinds, (std::vector<std::string>{ "event:str:device", "message:str:stage", "message:str:separator:", "event:str:device", "message:str:stage",
                                                 "message:str:vocals:", "message:str:bass:", "message:str:de-reverb:", "event:str:done" }));
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // varying run time out.
    EXPECT_EQ (lines.back().rfind ("{\"event\": \"done\", \"stems\": [\"vocals\", \"bass\"], \"seconds\": ", 0), 0u);

    int32_t rate = 0;
    const auto original = read (input, rate);
    // Adds up the dry and room files of both stems and the rest. Parts that weren't asked for must
    // be in the rest, or the sum would fall short of the recording.
    Stereo sum (original.frames());
    for (const auto* name : { "dry_vocals.wav", "room_vocals.wav", "dry_bass.wav", "room_bass.wav", "rest.wav" })
    {
        int32_t fileRate = 0;
        const auto audio = read (out + "/" + name, fileRate);
        EXPECT_EQ (fileRate, 48000) << name;
        // The loop below indexes this file by the length of the recording, so a shorter file has
        // to stop the test here.
        ASSERT_EQ (audio.frames(), original.frames()) << name;
        for (size_t t = 0; t < sum.frames(); ++t)
        {
            sum.left[t] += audio.left[t];
            sum.right[t] += audio.right[t];
        }
    }
    for (size_t t = 0; t < sum.frames(); ++t)
    {
        // The tolerance is finer than one step of the 16-bit recording, which is 1/32768 or about
        // 3.05e-5.
        ASSERT_NEAR (sum.left[t], original.left[t], 1.0e-5f) << t;
        ASSERT_NEAR (sum.right[t], original.right[t], 1.0e-5f) << t;
    }
    // The pass-through separation gives each part a sixth; its de-reverb keeps the part.
    const auto dry = read (out + "/dry_vocals.wav", rate);
    EXPECT_NEAR (rms (dry.left) * 6.0, rms (original.left), 0.02 * rms (original.left));
    const auto room = read (out + "/room_vocals.wav", rate);
    EXPECT_LT (rms (room.left), 0.01 * rms (dry.left));

    // Python reads the file independently of the engine's own code. If it fails, nothing matches
    // the expected output and its error text is shown.
    const auto meta = testing::runProgram ({ "python3", "-c",
                                             "import json, sys\n"
                                             "m = json.load(open(sys.argv[1]))\n"
                                             "print(m['version'], m['sampleRate'], m['length'], m['rest'], list(m['stems']), m['timing']['device'], len(m['stems']['bass']['spectrum']))\n",
                                             out + "/meta.json" });
    // The length is 0.7 s x 48000 = 33600 frames. The stems print in the order they were asked
    // for, because Python keeps the order of the object's keys.
    EXPECT_EQ (meta.out, "3 48000 33600 True ['vocals', 'bass'] CPU fp32 30\n") << meta.err;
}

TEST (EngineRun, AFileSizeLimitFailsTheRunWithItsErrorEventInPlaceOfAKill)
{
    TinyModels models (true);
    const auto input = models.scratch / "in.wav";
    const auto out = models.scratch / "out";
    makeRecording (input, 48000, 0.7);
    // As `ulimit -f` leaves a shell's programs: a limit, and SIGXFSZ as the system has it.
    const auto result = testing::runProgram ({ "prlimit", "--fsize=65536", CORVANE_ENGINE_PATH, "--input", input, "--out", out, "--stems", "vocals", "--device", "cpu" });
    // A kill by SIGXFSZ would show up as 128 plus the signal number, so exit code 1 proves that
    // the engine outlived the failed write and ended by itself.
    EXPECT_EQ (result.exitCode, 1) << result.err;
    // One stem can't fit in 65536 bytes: 33600 frames x 2 channels take 134400 bytes even at two
    // bytes a sample. The first file written is therefore the one that fails.
    const auto failure = "can't write " + out + "/dry_vocals.wav: File too large";
    const auto lines = testing::splitLines (result.out);
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back(), "{\"event\": \"error\", \"message\": \"" + failure + "\"}");
    EXPECT_EQ (result.err, "corvane_engine: " + failure + "\n");
    // The folder must exist, or the iterator throws, and it must be empty: the partly written file
    // has to be gone as well.
    for (const auto& entry : std::filesystem::directory_iterator (out))
        ADD_FAILURE() << "left behind: " << entry.path();
}

/** A GPU that fails its start-up test, listed before the real CPU. */
class FailingGpu
{
public:
    explicit FailingGpu (const char* name)
    {
        // The CPU is looked up before the hooks are set, while the list still holds the real
        // devices. The first CPU found is kept.
        ComputeDevice cpu;
        for (const auto& device : allDevices())
            if (device.isCpu() && cpu.handle == nullptr)
                cpu = device;
        // The handle is only a unique address that isn't null. No backend stands behind it, so it
        // must never reach ggml; the timing and start hooks answer for this device themselves.
        gpu.handle = reinterpret_cast<ggml_backend_dev_t> (&marker);
        gpu.type = GGML_BACKEND_DEVICE_TYPE_GPU;
        gpu.name = name;
        gpu.description = "a GPU that faults";
        const auto fake = gpu;
        // The hooks list the fake first, report 2.0e30 as its test time and refuse to start it,
        // while the CPU goes through the real functions. They capture copies, so they don't refer
        // to this object's members.
        setDeviceHooks ({ [fake, cpu]
                          { return DeviceList{ fake, cpu }; },
                          [fake] (const ComputeDevice& d, ggml_type type, double budget)
                          { return d == fake ? 2.0e30 : timeTestProductGuarded (d, type, budget); },
                          [fake] (const ComputeDevice& d) -> ggml_backend_t
                          { return d == fake ? nullptr : ggml_backend_dev_init (d.handle, nullptr); } });
    }
    // The hooks are set for the whole process, so they're cleared here before the next test runs.
    ~FailingGpu() { setDeviceHooks ({}); }

private:
    int marker = 0;
    ComputeDevice gpu;
};

TEST (EngineRun, AGpuThatFailsItsStartUpTestLeavesTheAutomaticChoiceOnTheCpuAndFailsWhenAskedFor)
{
    // The backends must be loaded before the fake GPU is built, because its constructor searches
    // the device list for the CPU.
    loadBackendsOnce();
    TinyModels models (false);
    makeRecording (models.scratch / "in.wav", 44100, 1.0);
    FailingGpu gpu ("Vulkan0");

    Args args;
    args.input = models.scratch / "in.wav";
    args.out = models.scratch / "out";
    // Only the de-reverb model is installed here, so this mode has to work without a separation
    // model.
    args.mode = "single";
    std::filesystem::create_directories (args.out);
    std::vector<std::string> events;
    {
        ScopedEventSink sink ([&] (std::string_view line)
                              { events.emplace_back (line); });
        EXPECT_EQ (runAnalysis (args, monotonicSeconds()), 0);
    }
    // Index 1 is the CPU, because the hook lists the fake GPU at index 0.
    EXPECT_NE (std::find (events.begin(), events.end(), "{\"event\": \"device\", \"name\": \"CPU fp32\", \"adapter\": \"" + allDevices()[1].description + "\", \"gpu\": false}"), events.end());
    EXPECT_TRUE (testing::fileExists (args.out + "/meta.json"));

    // Asking for the GPU by kind must end in an error, with no quiet fall back to the CPU.
    // DeviceFailure is caught first, since handlers are tried in order and the general one could
    // otherwise take it.
    args.device = "vulkan";
    ScopedEventSink quiet ([] (std::string_view) {});
    try
    {
        runAnalysis (args, monotonicSeconds());
        FAIL() << "the failing GPU was used";
    }
    catch (const DeviceFailure&)
    {
        FAIL() << "a device that never started is no device failure";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "the requested compute device can't start");
    }
}

TEST (EngineRun, TheProbeFindsTheDeviceAnAnalysisWouldUse)
{
    loadBackendsOnce();
    const auto cpu = probeDevice (5);
    EXPECT_EQ (cpu.kind, "cpu");
    EXPECT_GT (cpu.productSeconds, 0.0);
    ComputeDevice first;
    for (const auto& device : allDevices())
        if (device.isCpu() && first.handle == nullptr)
            first = device;
    EXPECT_EQ (cpu.name, first.name);

    FailingGpu gpu ("Vulkan0");
    // With the fake GPU listed first, 0 has to pass over it and settle on the CPU, while 4 has to
    // throw.
    EXPECT_EQ (probeDevice (0).kind, "cpu");
    try
    {
        probeDevice (4);
        FAIL() << "the failing GPU was probed";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "the requested compute device can't start");
    }
}

TEST (EngineRun, TheQuickBenchmarkTimesTheInstalledModels)
{
    TinyModels models (true);
    const auto result = testing::runEngineBinary ({ "--benchmark", "--quick", "--device", "cpu" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto lines = testing::splitLines (result.out);
    ASSERT_EQ (lines.size(), 1u) << result.out;
    EXPECT_EQ (lines[0].rfind ("{\"event\": \"benchmark\", \"quick\": true, \"device\": \"CPU fp32\", ", 0), 0u) << lines[0];
    // The hop is half the chunk, 32768 / 2 = 16384. The timings that follow vary, so the search
    // ends before them.
    EXPECT_NE (lines[0].find ("\"separator\": {\"chunk\": 32768, \"overlap\": 0, \"hop\": 16384, "), std::string::npos) << lines[0];
    EXPECT_NE (lines[0].find ("\"dereverb\": {\"chunk\": 32768, \"overlap\": 0, \"hop\": 16384, "), std::string::npos) << lines[0];
    // The quick run must leave the resampling figure out.
    EXPECT_EQ (lines[0].find ("resampleSecondsPerMinute"), std::string::npos);
}
} // namespace
} // namespace rvb
