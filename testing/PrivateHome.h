#pragma once

#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestFiles.h"

#include <memory>
#include <string>

namespace rev::testing
{
/** A home of the test executable's own: while it lives, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
    XDG_CACHE_HOME, XDG_STATE_HOME and the first entry of XDG_DATA_DIRS name folders in a fresh
    temporary folder, which goes with everything in it when the object ends. The rest of
    XDG_DATA_DIRS stays after it (the Vulkan loader finds its drivers there); the X display keeps
    the real home's authority file. Every test main makes one before anything else runs, so no
    test, child process or loaded plug-in writes to the user's real folders.

    Thread contract: made and ended while no other thread reads the environment. */
class PrivateHome
{
public:
    PrivateHome();
    ~PrivateHome();

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

    /** The folder that holds the home and the XDG folders. */
    const std::string& path() const { return folder.path(); }

    /** The home for a test main to keep while its tests run; none in the child process that
        GoogleTest starts for a death test in its "threadsafe" style, which re-runs the executable
        in the parent's private home and may end without removing a home of its own. */
    static std::unique_ptr<PrivateHome> forTestExecutable (int argc, char** argv);

private:
    TempDir folder;
    ScopedEnvironment environment;
};
} // namespace rev::testing
