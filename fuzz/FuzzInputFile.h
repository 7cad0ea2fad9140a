#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rev::fuzz
{
/** A private in-memory file (memfd_create) that holds the current fuzz input, for readers that
    take a path: the path is /proc/self/fd/<n>, so no input touches the disk or a shared folder.
    Created on first use, rewritten for each input, gone with the process. One fuzzing thread. */
class FuzzInputFile
{
public:
    /** Replaces the file's contents with the bytes and returns its path; aborts if it can't. */
    static const std::string& hold (const uint8_t* data, size_t size);
};
} // namespace rev::fuzz
