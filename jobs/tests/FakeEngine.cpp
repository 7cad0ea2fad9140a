// A stand-in for corvane_engine. It takes the engine's command line and behaves as the
// environment tells it: CORVANE_FAKE_RUN for a run on the default device, CORVANE_FAKE_CPU for a
// run with "--device cpu". Every call is appended to <out>/calls.txt, its arguments joined by "|".
// Speed runs ("--benchmark", with "--probe" for the probe) print CORVANE_FAKE_PROBE or
// CORVANE_FAKE_BENCHMARK as their output ("hang" prints nothing and never ends, "hang after <line>"
// prints the line first), else a typical event line; they append their arguments to the file
// CORVANE_FAKE_CALLS.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
void emit (const std::string& line)
{
    std::fputs (line.c_str(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

void writeFile (const std::string& path, const std::string& content)
{
    std::ofstream (path, std::ios::binary) << content;
}

const char* const typicalProbe = R"({"event": "probe", "device": "CPU", "adapter": "fake cpu", "kind": "cpu", "productSeconds": 0.002, "seconds": 0.01})";
const char* const typicalBenchmark =
    R"({"event": "benchmark", "quick": false, "device": "CPU", "adapter": "fake cpu", )"
    R"("separator": {"chunk": 588800, "overlap": 0, "hop": 441728, "loadSeconds": 1.500, "warmupSeconds": 0.250, "secondsPerWindow": 1.2000}, )"
    R"("dereverb": {"chunk": 261120, "overlap": 0, "hop": 195968, "loadSeconds": 0.500, "warmupSeconds": 0.125, "secondsPerWindow": 0.4000}, )"
    R"("resampleSecondsPerMinute": 0.200, "writeSecondsPerPartMinute": 0.040, "measureSecondsPerPart": 0.500, "seconds": 100.00})";

int speedRun (bool probe, const std::string& joined)
{
    if (const char* calls = std::getenv ("CORVANE_FAKE_CALLS"))
        std::ofstream (calls, std::ios::app) << joined << "\n";
    const char* chosen = std::getenv (probe ? "CORVANE_FAKE_PROBE" : "CORVANE_FAKE_BENCHMARK");
    const std::string output = chosen != nullptr ? chosen : (probe ? typicalProbe : typicalBenchmark);
    const std::string lastWords = "hang after ";
    const bool hangs = output == "hang" || output.rfind (lastWords, 0) == 0;
    if (output != "hang")
        emit (hangs ? output.substr (lastWords.size()) : output);
    while (hangs)
        pause();
    return 0;
}

void succeed (const std::string& out, bool withMeta)
{
    emit (R"({"event": "progress", "stage": "read", "fraction": 0.0000, "overall": 0.0000})");
    emit (R"({"event": "progress", "stage": "load", "fraction": 0.5000, "overall": 0.1000, "elapsed": 0.010, "remaining": 12.500})");
    emit (R"({"event": "device", "name": "CPU", "adapter": "fake cpu", "gpu": false})");
    emit (R"({"event": "log", "message": "a note"})");
    emit (R"({"event": "progress", "stage": "separate", "fraction": 0.5000, "overall": 0.5000, "elapsed": 0.020, "remaining": 6.000})");
    emit (R"({"event": "progress", "stage": "write", "fraction": 1.0000, "overall": 1.0000, "elapsed": 0.030, "remaining": 0.000})");
    writeFile (out + "/dry_vocals.wav", "RIFF");
    if (withMeta)
        writeFile (out + "/meta.json", "{}");
    emit (R"({"event": "done", "stems": ["vocals"], "seconds": 0.03})");
}
} // namespace

int main (int argc, char** argv)
{
    std::string out;
    bool cpu = false, benchmark = false, probe = false;
    std::string joined;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        joined += (i > 1 ? "|" : "") + a;
        benchmark = benchmark || a == "--benchmark";
        probe = probe || a == "--probe";
        if (a == "--out" && i + 1 < argc)
            out = argv[i + 1];
        if (a == "--device" && i + 1 < argc && std::string (argv[i + 1]) == "cpu")
            cpu = true;
    }
    if (benchmark)
        return speedRun (probe, joined);
    if (!out.empty())
        std::ofstream (out + "/calls.txt", std::ios::app) << joined << "\n";

    const char* chosen = std::getenv (cpu ? "CORVANE_FAKE_CPU" : "CORVANE_FAKE_RUN");
    const std::string behaviour = chosen != nullptr ? chosen : "ok";

    if (behaviour == "ok")
    {
        succeed (out, true);
        return 0;
    }
    if (behaviour == "nometa")
    {
        succeed (out, false);
        return 0;
    }
    if (behaviour == "slow")
    {
        for (int i = 0; i < 100; ++i)
        {
            emit (R"({"event": "progress", "stage": "dereverb", "fraction": 0.1000, "overall": 0.2000, "elapsed": 0.010, "remaining": 30.000})");
            sleepMs (50);
        }
        succeed (out, true);
        return 0;
    }
    if (behaviour == "device")
    {
        emit (R"({"event": "progress", "stage": "read", "fraction": 0.0000, "overall": 0.0000})");
        std::fputs ("corvane_engine: Vulkan0 failed: out of device memory\n", stderr);
        emit (R"({"event": "error", "message": "out of device memory", "device": true, "name": "Vulkan0", "adapter": "fake gpu"})");
        return 1;
    }
    if (behaviour == "error")
    {
        std::fputs ("corvane_engine: the audio is too short\n", stderr);
        emit (R"({"event": "error", "message": "the audio is too short"})");
        return 1;
    }
    if (behaviour == "silent")
        return 0;
    if (behaviour == "crash")
    {
        emit (R"({"event": "progress", "stage": "read", "fraction": 0.0000, "overall": 0.0000})");
        std::signal (SIGSEGV, SIG_DFL);
        std::raise (SIGSEGV);
        return 0;
    }
    if (behaviour == "hang")
    {
        emit (R"({"event": "progress", "stage": "load", "fraction": 0.0000, "overall": 0.0500, "elapsed": 0.010, "remaining": 20.000})");
        for (;;)
            pause();
    }
    if (behaviour == "garbage")
    {
        std::fputs ("not json at all\n", stdout);
        std::fputs ("[1, 2, 3]\n", stdout);
        std::fputs ("{\"noevent\": 1}\n", stdout);
        std::fputs ("   \r\n\n", stdout);
        std::fputs ("\xff\xfe{\"event\n", stdout);
        std::fputs ("{\"event\": \"progress\", \"stage\": \"separate\", \"overall\": \"x\"}\r\n", stdout);
        std::fputs ("{\"event\": \"done\"}", stdout); // no line feed: neither logged nor handled
        std::fflush (stdout);
        return 0;
    }
    std::fprintf (stderr, "corvane_engine: unknown fake behaviour %s\n", behaviour.c_str());
    return 2;
}
