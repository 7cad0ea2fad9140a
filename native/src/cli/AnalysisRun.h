#pragma once

#include "native/src/cli/Args.h"

#include <string>
#include <vector>

namespace rvb
{
/** The analysis run: reads the input, separates and de-reverbs its parts, measures their rooms
    and writes the analysis folder. Returns 0 after the done event; throws on any failure. */
int runAnalysis (const Args& args, double startSeconds);

/** The run's parts in part-table order: the asked parts of a mix (all six when none was asked),
    or the one part of a single-part run. */
std::vector<std::string> analysisParts (const Args& args);
} // namespace rvb
