#pragma once

#include "platform/files/PrivateTemporaryFolder.h"

#include <string>
#include <vector>

namespace rvb::testing
{
/** A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object ends. */
class TempDir
{
public:
    TempDir();
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    const std::string& path() const { return folder.path(); }
    std::string operator/ (const std::string& name) const { return folder.child (name); }

private:
    rev::platform::PrivateTemporaryFolder folder{ "corvane-engine-test" };
};

struct ProcessResult
{
    int exitCode = -1;
    std::string out, err;
};

/** Runs a program with an argument vector (no shell) and collects its output. */
ProcessResult runProgram (const std::vector<std::string>& argv);

/** Runs the built engine with these arguments. */
ProcessResult runEngineBinary (const std::vector<std::string>& arguments);

std::string readFile (const std::string& path);
void writeFile (const std::string& path, const std::string& bytes);
bool fileExists (const std::string& path);

/** Lines of a text, each without its line feed; a text that doesn't end in a line feed keeps its
    last piece. */
std::vector<std::string> splitLines (const std::string& text);

/** Parses each line with python3's json module (strict: no NaN or Infinity, one object a line)
    and describes it member by member as "key:type:value", one entry per member, and "!" and the
    reason for a line that fails. */
std::vector<std::vector<std::string>> pythonJsonMembers (const std::vector<std::string>& lines);
} // namespace rvb::testing
