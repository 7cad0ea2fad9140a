/*
 * Builds the binary and multipart inputs of the crash tests in memory, byte by byte, so that a
 * test can choose each field it cares about. put32 writes the numbers of the minidump and of the
 * crash index. Both formats refer to later data by offset, so an offset is taken from the current
 * size before the data is appended.
 */
#include "CrashFixtures.h"

namespace rev::telem::fixtures
{
// Writes the lowest byte first, so 0x01020304 becomes 04 03 02 01. A field past the end grows the
// buffer with zeros, so a caller can start from an empty string.
void put32 (std::string& bytes, std::size_t at, std::uint32_t value)
{
    if (bytes.size() < at + 4)
        bytes.resize (at + 4, '\0');
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char> ((value >> (8 * i)) & 0xFF);
}

namespace
{
std::string utf16 (const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        std::uint32_t cp = c;
        std::size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1
                                       : c < 0xF0   ? 2
                                                    : 3;
        // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for sequences of two, three
        // or four bytes.
        if (extra > 0)
            cp = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char> (text[i + k]) & 0x3F);
        i += extra + 1;
        auto unit = [&out] (std::uint32_t u)
        {
            out += static_cast<char> (u & 0xFF);
            out += static_cast<char> (u >> 8);
        };
        if (cp >= 0x10000)
        {
            // Code points from 0x10000 need a surrogate pair: 0x1F600 leaves 0xF600, which gives
            // 0xD83D and 0xDE00.
            unit (0xD800 + ((cp - 0x10000) >> 10));
            unit (0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        else
        {
            unit (cp);
        }
    }
    return out;
}
} // namespace

std::string minidump (const DumpSpec& spec)
{
    const std::uint32_t streams = (spec.withMisc ? 1u : 0u) + (spec.withException ? 1u : 0u) + 1u;
    // Header and directory get their full size up front, since the streams are appended behind
    // them. Three streams make 32 + 36 = 68 bytes, where the first stream's data then begins.
    std::string bytes (32 + 12 * streams, '\0');
    bytes.replace (0, 4, "MDMP");
    put32 (bytes, 8, streams);
    put32 (bytes, 12, 32);
    put32 (bytes, 20, spec.timeStamp);
    std::size_t slot = 32;
    auto addStream = [&] (std::uint32_t type, const std::string& data)
    {
        const auto location = static_cast<std::uint32_t> (bytes.size());
        put32 (bytes, slot, type);
        put32 (bytes, slot + 4, static_cast<std::uint32_t> (data.size()));
        put32 (bytes, slot + 8, location);
        slot += 12;
        bytes += data;
        return location;
    };
    if (spec.withMisc)
    {
        std::string misc (24, '\0');
        put32 (misc, 0, 24);
        put32 (misc, 4, spec.miscFlags);
        put32 (misc, 8, spec.processId);
        put32 (misc, 12, spec.processCreateTime);
        addStream (15, misc);
    }
    if (spec.withException)
    {
        std::string exception (168, '\0');
        put32 (exception, 8, spec.exceptionCode);
        addStream (6, exception);
    }
    std::string list (4 + 108 * spec.modules.size(), '\0');
    put32 (list, 0, static_cast<std::uint32_t> (spec.modules.size()));
    const auto listAt = addStream (4, list);
    // The names follow the list, so their offsets are known only now and are patched into the copy
    // inside bytes. For the second module that field is at listAt + 4 + 108 + 20 = listAt + 132.
    for (std::size_t i = 0; i < spec.modules.size(); ++i)
    {
        const auto name = utf16 (spec.modules[i]);
        put32 (bytes, listAt + 4 + 108 * i + 20, static_cast<std::uint32_t> (bytes.size()));
        std::string text;
        // The length counts bytes, not characters: "Host.exe" gives 16.
        put32 (text, 0, static_cast<std::uint32_t> (name.size()));
        bytes += text + name;
    }
    return bytes;
}

std::string crashIndex (const std::vector<IndexEntry>& entries, std::uint32_t version)
{
    std::string bytes = "DAPC";
    put32 (bytes, 4, version);
    put32 (bytes, 8, static_cast<std::uint32_t> (entries.size()));
    put32 (bytes, 12, 0);
    std::string strings;
    for (const auto& entry : entries)
    {
        std::string record (56, '\0');
        record[0] = static_cast<char> (entry.firstIdByte);
        // Offset of the path within the string table, taken before the path is added. After
        // "b.dmp" and its terminator the next entry gets 6.
        put32 (record, 16, static_cast<std::uint32_t> (strings.size()));
        put32 (record, 24, static_cast<std::uint32_t> (entry.creationTime & 0xFFFFFFFF));
        put32 (record, 28, static_cast<std::uint32_t> (static_cast<std::uint64_t> (entry.creationTime) >> 32));
        put32 (record, 44, static_cast<std::uint32_t> (entry.state));
        record[48] = entry.uploaded ? 1 : 0;
        bytes += record;
        // A "\0" literal would append nothing, because it ends at its first character.
        strings += entry.path + std::string (1, '\0');
    }
    return bytes + strings;
}

std::string multipart (const std::vector<std::pair<std::string, std::string>>& fields, const std::string& dumpPartName, const std::string& dump)
{
    // Already includes the two dashes that start a delimiter line; the closing line adds two more
    // at its end.
    const std::string boundary = "--XYZboundary";
    std::string body;
    for (const auto& [name, value] : fields)
        body += boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    if (!dumpPartName.empty())
        body += boundary + "\r\nContent-Disposition: form-data; name=\"" + dumpPartName
                + "\"; filename=\"a.dmp\"\r\nContent-Type: application/octet-stream\r\n\r\n" + dump + "\r\n";
    return body + boundary + "--\r\n";
}
} // namespace rev::telem::fixtures
