/*
 * Wraps file, FIFO and thread calls for tests: failures to set something up become exceptions,
 * while an unreadable file just reads as empty.
 */
#include "testing/TestFiles.h"

#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace rev::testing
{
TempDir::TempDir (const char* prefix)
    : folder (prefix)
{
    if (!folder.status().isOk())
        throw std::runtime_error ("can't make a temporary folder");
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    if (!out)
        throw std::runtime_error ("can't write test file " + path);
}

void makeFifo (const std::string& path)
{
    if (::mkfifo (path.c_str(), 0600) != 0)
        throw std::runtime_error ("can't make a FIFO at " + path);
}

bool finishesWithin (std::function<void()> work, std::chrono::seconds cap)
{
    // Shared with the detached thread, which may outlive this call after a time-out; a promise on
    // this stack would then be gone when set_value runs. For the same reason the work must not
    // refer to the caller's locals. It must not throw either, as an exception leaving a thread's
    // function ends the process.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread (
        [work = std::move (work), done]
        {
            work();
            done->set_value();
        })
        .detach();
    return finished.wait_for (cap) == std::future_status::ready;
}
} // namespace rev::testing
