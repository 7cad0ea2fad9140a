/*
 * Points the process's home and XDG variables at folders inside a fresh temporary folder, through
 * a ScopedEnvironment that puts the old values back at the end. The real values still needed are
 * read before they are replaced.
 */
#include "testing/PrivateHome.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace rev::testing
{
PrivateHome::PrivateHome()
    : folder ("corvane-test-home")
{
    const auto made = [this] (const char* name)
    {
        const auto child = folder / name;
        std::filesystem::create_directories (child);
        return child;
    };

    const char* realHome = std::getenv ("HOME");
    const char* xauthority = std::getenv ("XAUTHORITY");
    // An empty XAUTHORITY counts as unset. This must run before HOME changes below, or the
    // fallback path would lead into the new, empty home.
    if ((xauthority == nullptr || xauthority[0] == '\0') && realHome != nullptr && realHome[0] != '\0')
    {
        // Xlib finds the display's key in $HOME/.Xauthority when no file is named.
        const auto key = std::string (realHome) + "/.Xauthority";
        if (std::filesystem::exists (key))
            environment.set ("XAUTHORITY", key);
    }

    const char* dataDirs = std::getenv ("XDG_DATA_DIRS");
    const std::string machineFolders = dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";

    environment.set ("HOME", made ("home"));
    environment.set ("XDG_CONFIG_HOME", made ("config"));
    environment.set ("XDG_DATA_HOME", made ("data"));
    environment.set ("XDG_CACHE_HOME", made ("cache"));
    environment.set ("XDG_STATE_HOME", made ("state"));
    environment.set ("XDG_DATA_DIRS", made ("share") + ":" + machineFolders);
}

// The environment is put back before the folder goes (members end in reverse order).
PrivateHome::~PrivateHome() = default;

std::unique_ptr<PrivateHome> PrivateHome::forTestExecutable (int argc, char** argv)
{
    // The flag's value follows in the same argument, hence the prefix match. Call this before
    // InitGoogleTest, which takes the flags it knows out of argv.
    for (int i = 1; i < argc; ++i)
        if (std::string_view (argv[i]).starts_with ("--gtest_internal_run_death_test"))
            return nullptr;
    return std::make_unique<PrivateHome>();
}
} // namespace rev::testing
