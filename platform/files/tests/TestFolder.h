/*
 * Gives a test a fresh folder to build paths in, plus whole-file read and write helpers that work
 * on any path.
 */
#pragma once

#include "platform/files/PrivateTemporaryFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rev::platform::testing
{
/** A fresh folder for one test, with small file helpers. */
class TestFolder
{
public:
    TestFolder()
        : folder ("corvane-files-test")
    {
    }

    std::string operator/ (const std::string& name) const { return folder.child (name); }
    const std::string& path() const { return folder.path(); }

    /** The names in the folder, sorted. */
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        // The iteration order is unspecified, so the names are sorted to make them comparable with
        // a fixed list.
        for (const auto& entry : std::filesystem::directory_iterator (folder.path()))
            found.push_back (entry.path().filename().string());
        std::sort (found.begin(), found.end());
        return found;
    }

private:
    PrivateTemporaryFolder folder;
};

inline std::string readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream bytes;
    // A file that can't be opened yields an empty string, just as an empty file does.
    bytes << in.rdbuf();
    return bytes.str();
}

inline void writeBytes (const std::string& path, const std::string& bytes)
{
    // Old content is dropped, and the stream closes on return, so the bytes are in the file before
    // the next call looks at it.
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
} // namespace rev::platform::testing
