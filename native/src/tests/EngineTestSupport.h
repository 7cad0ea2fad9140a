#pragma once

#include "testing/TestFiles.h"

#include <string>
#include <vector>

namespace rvb::testing
{
/** Test folders and file bytes come from the shared test helpers. */
using rev::testing::readFile;
using rev::testing::TempDir;
using rev::testing::writeFile;

struct ProcessResult
{
    int exitCode = -1;
    std::string out, err;
};

/** Runs a program with an argument vector (no shell) and collects its output. */
ProcessResult runProgram (const std::vector<std::string>& argv);

/** Runs the built engine with these arguments. */
ProcessResult runEngineBinary (const std::vector<std::string>& arguments);

bool fileExists (const std::string& path);

/** Lines of a text, each without its line feed; a text that doesn't end in a line feed keeps its
    last piece. */
std::vector<std::string> splitLines (const std::string& text);

/** Parses each line with python3's json module (strict: no NaN or Infinity, one object a line)
    and describes it member by member as "key:type:value", one entry per member, and "!" and the
    reason for a line that fails. */
std::vector<std::vector<std::string>> pythonJsonMembers (const std::vector<std::string>& lines);
} // namespace rvb::testing
