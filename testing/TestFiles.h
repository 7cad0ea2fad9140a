#pragma once

#include "platform/files/PrivateTemporaryFolder.h"

#include <string>

namespace rev::testing
{
/** A private folder under $TMPDIR (or /tmp) for one test, removed with everything in it when the
    object ends. Throws when the folder can't be made, which fails the test that needs it. */
class TempDir
{
public:
    explicit TempDir (const char* prefix = "corvane-test");
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    const std::string& path() const { return folder.path(); }
    std::string operator/ (const std::string& name) const { return folder.child (name); }

private:
    rev::platform::PrivateTemporaryFolder folder;
};

/** The whole file's bytes, empty when it can't be read. */
std::string readFile (const std::string& path);

/** Replaces the file with the bytes; throws when they can't be written. */
void writeFile (const std::string& path, const std::string& bytes);
} // namespace rev::testing
