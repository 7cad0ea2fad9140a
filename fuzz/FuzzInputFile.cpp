/*
 * Keeps one in-memory file for the whole process and refills it for each input: hold() empties it,
 * rewinds, writes the bytes and returns the same path each time. Whatever the path showed before
 * is gone once the next input is held.
 */
#include "fuzz/FuzzInputFile.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace rev::fuzz
{
namespace
{
[[noreturn]] void fail (const char* what)
{
    std::perror (what);
    std::abort();
}

struct HeldFile
{
    int descriptor = ::memfd_create ("corvane-fuzz-input", 0);
    std::string path = "/proc/self/fd/" + std::to_string (descriptor);

    HeldFile()
    {
        if (descriptor < 0)
            fail ("corvane fuzz: memfd_create");
    }

    ~HeldFile() { ::close (descriptor); }
};

void writeAll (int descriptor, const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);
        if (written <= 0)
            fail ("corvane fuzz: write");
        data += written;
        size -= static_cast<size_t> (written);
    }
}
} // namespace

const std::string& FuzzInputFile::hold (const uint8_t* data, size_t size)
{
    static HeldFile file;
    // Truncating doesn't move the file offset, so without the rewind the next input would start
    // behind a run of zero bytes.
    if (::ftruncate (file.descriptor, 0) != 0 || ::lseek (file.descriptor, 0, SEEK_SET) != 0)
        fail ("corvane fuzz: truncate");
    writeAll (file.descriptor, data, size);
    return file.path;
}
} // namespace rev::fuzz
