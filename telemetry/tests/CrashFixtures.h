#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rev::telem::fixtures
{
/** What a test minidump holds. */
struct DumpSpec
{
    std::uint32_t timeStamp = 0;
    std::vector<std::string> modules; // UTF-8, written as UTF-16LE
    std::uint32_t processId = 0;
    std::uint32_t processCreateTime = 0;
    std::uint32_t miscFlags = 3;
    bool withMisc = true;
    bool withException = true;
    std::uint32_t exceptionCode = 0xC0000005u;
};

/** Minidump bytes: header, directory, misc information, exception and module list. */
std::string minidump (const DumpSpec& spec);

struct IndexEntry
{
    std::string path;
    std::int64_t creationTime = 0;
    std::int32_t state = 2;
    bool uploaded = false;
    unsigned char firstIdByte = 1;
};

/** A crash database "metadata" file of the given entries (version 1 unless told). */
std::string crashIndex (const std::vector<IndexEntry>& entries, std::uint32_t version = 1);

/** A multipart body with boundary "--XYZboundary": each (name, value) a form field, then the
    minidump as a file part of the given name. */
std::string multipart (const std::vector<std::pair<std::string, std::string>>& fields, const std::string& dumpPartName, const std::string& dump);

void put32 (std::string& bytes, std::size_t at, std::uint32_t value);
} // namespace rev::telem::fixtures
