// A stand-in for corvane_engine in the session's tests. It takes the engine's command line and
// behaves as CORVANE_FAKE_SESSION says: "ok" (the default) copies --input into dry_<part>.wav and
// room_<part>.wav for every requested part and writes meta.json, a result the session can open;
// "fail" reports an engine error; "hang" prints one line and then nothing, for ever; "chatty"
// prints a line every 100 ms for 1.5 s and then succeeds; "slow" waits 400 ms before it succeeds.
// Every call is appended to <out>/calls.txt.
#include <chrono>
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
    std::string input, out, mode = "mix", stem = "vocals", stems, strength = "high";
};

Request parse (int argc, char** argv)
{
    Request r;
    for (int i = 1; i + 1 < argc; ++i)
    {
        const std::string a = argv[i], v = argv[i + 1];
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
    }
    return r;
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

int succeed (const Request& r)
{
    emit (R"({"event": "progress", "stage": "separate", "fraction": 0.5000, "overall": 0.5000, "elapsed": 0.010, "remaining": 1.000})");
    for (const auto& part : partsOf (r))
        if (!copyFile (r.input, r.out + "/dry_" + part + ".wav") || !copyFile (r.input, r.out + "/room_" + part + ".wav"))
            return 1;
    std::ofstream (r.out + "/meta.json") << R"({"mode": ")" << r.mode << R"(", "strength": ")" << r.strength << R"(", "stems": {}})";
    emit (R"({"event": "progress", "stage": "write", "fraction": 1.0000, "overall": 1.0000, "elapsed": 0.020, "remaining": 0.000})");
    emit (R"({"event": "done", "stems": [], "seconds": 0.02})");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto r = parse (argc, argv);
    if (!r.out.empty())
    {
        std::ofstream calls (r.out + "/calls.txt", std::ios::app);
        for (int i = 1; i < argc; ++i)
            calls << (i > 1 ? "|" : "") << argv[i];
        calls << "\n";
    }
    const char* chosen = std::getenv ("CORVANE_FAKE_SESSION");
    const std::string behaviour = chosen != nullptr ? chosen : "ok";
    emit (R"({"event": "progress", "stage": "read", "fraction": 0.0000, "overall": 0.0000})");
    if (behaviour == "fail")
    {
        emit (R"({"event": "error", "message": "the audio is too short"})");
        return 1;
    }
    if (behaviour == "hang")
        for (;;)
            pause();
    if (behaviour == "chatty")
        for (int i = 0; i < 15; ++i)
        {
            sleepMs (100);
            emit (R"({"event": "progress", "stage": "dereverb", "fraction": 0.1000, "overall": 0.2000})");
        }
    if (behaviour == "slow")
        sleepMs (400);
    return succeed (r);
}
