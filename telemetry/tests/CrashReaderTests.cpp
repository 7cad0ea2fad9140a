/*
 * Feeds hand-built bytes to the crash readers: whole minidumps, single minidump strings, multipart
 * uploads and crash database indexes. Several tests take a well-formed fixture and then overwrite
 * one number or cut the data, which ties a refusal to one limit. How much is lost depends on the
 * place of the damage: a bad header costs the whole result, while a bad name or an oversized field
 * leaves the rest readable.
 */
#include "telemetry/CrashReaders.h"

#include "CrashFixtures.h"

#include <gtest/gtest.h>

namespace rev::telem
{
using fixtures::DumpSpec;

TEST (MinidumpReader, ReadsHeaderModulesExceptionAndProcess)
{
    DumpSpec spec;
    spec.timeStamp = 1700000000;
    spec.modules = { "C:\\Program Files\\Host\\Host.exe", "/Library/Audio/Plug-Ins/VST3/Corvane.vst3/Contents/x", "" };
    spec.processId = 4242;
    spec.processCreateTime = 1699999990;
    const auto summary = readMinidumpSummary (fixtures::minidump (spec));
    EXPECT_TRUE (summary.valid);
    EXPECT_EQ (summary.timeStamp, 1700000000u);
    EXPECT_TRUE (summary.hasException);
    EXPECT_EQ (static_cast<std::uint32_t> (summary.exceptionCode), 0xC0000005u);
    EXPECT_EQ (summary.modules, spec.modules);
    EXPECT_EQ (summary.processId, 4242u);
    EXPECT_EQ (summary.processCreateTime, 1699999990u);
}

TEST (MinidumpReader, HeaderLimits)
{
    // A bare header is 24 bytes long. With a stream count of 0 it is a valid dump without content,
    // and its time stamp lies at offset 20.
    std::string header (24, '\0');
    header.replace (0, 4, "MDMP");
    fixtures::put32 (header, 20, 77);
    EXPECT_FALSE (readMinidumpSummary (std::string_view (header).substr (0, 23)).valid);
    const auto bare = readMinidumpSummary (header);
    EXPECT_TRUE (bare.valid);
    EXPECT_EQ (bare.timeStamp, 77u);

    auto many = header;
    // Offset 8 holds the stream count and offset 12 the position of the directory. At 12 bytes an
    // entry, 4097 streams would need 49164 bytes.
    fixtures::put32 (many, 8, 4097);
    EXPECT_FALSE (readMinidumpSummary (many).valid);
    auto directoryPastEnd = header;
    fixtures::put32 (directoryPastEnd, 8, 1);
    // One entry at this position would end at 0xFFFFFFF0 + 12 = 0xFFFFFFFC, far past the 24 bytes
    // present.
    fixtures::put32 (directoryPastEnd, 12, 0xFFFFFFF0u);
    EXPECT_FALSE (readMinidumpSummary (directoryPastEnd).valid);
}

TEST (MinidumpReader, AThirdNamePastTheEndKeepsTheFirstTwoAndIsNotValid)
{
    DumpSpec spec;
    spec.modules = { "a.dll", "b.dll", "c.dll" };
    auto bytes = fixtures::minidump (spec);
    // The module list is the last stream; its third entry's name offset moves past the end.
    const auto streams = 3u;
    std::uint32_t listAt = 0;
    // The fixture's directory starts at byte 32 with 12 bytes for each stream: the type first, the
    // position of its data at +8. Type 4 is the module list. Two bytes of the position are enough
    // while it stays below 65536.
    for (std::uint32_t i = 0; i < streams; ++i)
        if (static_cast<unsigned char> (bytes[32 + 12 * i]) == 4)
            listAt = static_cast<std::uint32_t> (static_cast<unsigned char> (bytes[32 + 12 * i + 8]))
                     | (static_cast<std::uint32_t> (static_cast<unsigned char> (bytes[32 + 12 * i + 9])) << 8);
    // After the 4-byte count each module takes 108 bytes, with the position of its name at +20.
    // The third one is therefore at listAt + 4 + 216 + 20 = listAt + 240.
    fixtures::put32 (bytes, listAt + 4 + 108 * 2 + 20, static_cast<std::uint32_t> (bytes.size() + 10));
    const auto summary = readMinidumpSummary (bytes);
    EXPECT_FALSE (summary.valid);
    EXPECT_EQ (summary.modules, (std::vector<std::string>{ "a.dll", "b.dll" }));
}

TEST (MinidumpReader, MiscFlagsChooseWhatIsRead)
{
    DumpSpec spec;
    // Flag 1 marks the process id as present and flag 2 the process times. With 2 alone, the id 9
    // stored below must read as 0.
    spec.miscFlags = 2;
    spec.processId = 9;
    spec.processCreateTime = 123;
    const auto summary = readMinidumpSummary (fixtures::minidump (spec));
    EXPECT_EQ (summary.processId, 0u);
    EXPECT_EQ (summary.processCreateTime, 123u);
}

TEST (MinidumpReader, StringsJoinOnlyProperSurrogatePairs)
{
    auto units = [] (std::initializer_list<std::uint16_t> list)
    {
        std::string bytes;
        for (auto u : list)
        {
            bytes += static_cast<char> (u & 0xFF);
            bytes += static_cast<char> (u >> 8);
        }
        return bytes;
    };
    // A proper pair joins into one character: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = U+1F600. A half without its partner becomes U+FFFD, and the unit after it is still read by
    // itself. Two expected texts are split into two literals because the hex escape would
    // otherwise swallow the letter.
    const struct
    {
        const char* label;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        { "pair", units ({ 0xD83D, 0xDE00 }), "\xF0\x9F\x98\x80" },
        { "high then letter", units ({ 0xD83D, 'A' }), "\xEF\xBF\xBD"
                                                       "A" },
        { "high then high", units ({ 0xD83D, 0xD83D }), "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "lone low", units ({ 0xDE00, 'b' }), "\xEF\xBF\xBD"
                                               "b" },
        { "high at the end", units ({ 'x', 0xD83D }), "x\xEF\xBF\xBD" },
        { "nul", units ({ 'a', 0, 'b' }), std::string ("a\0b", 3) },
        { "two-byte", units ({ 0x00E9 }), "\xC3\xA9" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (minidumpStringToUtf8 (c.bytes, 0, c.bytes.size()), c.utf8) << c.label;
    // One byte is only half a unit, and 4 bytes from offset 2 would pass the end of "abcd". Both
    // give an empty string.
    EXPECT_EQ (minidumpStringToUtf8 ("ab", 0, 1), "");
    EXPECT_EQ (minidumpStringToUtf8 ("abcd", 2, 4), "");
}

TEST (CrashUploadReader, TakesTheNamedMinidumpAndTheFields)
{
    DumpSpec spec;
    spec.modules = { "x" };
    const auto dump = fixtures::minidump (spec);
    const auto first = std::string ("MDMP-first");
    std::string body = fixtures::multipart ({ { "plugin.module", "/Users/alice/Library/Audio/Plug-Ins/VST3/Corvane.vst3/Contents/MacOS/Corvane" },
                                              { "ver", "13.0" } },
                                            "upload_file_minidump", dump);
    // A first minidump part under another name is replaced by the named one.
    body = "--XYZboundary\r\nContent-Disposition: form-data; name=\"other\"; filename=\"o.dmp\"\r\n\r\n" + first + "\r\n" + body.substr (0);
    const auto upload = readMultipartMinidump (body);
    EXPECT_TRUE (upload.hasMinidump);
    EXPECT_EQ (upload.minidump, dump);
    ASSERT_EQ (upload.fields.size(), 2u);
    EXPECT_EQ (upload.fields[1].name, "ver");
    EXPECT_EQ (upload.fields[1].value, "13.0");
    const auto blamed = pluginAnnotations (upload);
    // The long module path is cut down to its bundle folder, and the field "ver" does not count as
    // the plugin's version.
    EXPECT_EQ (blamed.module, "Corvane.vst3");
    EXPECT_EQ (blamed.version, "");
}

TEST (CrashUploadReader, NameIsMatchedOnlyAsAParameter)
{
    // The characters name="evil" do occur inside filename="evil", so a plain text search would
    // wrongly find a field name here.
    const std::string body = "--XYZboundary\r\nContent-Disposition: form-data; filename=\"evil\"\r\n\r\nvalue\r\n--XYZboundary--\r\n";
    EXPECT_TRUE (readMultipartMinidump (body).fields.empty());
    const std::string good = "--XYZboundary\r\nContent-Disposition: form-data; filename=\"f\"; name=\"plugin.id\"\r\n\r\nMDMPxx\r\n--XYZboundary--\r\n";
    const auto upload = readMultipartMinidump (good);
    EXPECT_TRUE (upload.hasMinidump);
}

TEST (CrashUploadReader, BoundaryAndFieldLimits)
{
    EXPECT_FALSE (readMultipartMinidump ("--abcde\nrest").hasMinidump);
    EXPECT_TRUE (readMultipartMinidump ("--abcde\n").fields.empty());
    // With its carriage return this line has 2 + 197 + 1 = 200 characters and is accepted, while
    // tooLong has 2 + 199 = 201 and is refused. The closing line takes 199 characters to leave the
    // carriage return out.
    const std::string longBoundary = "--" + std::string (197, 'b') + "\r";
    const auto at200 = readMultipartMinidump (longBoundary + "\nContent-Disposition: form-data; name=\"k\"\r\n\r\nabc\r\n\r\n\r\n" + longBoundary.substr (0, 199) + "--");
    ASSERT_EQ (at200.fields.size(), 1u);
    EXPECT_EQ (at200.fields[0].value, "abc");
    const std::string tooLong = "--" + std::string (199, 'b');
    EXPECT_TRUE (readMultipartMinidump (tooLong + "\nContent-Disposition: form-data; name=\"k\"\r\n\r\nabc\r\n" + tooLong + "--").fields.empty());
    // A value of 4097 bytes is dropped alone; the field after it, at exactly 4096, is still read.
    const auto big = readMultipartMinidump (fixtures::multipart ({ { "k", std::string (4097, 'v') }, { "s", std::string (4096, 'v') } }, "", ""));
    ASSERT_EQ (big.fields.size(), 1u);
    EXPECT_EQ (big.fields[0].name, "s");
}

TEST (CrashDatabaseIndex, ReadsEntriesAndRefusesBadHeaders)
{
    const auto bytes = fixtures::crashIndex ({ { "/db/reports/a.dmp", 1700000000, 2, false, 0x11 }, { "b.dmp", 5, 1, true, 0x22 } });
    const auto reports = readCrashDatabaseIndex (bytes);
    ASSERT_EQ (reports.size(), 2u);
    // The id byte 0x11 appears at the end of the first group because that group is a little-endian
    // 32-bit number.
    EXPECT_EQ (reports[0].uuid, "00000011-0000-0000-0000-000000000000");
    EXPECT_EQ (reports[0].path, "/db/reports/a.dmp");
    EXPECT_EQ (reports[0].creationTime, 1700000000);
    EXPECT_EQ (reports[0].state, 2);
    EXPECT_FALSE (reports[0].uploaded);
    EXPECT_EQ (reports[1].path, "b.dmp");
    EXPECT_TRUE (reports[1].uploaded);

    EXPECT_TRUE (readCrashDatabaseIndex (fixtures::crashIndex ({ { "a", 1 } }, 2)).empty());
    auto tooMany = fixtures::crashIndex ({});
    fixtures::put32 (tooMany, 8, 100001);
    // Growing the data to the full 16 + 56 * 100001 = 5600072 bytes makes the count itself the
    // reason for the refusal, not missing entries.
    tooMany.resize (16 + 56 * 100001, '\0');
    EXPECT_TRUE (readCrashDatabaseIndex (tooMany).empty());
    // The header announces two entries but the data stops 10 bytes into the second. The whole
    // index is refused, including the complete first entry.
    auto short1 = bytes.substr (0, 16 + 56 + 10);
    EXPECT_TRUE (readCrashDatabaseIndex (short1).empty());
    auto pastEnd = fixtures::crashIndex ({ { "a", 1 } });
    // The position of the path follows the entry's 16-byte id. A position past the end costs the
    // path but keeps the entry.
    fixtures::put32 (pastEnd, 16 + 16, 1000);
    EXPECT_EQ (readCrashDatabaseIndex (pastEnd).at (0).path, "");
}
} // namespace rev::telem
