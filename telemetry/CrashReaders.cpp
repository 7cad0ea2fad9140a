/*
 * Turns the raw bytes of minidumps, multipart uploads and a crash database index into plain
 * structs. Counts, lengths and offsets come from the input, so ranges are checked against the
 * buffer before the little-endian helpers u32, u16 and u64 read them; those do no checks of their
 * own. The dump reader walks a directory of streams and passes two kinds on to readModules and
 * readMiscInfo. The upload reader cuts the body at its boundary, and takePart keeps a piece as the
 * dump or a field, or drops it; pluginAnnotations then looks fields up by name. No state outlives
 * a call.
 */
#include "telemetry/CrashReaders.h"

#include "telemetry/Redaction.h"

#include <cstdio>

namespace rev::telem
{
namespace
{
// Numbers read from the input are held to these caps so that a damaged value cannot drive a huge
// loop or allocation. Too many streams, modules or index reports, or too long a module name, fail
// the read, whereas surplus parts and oversized fields are just left out.
constexpr std::uint32_t maxStreams = 4096;
constexpr std::uint32_t maxModules = 8192;
constexpr std::uint32_t maxModuleNameBytes = 65536;
constexpr std::uint32_t maxIndexReports = 100000;
constexpr std::size_t indexEntryBytes = 56;
constexpr int maxParts = 512;
constexpr std::size_t maxFieldBytes = 4096;

/** Whether `size` bytes at `offset` lie inside the buffer. */
bool fits (std::string_view bytes, std::uint64_t offset, std::uint64_t size)
{
    // Subtracting avoids the sum of offset and size, which could wrap; the first test keeps the
    // subtraction from going below zero. In 100 bytes, offset 96 with size 4 fits and size 5 does
    // not.
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

// Assembles the value lowest byte first, so the machine's byte order and alignment do not matter:
// 2C 1A 00 00 gives 0x1A2C. The caller must have checked that four bytes exist at the position.
// The cast through unsigned char keeps bytes of 0x80 and above from sign-extending.
std::uint32_t u32 (std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t> (static_cast<unsigned char> (bytes[at + i])) << (8 * i);
    return value;
}

std::uint16_t u16 (std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t> (static_cast<unsigned char> (bytes[at]) | (static_cast<unsigned char> (bytes[at + 1]) << 8));
}

std::uint64_t u64 (std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint64_t> (u32 (bytes, at)) | (static_cast<std::uint64_t> (u32 (bytes, at + 4)) << 32);
}

// The code point's size picks one to four bytes; U+00E9 becomes C3 A9. Surrogates are not filtered
// here, so the caller has to replace them first.
void appendUtf8 (std::string& out, std::uint32_t cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char> (cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char> (0xC0 | (cp >> 6));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char> (0xE0 | (cp >> 12));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (cp >> 18));
        out += static_cast<char> (0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
}

/** Reads the module list at `location`; false when a count, entry or name does not fit. */
bool readModules (std::string_view bytes, std::uint32_t location, MinidumpSummary& summary)
{
    if (!fits (bytes, location, 4))
        return false;
    const auto count = u32 (bytes, location);
    if (count > maxModules)
        return false;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // Entries are 108 bytes apart after the 4-byte count, and the sum is 64-bit so that it
        // cannot wrap. For location 1000 and i = 2 the entry is at 1220 and its name offset at
        // 1240.
        const std::uint64_t module = static_cast<std::uint64_t> (location) + 4 + 108ull * i;
        if (!fits (bytes, module + 20, 4))
            return false;
        const auto nameRva = u32 (bytes, static_cast<std::size_t> (module + 20));
        if (!fits (bytes, nameRva, 4))
            return false;
        // The entry only points to its name: at nameRva stands a byte length, and the UTF-16 text
        // follows 4 bytes later.
        const auto length = u32 (bytes, nameRva);
        if (length > maxModuleNameBytes)
            return false;
        summary.modules.push_back (minidumpStringToUtf8 (bytes, static_cast<std::size_t> (nameRva) + 4, length));
    }
    return true;
}

void readMiscInfo (std::string_view bytes, std::uint32_t dataSize, std::uint32_t location, MinidumpSummary& summary)
{
    // Missing or short process information is no failure, so the summary simply keeps its zeros.
    // The last field read ends 16 bytes into the stream.
    if (dataSize < 24 || !fits (bytes, location, 16))
        return;
    // The flag bits tell which fields hold data: bit 0 covers the process id, bit 1 the create
    // time. A field whose bit is clear must not be read as a value.
    const auto flags = u32 (bytes, location + 4);
    if ((flags & 1) != 0)
        summary.processId = u32 (bytes, location + 8);
    if ((flags & 2) != 0)
        summary.processCreateTime = u32 (bytes, location + 12);
}

/** Whether `name` occurs in the headers at `at` as a parameter: at the start, or after ";" or
    blank space, so "name=" inside "filename=" does not count. */
bool isParameterStart (std::string_view headers, std::size_t at)
{
    if (at == 0)
        return true;
    const char before = headers[at - 1];
    return before == ';' || before == ' ' || before == '\t' || before == '\n' || before == '\r';
}

std::size_t findParameter (std::string_view headers, std::string_view parameter)
{
    // A rejected hit does not end the search, which resumes one character later. In filename="a";
    // name="b" the first name=" follows an "e" and is passed over, and the second follows a space
    // and is returned.
    for (auto at = headers.find (parameter); at != std::string_view::npos; at = headers.find (parameter, at + 1))
        if (isParameterStart (headers, at))
            return at;
    return std::string_view::npos;
}

// Both views point into the upload body and are good only as long as that buffer lives; takePart
// copies what it keeps.
struct Part
{
    std::string_view headers;
    std::string_view body;
};

bool splitPart (std::string_view part, Part& out)
{
    // A CRLF blank line is looked for first, and a bare LF pair only when there is none; gap is
    // the length of the separator that has to be skipped to reach the body.
    auto split = part.size() > 3 ? part.find ("\r\n\r\n") : std::string_view::npos;
    std::size_t gap = 4;
    if (split == std::string_view::npos)
    {
        split = part.find ("\n\n");
        gap = 2;
    }
    if (split == std::string_view::npos)
        return false;
    out.headers = part.substr (0, split);
    out.body = part.substr (split + gap);
    return true;
}

void takePart (std::string_view part, CrashUpload& upload)
{
    // The line break before a boundary belongs to the boundary, not to the content. Just one is
    // removed, because further CR or LF bytes may be part of a binary dump.
    if (part.size() >= 2 && part.substr (part.size() - 2) == "\r\n")
        part.remove_suffix (2);
    else if (!part.empty() && part.back() == '\n')
        part.remove_suffix (1);
    Part pieces;
    if (!splitPart (part, pieces) || pieces.headers.size() <= 5)
        return;
    const auto nameAt = findParameter (pieces.headers, "name=\"");
    if (nameAt == std::string_view::npos)
        return;
    const auto nameStart = nameAt + 6;
    const auto nameEnd = pieces.headers.find ('"', nameStart);
    // A name without its closing quote counts as empty; the part can still be taken.
    const auto name = nameEnd == std::string_view::npos ? std::string_view() : pieces.headers.substr (nameStart, nameEnd - nameStart);
    const bool hasFileName = pieces.headers.size() >= 10 && findParameter (pieces.headers, "filename=\"") != std::string_view::npos;
    const auto body = pieces.body;
    // The content decides what is a dump, not the part's name or file name.
    if (body.size() >= 4 && body.substr (0, 4) == "MDMP")
    {
        // The first dump is kept unless a later one carries the preferred name, which then
        // replaces it.
        if (upload.minidump.empty() || name == "upload_file_minidump")
            upload.minidump.assign (body.data(), body.size());
        return;
    }
    // Attached files that are not dumps, and values over 4096 bytes, are no annotations and are
    // dropped.
    if (hasFileName || body.size() > maxFieldBytes)
        return;
    auto value = body;
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix (1);
    upload.fields.push_back ({ std::string (name), std::string (value) });
}
} // namespace

std::string minidumpStringToUtf8 (std::string_view bytes, std::size_t offset, std::size_t length)
{
    std::string out;
    if (length < 2 || !fits (bytes, offset, length))
        return out;
    // Halving drops an odd last byte, so each u16 read stays within the checked range.
    const std::size_t units = length / 2;
    for (std::size_t i = 0; i < units; ++i)
    {
        const std::uint32_t unit = u16 (bytes, offset + 2 * i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units)
        {
            const std::uint32_t low = u16 (bytes, offset + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                // Each half of a pair carries 10 bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // U+1F600, and the extra step of i keeps the low half from being decoded again.
                appendUtf8 (out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8 (out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

MinidumpSummary readMinidumpSummary (std::string_view bytes)
{
    MinidumpSummary summary;
    // The size test comes first because the fixed reads below reach up to byte 23. Every early
    // return leaves valid false.
    if (bytes.size() < 24 || bytes.substr (0, 4) != "MDMP")
        return summary;
    const auto streams = u32 (bytes, 8);
    const auto directory = u32 (bytes, 12);
    if (streams > maxStreams)
        return summary;
    summary.timeStamp = u32 (bytes, 20);
    for (std::uint32_t i = 0; i < streams; ++i)
    {
        // Directory entries are 12 bytes each: type, data size and location.
        const std::uint64_t entry = static_cast<std::uint64_t> (directory) + 12ull * i;
        if (!fits (bytes, entry, 12))
            return summary;
        const auto type = u32 (bytes, static_cast<std::size_t> (entry));
        const auto dataSize = u32 (bytes, static_cast<std::size_t> (entry) + 4);
        const auto location = u32 (bytes, static_cast<std::size_t> (entry) + 8);
        // A broken module list ends the whole read, while an exception stream that does not fit is
        // only skipped.
        if (type == 4 && !readModules (bytes, location, summary))
            return summary;
        if (type == 6 && fits (bytes, location, 12))
        {
            summary.hasException = true;
            // The code follows 8 bytes of other data in the stream. As a signed value 0xC0000005
            // reads -1073741819.
            summary.exceptionCode = static_cast<std::int32_t> (u32 (bytes, location + 8));
        }
        if (type == 15)
            readMiscInfo (bytes, dataSize, location, summary);
    }
    summary.valid = true;
    return summary;
}

CrashUpload readMultipartMinidump (std::string_view body)
{
    CrashUpload upload;
    // The boundary is taken from the body's own first line, since the request headers are not at
    // hand. Its leading dashes stay in it, so later searches match the whole delimiter. The length
    // limits count a CR, which is cut off afterwards.
    const auto firstEnd = body.find ('\n');
    const auto lineBytes = firstEnd == std::string_view::npos ? body.size() : firstEnd;
    if (body.empty() || firstEnd == std::string_view::npos || lineBytes < 8 || lineBytes > 200 || body.substr (0, 2) != "--")
        return upload;
    auto boundary = body.substr (0, lineBytes);
    if (boundary.back() == '\r')
        boundary.remove_suffix (1);
    std::size_t at = firstEnd + 1;
    for (int parts = 0; parts < maxParts && at <= body.size(); ++parts)
    {
        const auto next = body.find (boundary, at);
        // Without a further boundary the rest of the body is taken as the last part, so a cut-off
        // upload can still yield a dump.
        const auto end = next == std::string_view::npos ? body.size() : next;
        takePart (body.substr (at, end - at), upload);
        if (next == std::string_view::npos)
            break;
        at = next + boundary.size();
        // Two dashes after a boundary mark the end of the form; otherwise its line break is
        // skipped so that the next part starts at its headers.
        if (body.substr (at, 2) == "--")
            break;
        if (at < body.size() && body[at] == '\r')
            ++at;
        if (at < body.size() && body[at] == '\n')
            ++at;
    }
    upload.hasMinidump = !upload.minidump.empty();
    return upload;
}

BlamedPlugin pluginAnnotations (const CrashUpload& upload)
{
    // The first field of that name wins, and an absent one gives an empty string. Values are
    // sanitised here, whereas upload.fields keeps them raw.
    auto field = [&upload] (std::string_view name)
    {
        for (const auto& f : upload.fields)
            if (f.name == name)
                return sanitizeText (f.value);
        return std::string();
    };
    return { field ("plugin.module"), field ("plugin.id"), field ("plugin.name"), field ("plugin.version") };
}

std::vector<CrashDatabaseReport> readCrashDatabaseIndex (std::string_view bytes)
{
    std::vector<CrashDatabaseReport> reports;
    if (bytes.size() < 16 || bytes.substr (0, 4) != "DAPC" || u32 (bytes, 4) != 1)
        return reports;
    const auto count = u32 (bytes, 8);
    // The whole table is checked once, so the fixed offsets inside an entry need no checks in the
    // loop.
    if (count > maxIndexReports || !fits (bytes, 16, static_cast<std::uint64_t> (count) * indexEntryBytes))
        return reports;
    // Strings start right after the table: with 2 entries at 16 + 112 = 128. Path offsets count
    // from there.
    const std::size_t strings = 16 + static_cast<std::size_t> (count) * indexEntryBytes;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::size_t entry = 16 + static_cast<std::size_t> (i) * indexEntryBytes;
        CrashDatabaseReport report;
        char uuid[40];
        // The first three groups are little-endian numbers and the last eight bytes are printed in
        // stored order. The text has 36 characters and a terminator, which fits in 40.
        std::snprintf (uuid, sizeof (uuid), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u32 (bytes, entry), u16 (bytes, entry + 4),
                       u16 (bytes, entry + 6), static_cast<unsigned char> (bytes[entry + 8]), static_cast<unsigned char> (bytes[entry + 9]),
                       static_cast<unsigned char> (bytes[entry + 10]), static_cast<unsigned char> (bytes[entry + 11]),
                       static_cast<unsigned char> (bytes[entry + 12]), static_cast<unsigned char> (bytes[entry + 13]),
                       static_cast<unsigned char> (bytes[entry + 14]), static_cast<unsigned char> (bytes[entry + 15]));
        report.uuid = uuid;
        const std::uint64_t pathAt = static_cast<std::uint64_t> (strings) + u32 (bytes, entry + 16);
        // An offset past the end leaves the path empty but keeps the report. A path without a
        // terminating zero runs to the end of the buffer.
        if (pathAt < bytes.size())
        {
            const auto rest = bytes.substr (static_cast<std::size_t> (pathAt));
            report.path = std::string (rest.substr (0, rest.find ('\0')));
        }
        report.creationTime = static_cast<std::int64_t> (u64 (bytes, entry + 24));
        report.state = static_cast<std::int32_t> (u32 (bytes, entry + 44));
        report.uploaded = (static_cast<unsigned char> (bytes[entry + 48]) & 1) != 0;
        reports.push_back (std::move (report));
    }
    return reports;
}
} // namespace rev::telem
