/*
 * Finds the engine's program and starts it as a child process. The search takes the first match:
 * the environment's override, then the machine's data folder, then the app's, and ends in an error
 * if none fits.
 */
#include "jobs/EngineProcess.h"

#include "core/ErrorCode.h"
#include "core/settings/DataFolders.h"

#include <sys/stat.h>
#include <unistd.h>

namespace rev
{
namespace
{
constexpr const char* engineFileName = "corvane_engine";

bool isUsableFile (const juce::String& path)
{
    struct stat info
    {
    };
    // stat follows links, so a link to a file counts and a link to a directory doesn't.
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && !S_ISDIR (info.st_mode);
}

// The environment may point anywhere; only an absolute path to a program we may run counts.
bool isAcceptableOverride (const juce::String& path)
{
    struct stat info
    {
    };
    // Directories can carry the execute permission too, so the test for a regular file is needed
    // beside it.
    return path.startsWithChar ('/') && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
           && ::access (path.toRawUTF8(), X_OK) == 0;
}
} // namespace

EngineLocation locateEngine()
{
    EngineLocation location;
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("CORVANE_ENGINE", {});
    // An unset variable reads as empty, fails the leading slash test and falls through to the
    // folders.
    if (isAcceptableOverride (fromEnvironment))
    {
        location.command.add (fromEnvironment);
        return location;
    }

    const juce::String candidates[] = {
        machineDataFolder().getChildFile ("Engine").getChildFile (engineFileName).getFullPathName(),
        appDataFolder().getChildFile ("Engine").getChildFile (engineFileName).getFullPathName(),
    };
    for (const auto& path : candidates)
    {
        if (isUsableFile (path))
        {
            location.command.add (path);
            return location;
        }
    }

    location.error = { ErrorCode::engineMissing, "Corvane's processing engine isn't installed." };
    return location;
}

bool EngineProcess::start (const juce::StringArray& arguments)
{
    // Comes before the empty check, so even a call without arguments closes the previous run.
    close();
    if (arguments.isEmpty())
        return false;
    std::vector<std::string> argv;
    argv.reserve (static_cast<size_t> (arguments.size()));
    for (const auto& a : arguments)
        argv.emplace_back (a.toStdString());
    return child.start (argv);
}
} // namespace rev
