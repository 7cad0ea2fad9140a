// A stand-in for corvane_engine in the tests of the analysis job and the session. It takes the
// engine's command line and behaves as the environment tells it: CORVANE_FAKE_RUN for a run on the
// default device, CORVANE_FAKE_CPU for a run with "--device cpu" ("ok" when unset). Every call is
// appended to <out>/calls.txt, its arguments joined by "|".
//
// A run that succeeds copies --input into dry_<part>.wav and room_<part>.wav for every requested
// part and writes meta.json with the mode and strength words: a result the session can open.
// "ok" succeeds at once; "nometa" leaves meta.json out; "late" is silent for 400 ms first;
// "chatty" prints a progress line every 100 ms for 1.5 s first, "slow" every 50 ms for 5 s.
// "error" and "device" report an engine error (the second a device failure), "silent" ends at
// once without a word, "crash" dies of a segmentation fault, "hang" prints one line and then
// nothing, for ever, and "garbage" prints lines that are no events.
//
// Speed runs ("--benchmark", with "--probe" for the probe) print CORVANE_FAKE_PROBE or
// CORVANE_FAKE_BENCHMARK as their output ("hang" prints nothing and never ends, "hang after <line>"
// prints the line first), else a typical event line; they append their arguments to the file
// CORVANE_FAKE_CALLS.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
const std::vector<std::string> partWords{ "vocals", "drums", "bass", "guitar", "piano", "other" };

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

struct Request
{
    std::string input, out, mode = "mix", stem = "vocals", stems, strength = "high", joined;
    bool isOnCpu = false, isBenchmark = false, isProbe = false;
};

Request parse (int argc, char** argv)
{
    Request r;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i], v = i + 1 < argc ? argv[i + 1] : "";
        r.joined += (i > 1 ? "|" : "") + a;
        r.isBenchmark = r.isBenchmark || a == "--benchmark";
        r.isProbe = r.isProbe || a == "--probe";
        if (i + 1 >= argc)
            continue;
        if (a == "--input")
            r.input = v;
        else if (a == "--out")
            r.out = v;
        else if (a == "--mode")
            r.mode = v;
        else if (a == "--stem")
            r.stem = v;
        else if (a == "--stems")
            r.stems = v;
        else if (a == "--strength")
            r.strength = v;
        else if (a == "--device")
            r.isOnCpu = v == "cpu";
    }
    return r;
}

const char* const typicalProbe = R"({"event": "probe", "device": "CPU", "adapter": "fake cpu", "kind": "cpu", "productSeconds": 0.002, "seconds": 0.01})";
const char* const typicalBenchmark =
    R"({"event": "benchmark", "quick": false, "device": "CPU", "adapter": "fake cpu", )"
    R"("separator": {"chunk": 588800, "overlap": 0, "hop": 441728, "loadSeconds": 1.500, "warmupSeconds": 0.250, "secondsPerWindow": 1.2000}, )"
    R"("dereverb": {"chunk": 261120, "overlap": 0, "hop": 195968, "loadSeconds": 0.500, "warmupSeconds": 0.125, "secondsPerWindow": 0.4000}, )"
    R"("resampleSecondsPerMinute": 0.200, "writeSecondsPerPartMinute": 0.040, "measureSecondsPerPart": 0.500, "seconds": 100.00})";

int speedRun (const Request& r)
{
    if (const char* calls = std::getenv ("CORVANE_FAKE_CALLS"))
        std::ofstream (calls, std::ios::app) << r.joined << "\n";
    const char* chosen = std::getenv (r.isProbe ? "CORVANE_FAKE_PROBE" : "CORVANE_FAKE_BENCHMARK");
    const std::string output = chosen != nullptr ? chosen : (r.isProbe ? typicalProbe : typicalBenchmark);
    const std::string lastWords = "hang after ";
    const bool hangs = output == "hang" || output.rfind (lastWords, 0) == 0;
    if (output != "hang")
        emit (hangs ? output.substr (lastWords.size()) : output);
    while (hangs)
        pause();
    return 0;
}

std::vector<std::string> partsOf (const Request& r)
{
    if (r.mode == "single")
        return { r.stem };
    if (r.stems.empty())
        return partWords;
    std::vector<std::string> parts;
    std::stringstream list (r.stems);
    for (std::string word; std::getline (list, word, ',');)
        parts.push_back (word);
    return parts;
}

bool copyFile (const std::string& from, const std::string& to)
{
    std::ifstream in (from, std::ios::binary);
    std::ofstream out (to, std::ios::binary);
    out << in.rdbuf();
    return in.good() || in.eof();
}

void talk (int lines, int intervalMs)
{
    for (int i = 0; i < lines; ++i)
    {
        emit (R"({"event": "progress", "stage": "dereverb", "fraction": 0.1000, "overall": 0.2000, "elapsed": 0.010, "remaining": 30.000})");
        sleepMs (intervalMs);
    }
}

const char* const readLine = R"({"event": "progress", "stage": "read", "fraction": 0.0000, "overall": 0.0000})";

int succeed (const Request& r, bool withMeta)
{
    emit (readLine);
    emit (R"({"event": "progress", "stage": "load", "fraction": 0.5000, "overall": 0.1000, "elapsed": 0.010, "remaining": 12.500})");
    emit (R"({"event": "device", "name": "CPU", "adapter": "fake cpu", "gpu": false})");
    emit (R"({"event": "log", "message": "a note"})");
    emit (R"({"event": "progress", "stage": "separate", "fraction": 0.5000, "overall": 0.5000, "elapsed": 0.020, "remaining": 6.000})");
    std::string stems;
    for (const auto& part : partsOf (r))
    {
        if (!copyFile (r.input, r.out + "/dry_" + part + ".wav") || !copyFile (r.input, r.out + "/room_" + part + ".wav"))
            return 1;
        stems += (stems.empty() ? "\"" : ", \"") + part + "\"";
    }
    if (withMeta)
        std::ofstream (r.out + "/meta.json") << R"({"mode": ")" << r.mode << R"(", "strength": ")" << r.strength << R"(", "stems": {}})";
    emit (R"({"event": "progress", "stage": "write", "fraction": 1.0000, "overall": 1.0000, "elapsed": 0.030, "remaining": 0.000})");
    emit (R"({"event": "done", "stems": [)" + stems + R"(], "seconds": 0.03})");
    return 0;
}

int fail (const std::string& message, const std::string& errorEvent)
{
    std::fputs (("corvane_engine: " + message + "\n").c_str(), stderr);
    emit (errorEvent);
    return 1;
}

int garbage()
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
} // namespace

int main (int argc, char** argv)
{
    const auto r = parse (argc, argv);
    if (r.isBenchmark)
        return speedRun (r);
    if (!r.out.empty())
        std::ofstream (r.out + "/calls.txt", std::ios::app) << r.joined << "\n";

    const char* chosen = std::getenv (r.isOnCpu ? "CORVANE_FAKE_CPU" : "CORVANE_FAKE_RUN");
    const std::string behaviour = chosen != nullptr ? chosen : "ok";

    if (behaviour == "ok" || behaviour == "nometa")
        return succeed (r, behaviour == "ok");
    if (behaviour == "late")
    {
        sleepMs (400);
        return succeed (r, true);
    }
    if (behaviour == "chatty" || behaviour == "slow")
    {
        if (behaviour == "chatty")
            talk (15, 100);
        else
            talk (100, 50);
        return succeed (r, true);
    }
    if (behaviour == "device")
    {
        emit (readLine);
        return fail ("Vulkan0 failed: out of device memory",
                     R"({"event": "error", "message": "out of device memory", "device": true, "name": "Vulkan0", "adapter": "fake gpu"})");
    }
    if (behaviour == "error")
        return fail ("the audio is too short", R"({"event": "error", "message": "the audio is too short"})");
    if (behaviour == "silent")
        return 0;
    if (behaviour == "crash")
    {
        emit (readLine);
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
        return garbage();
    std::fprintf (stderr, "corvane_engine: unknown fake behaviour %s\n", behaviour.c_str());
    return 2;
}
