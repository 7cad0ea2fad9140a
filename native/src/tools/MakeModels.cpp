// corvane_make_models: writes the engine's two model files (separate.cvm, dereverb.cvm) and the
// live de-reverb's model (rt.cvm).
//
//   corvane_make_models [--out <folder>] [--random <seed>] [--depth <layers>]
//
// Without --random the models pass audio through: separation gives each of the six parts a sixth
// of the signal and de-reverb keeps the part as it is. --random writes seeded random weights
// (for tests and benchmarks), of the real networks' depth (12) unless --depth says otherwise;
// pass-through models have depth 1 by default. The live model is the identity network (one
// layer; it passes the signal through at its latency) or, with --random, seeded random weights of
// the live network's default shape (ten layers; --depth is the engine's alone). The folder defaults
// to the installed models folder.
#include "native/src/model/ModelLocation.h"
#include "native/src/tools/LiveModelMaker.h"
#include "native/src/tools/ModelMaker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
long long number (const char* text, const char* option)
{
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll (text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE)
        throw std::runtime_error (std::string ("bad value for ") + option + ": " + text);
    return value;
}

void makeFolders (const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at)
    {
        if (at == path.size() || path[at] == '/')
        {
            const auto part = path.substr (0, at);
            if (::mkdir (part.c_str(), 0755) != 0 && errno != EEXIST)
                throw std::runtime_error ("can't create the folder " + part + ": " + std::strerror (errno));
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        std::string folder = rvb::modelsFolder();
        bool random = false;
        uint64_t seed = 0;
        int depth = 0; // unless given: the real depth for random weights, 1 for pass-through
        for (int i = 1; i < argc; ++i)
        {
            const std::string option = argv[i];
            if (option == "--help" || option == "-h")
            {
                std::puts ("corvane_make_models [--out <folder>] [--random <seed>] [--depth <layers>]");
                return 0;
            }
            if (i + 1 >= argc)
                throw std::runtime_error (option == "--out" || option == "--random" || option == "--depth"
                                              ? "missing value for " + option
                                              : "unknown option " + option);
            if (option == "--out")
                folder = argv[++i];
            else if (option == "--random")
            {
                random = true;
                seed = static_cast<uint64_t> (number (argv[++i], "--random"));
            }
            else if (option == "--depth")
            {
                const auto value = number (argv[++i], "--depth");
                if (value < 1 || value > 64)
                    throw std::runtime_error ("--depth is 1 to 64");
                depth = static_cast<int> (value);
            }
            else
                throw std::runtime_error ("unknown option " + option);
        }

        if (depth == 0)
            depth = random ? rvb::kRealModelDepth : 1;
        makeFolders (folder);
        auto separation = rvb::separationShape (depth);
        auto dereverb = rvb::dereverbShape (depth);
        if (!random)
        {
            // Constant masks need no fine bands; wide ones cost the engine a fifth of the work.
            separation.groups = rvb::coarseBandLayout();
            dereverb.groups = rvb::coarseBandLayout();
        }
        rvb::writeModelFile (folder + "/separate.cvm",
                             random ? rvb::makeRandomModel (separation, seed)
                                    : rvb::makePassThroughModel (separation, std::vector<float> (6, 1.0f / 6.0f)));
        rvb::writeModelFile (folder + "/dereverb.cvm",
                             random ? rvb::makeRandomModel (dereverb, seed + 1)
                                    : rvb::makePassThroughModel (dereverb, { 1.0f }));
        rvb::LiveModelShape live;
        if (!random)
            live.layers = 1;
        rvb::writeModelFile (folder + "/rt.cvm", random ? rvb::makeLiveRandomModel (live, seed + 2) : rvb::makeLiveIdentityModel (live));
        std::printf ("wrote %s/separate.cvm, %s/dereverb.cvm and %s/rt.cvm\n", folder.c_str(), folder.c_str(), folder.c_str());
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "corvane_make_models: %s\n", e.what());
        return 1;
    }
}
