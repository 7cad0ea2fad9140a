#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace rev::fuzz
{
/** Points HOME and the XDG folders into a private folder under /tmp for the fuzzer's whole run,
    removed at exit, so whatever paths an input names, nothing outside it is written. For
    LLVMFuzzerInitialize; `name` goes into the folder's name. */
inline void usePrivateHome (const std::string& name)
{
    static std::string root;
    std::string pattern = "/tmp/corvane-fuzz-" + name + "-XXXXXX";
    if (const char* home = mkdtemp (pattern.data()))
    {
        root = home;
        std::atexit ([]
                     {
                         std::error_code ignored;
                         std::filesystem::remove_all (root, ignored); });
        setenv ("HOME", root.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    }
}
} // namespace rev::fuzz
