#include "native/src/cli/AnalysisRun.h"

#include "native/src/audio/Resampler.h"
#include "native/src/audio/WavFile.h"
#include "native/src/events/ProgressReporter.h"

#include <algorithm>
#include <stdexcept>

namespace rvb
{
namespace
{
constexpr int32_t kProcessingRate = 44100;
} // namespace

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

int runAnalysis (const Args& args, double)
{
    ProgressReporter reader ({ { "read", 1.0 } });
    reader.report ("read", 0.0, true);

    int32_t rate = 0;
    const auto input = readWav (args.input, rate);
    if (input.frames() < static_cast<size_t> (rate / 2))
        throw std::runtime_error ("the audio is too short");

    const Resampler toProcessingRate (rate, kProcessingRate);
    const auto audio = resampleStereo (toProcessingRate, input);

    throw std::runtime_error ("this engine build has no separation or de-reverb networks");
}
} // namespace rvb
