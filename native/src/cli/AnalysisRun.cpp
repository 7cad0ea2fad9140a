#include "native/src/cli/AnalysisRun.h"

#include "native/src/events/ProgressReporter.h"

#include <algorithm>
#include <stdexcept>

namespace rvb
{
std::vector<std::string> analysisParts (const Args& args)
{
    if (args.mode == "single")
        return { args.stem };

    std::vector<std::string> parts;
    for (const auto name : kStemNames)
        if (args.stems.empty() || std::find (args.stems.begin(), args.stems.end(), name) != args.stems.end())
            parts.emplace_back (name);
    return parts;
}

int runAnalysis (const Args&, double)
{
    ProgressReporter reader ({ { "read", 1.0 } });
    reader.report ("read", 0.0, true);

    throw std::runtime_error ("this engine build has no separation or de-reverb networks");
}
} // namespace rvb
