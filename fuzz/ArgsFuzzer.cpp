// The engine's command line: the input, split at NUL bytes, is the argument vector; it is read or
// refused with an exception, and what it reads goes through the checks before an analysis run.
#include "native/src/cli/Args.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments (size > 0 ? 1 : 0);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back().push_back (static_cast<char> (data[i]));
    }
    try
    {
        const auto commandLine = rvb::parseCommandLine (arguments);
        if (!commandLine.help)
            rvb::checkAnalysisArgs (commandLine.args);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
