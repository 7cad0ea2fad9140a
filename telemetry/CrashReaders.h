#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rev::telem
{
/** What a minidump tells of a crash. Values read before a failure may be present; `valid` says
    whether the header and the whole stream directory were read. */
struct MinidumpSummary
{
    bool valid = false;
    std::uint32_t timeStamp = 0; // seconds since 1970
    bool hasException = false;
    std::int32_t exceptionCode = 0;
    std::vector<std::string> modules; // UTF-8 paths in stream order
    std::uint32_t processId = 0;
    std::uint32_t processCreateTime = 0; // seconds since 1970
};

struct FormField
{
    std::string name;
    std::string value;
};

/** A host's crash upload: a multipart form body holding a minidump and annotations. */
struct CrashUpload
{
    bool hasMinidump = false;
    std::string minidump; // bytes
    std::vector<FormField> fields;
};

/** The plug-in that a crash upload blames, from its annotations. */
struct BlamedPlugin
{
    std::string module;
    std::string id;
    std::string name;
    std::string version;
};

/** One entry of the crash database index. */
struct CrashDatabaseReport
{
    std::string uuid;
    std::string path;
    std::int64_t creationTime = 0;
    bool uploaded = false;
    std::int32_t state = 0; // 2: completed
};

/** Readers of outside crash files: each takes the bytes that the caller read whole, bounds every
    read by them, never raises and copies what it returns. Pure; any thread. */
MinidumpSummary readMinidumpSummary (std::string_view bytes);

/** The UTF-16LE string of `length` bytes at `offset` as UTF-8: empty when the length is under 2
    or the bytes do not fit; a surrogate that is not part of a proper pair becomes U+FFFD. */
std::string minidumpStringToUtf8 (std::string_view bytes, std::size_t offset, std::size_t length);

CrashUpload readMultipartMinidump (std::string_view body);

/** The sanitised "plugin.module", "plugin.id", "plugin.name" and "plugin.version" fields. */
BlamedPlugin pluginAnnotations (const CrashUpload& upload);

/** The entries of a crash database "metadata" file; empty when it is not a valid index. */
std::vector<CrashDatabaseReport> readCrashDatabaseIndex (std::string_view bytes);
} // namespace rev::telem
