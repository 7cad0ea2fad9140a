/*
 * Starts programs for the tests and turns what they print into values that are easy to compare.
 * Each run sends the child's output to files in a temporary folder and reads them back after the
 * child has ended. The JSON helper builds on this: it writes the lines to a file, has a Python
 * script describe them, and splits the script's output by line and by tab.
 */
#include "native/src/tests/EngineTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Passed on to each child, so a variable that a test sets in this process also reaches the engine.
extern char** environ;

namespace rvb::testing
{
bool fileExists (const std::string& path)
{
    return std::filesystem::exists (path);
}

// The vector must not be empty, as its first entry names the program. Output goes to files and not
// pipes, so a child that prints a lot can't block while this process waits for it.
ProcessResult runProgram (const std::vector<std::string>& argv)
{
    TempDir scratch;
    const auto outPath = scratch / "stdout", errPath = scratch / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // A child that reads its standard input gets end of file at once and doesn't wait for the
    // terminal.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // The pointers refer to the caller's strings, which stay alive through the spawn call. The
    // list has to end in a null pointer.
    std::vector<char*> pointers;
    for (const auto& arg : argv)
        pointers.push_back (const_cast<char*> (arg.c_str()));
    pointers.push_back (nullptr);

    pid_t pid = 0;
    // The p variant searches PATH, so "sox" or "python3" works without a folder. It returns an
    // error number and doesn't set the result through errno.
    const int spawned = posix_spawnp (&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        throw std::runtime_error ("can't start " + argv[0]);

    int status = 0;
    // A signal can interrupt the wait, which then returns -1 and is started again.
    while (waitpid (pid, &status, 0) < 0)
    {
    }

    ProcessResult result;
    // A child killed by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    result.out = readFile (outPath);
    result.err = readFile (errPath);
    return result;
}

ProcessResult runEngineBinary (const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{ CORVANE_ENGINE_PATH };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    return runProgram (argv);
}

std::vector<std::string> splitLines (const std::string& text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    // Empty lines inside the text are kept, but a final line feed adds none: "a\n\nb\n" gives "a",
    // "" and "b".
    while (begin < text.size())
    {
        auto end = text.find ('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back (text.substr (begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

std::vector<std::vector<std::string>> pythonJsonMembers (const std::vector<std::string>& lines)
{
    // Booleans are tested before integers because Python's bool is a kind of int. The file is read
    // as bytes and split at line feeds only, so a stray carriage return stays in its line. String
    // values are escaped, so a tab inside one can't be taken for a separator.
    static constexpr const char* script = R"PY(
import json, sys
def reject(name):
    raise ValueError("not JSON: " + name)
def describe(value):
    if isinstance(value, bool): return "bool:" + ("true" if value else "false")
    if isinstance(value, int): return "int:" + str(value)
    if isinstance(value, float): return "float:" + repr(value)
    if isinstance(value, str): return "str:" + value.encode("unicode_escape").decode("ascii")
    if isinstance(value, list): return "list:" + "|".join(describe(v) for v in value)
    if isinstance(value, dict): return "dict:" + "|".join(k + "=" + describe(v) for k, v in value.items())
    return "null:"
with open(sys.argv[1], "rb") as f:
    data = f.read().decode("utf-8")
for line in data.split("\n")[:-1]:
    try:
        obj = json.loads(line, parse_constant=reject)
        if not isinstance(obj, dict): raise ValueError("not an object")
        print("\t".join(k + ":" + describe(v) for k, v in obj.items()))
    except Exception as e:
        print("!" + str(e))
)PY";
    TempDir scratch;
    std::string joined;
    for (const auto& line : lines)
        joined += line + "\n";
    writeFile (scratch / "lines.jsonl", joined);
    writeFile (scratch / "parse.py", script);
    const auto result = runProgram ({ "python3", scratch / "parse.py", scratch / "lines.jsonl" });
    if (result.exitCode != 0)
        throw std::runtime_error ("python3 failed: " + result.err);

    std::vector<std::vector<std::string>> described;
    for (const auto& line : splitLines (result.out))
    {
        std::vector<std::string> members;
        size_t begin = 0;
        // Unlike the loop in splitLines this one uses <=, so an empty line still gives one empty
        // member and callers can look at the first.
        while (begin <= line.size())
        {
            auto end = line.find ('\t', begin);
            if (end == std::string::npos)
                end = line.size();
            members.push_back (line.substr (begin, end - begin));
            begin = end + 1;
        }
        described.push_back (members);
    }
    return described;
}
} // namespace rvb::testing
