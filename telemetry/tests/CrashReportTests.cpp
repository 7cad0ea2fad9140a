/*
 * Checks the readers that take facts out of crash reports written by the operating system: macOS
 * ips files, the process line of a text report, and Windows error reports. The tests pass literal
 * texts and compare the values found. What is missing or malformed falls back to a fixed value
 * such as 0, -1 or an empty string, so callers have to treat those as unknown.
 */
#include "telemetry/CrashReports.h"

#include <gtest/gtest.h>

namespace rev::telem
{
namespace
{
const char* ipsText = R"({"app_name":"Host","app_version":"13.0","bug_type":"309","os_version":"macOS 14.2","incident_id":"ABC"}
{"procName":"Host","procPath":"/Applications/Host.app/Contents/MacOS/Host","pid":812,"procLaunch":"2024-01-02 03:04:05.1234 +0100",
 "faultingThread":1,"exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV","subtype":"KERN_INVALID_ADDRESS"},
 "usedImages":[{"name":"Host","path":"/Applications/Host.app/Contents/MacOS/Host","uuid":"u1","base":4096,"size":100,"arch":"arm64"},
               {"name":"Corvane","path":"/Library/Audio/Plug-Ins/VST3/Corvane.vst3/Contents/MacOS/Corvane","base":-5,"CFBundleIdentifier":"com.ostrandworks.corvane.vst3"}],
 "threads":[{"frames":[{"imageIndex":0,"imageOffset":1}]},
            {"frames":[{"imageIndex":1,"imageOffset":-16,"symbol":"boom"},{"imageOffset":32}]}]}
trailing text)";
} // namespace

TEST (IpsReport, ReadsHeaderBodyImagesAndTheCrashedThread)
{
    const auto report = parseIpsReport (ipsText);
    ASSERT_TRUE (report.valid);
    EXPECT_EQ (report.appName, "Host");
    EXPECT_EQ (report.bugType, "309");
    EXPECT_EQ (report.pid, 812);
    EXPECT_EQ (report.procLaunchMs, parseIpsTime ("2024-01-02 03:04:05.123 +0100"));
    EXPECT_EQ (report.exceptionSignal, "SIGSEGV");
    ASSERT_EQ (report.images.size(), 2u);
    EXPECT_EQ (report.images[0].base, 4096u);
    // Bases and offsets are unsigned, so the -5 here and the -16 of the first frame become 0
    // instead of wrapping round to huge addresses.
    EXPECT_EQ (report.images[1].base, 0u);
    EXPECT_EQ (report.images[1].bundleId, "com.ostrandworks.corvane.vst3");
    ASSERT_EQ (report.frames.size(), 2u);
    EXPECT_EQ (report.frames[0].imageIndex, 1);
    EXPECT_EQ (report.frames[0].imageOffset, 0u);
    EXPECT_EQ (report.frames[0].symbol, "boom");
    // A frame without an image index gets -1, which cannot be mistaken for image 0.
    EXPECT_EQ (report.frames[1].imageIndex, -1);
    EXPECT_EQ (report.frames[1].imageOffset, 32u);
}

TEST (IpsReport, RefusesWhatIsNotTwoObjectsAndReadsThreadZeroForANegativeIndex)
{
    EXPECT_FALSE (parseIpsReport ("[1]\n{}").valid);
    EXPECT_FALSE (parseIpsReport ("{\"a\":1}\n").valid);
    EXPECT_TRUE (parseIpsReport ("  {}\n{}").valid);
    // Thread 3 does not exist among two, so there are no frames. The -1 below falls back to the
    // frames of thread 0 but is still reported as -1.
    const auto past = parseIpsReport (R"({} {"faultingThread":3,"threads":[{"frames":[{}]},{"frames":[{}]}]})");
    EXPECT_TRUE (past.frames.empty());
    const auto negative = parseIpsReport (R"({} {"faultingThread":-1,"threads":[{"frames":[{"imageIndex":2}]}]})");
    ASSERT_EQ (negative.frames.size(), 1u);
    EXPECT_EQ (negative.faultingThread, -1);
}

TEST (IpsReport, Times)
{
    const auto utc = parseIpsTime ("2024-03-01 12:00:00 +0000");
    EXPECT_EQ (utc, 1709294400000);
    // Noon at eight hours behind UTC is 20:00 UTC, so a negative offset makes the result later.
    EXPECT_EQ (parseIpsTime ("2024-03-01 12:00:00 -0800"), utc + 8 * 3600000);
    EXPECT_EQ (parseIpsTime ("2024-03-01 12:00:00.1239 +0000"), utc + 123);
    // The fraction is a decimal part, so .5 means 500 ms. Digits after the third are cut, not
    // rounded: .1239 gives 123.
    EXPECT_EQ (parseIpsTime ("2024-03-01 12:00:00.5 +0000"), utc + 500);
    EXPECT_EQ (parseIpsTime ("2024-03-01 12:00:00"), 0);
    EXPECT_EQ (parseIpsTime ("2024-13-01 12:00:00 +0000"), 0);
    // Times before 1970 are valid and negative, which keeps them apart from the 0 of an unreadable
    // text.
    EXPECT_EQ (parseIpsTime ("1969-12-31 23:59:59 +0000"), -1000);
}

TEST (CrashReport, ProcessIdOfTheProcessLine)
{
    const struct
    {
        const char* text;
        std::int64_t pid;
    } cases[] = {
        { "Process:   Host [4711]\nPath: x", 4711 },
        { "Process:   Host [123456789012]", 0 },
        { "Process:   Host [12a]", 0 },
        { "Process:   Host []", 0 },
        { "Process:   Host\n[42]", 0 },
        { "Proc", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (crashReportPid (c.text), c.pid) << c.text;
}

TEST (WerReport, SessionIdentityFromTheAppSessionGuid)
{
    // File time 0x01DA000000000000 little-endian in positions 19.. of the value.
    const auto identity = werSessionIdentity ("x\r\nAppSessionGuid=00001a2c-0000-0000-0000-00000000da01\r\n");
    EXPECT_EQ (identity.pid, 0x1a2c);
    // Windows file times count steps of 100 ns from 1601, and 116444736000000000 is the start of
    // 1970 on that scale. Dividing the rest by 10000 gives milliseconds.
    EXPECT_EQ (identity.launchMs, static_cast<std::int64_t> ((0x01DA000000000000ull - 116444736000000000ull) / 10000));
    const auto zeroTime = werSessionIdentity ("AppSessionGuid=00000010-0000-0000-0000-000000000000");
    EXPECT_EQ (zeroTime.pid, 16);
    EXPECT_EQ (zeroTime.launchMs, 0);
    // The last group is one digit short here, and the next value has a g among its hex digits.
    // Either one voids the whole identity.
    EXPECT_EQ (werSessionIdentity ("AppSessionGuid=00000010-0000-0000-0000-00000000000").pid, 0);
    EXPECT_EQ (werSessionIdentity ("AppSessionGuid=0000001g-0000-0000-0000-000000000000").pid, 0);
}

TEST (WerReport, ValuesAndProgramNames)
{
    const std::string text = "Version=1\r\nAppPath =C:\\x\\Other.exe\r\nAppPath=D:/Hosts/Cubase13.exe\r\nNsAppName=Other.exe\r\n";
    // The equals sign must follow the key directly, so the line with a blank before it is passed
    // over.
    EXPECT_EQ (reportValue (text, "AppPath"), "D:/Hosts/Cubase13.exe");
    EXPECT_EQ (reportValue (text, "Missing"), "");
    EXPECT_TRUE (werReportNamesProgram ("AppCrash_cubase13.exe_abc", text, "Cubase13.exe"));
    // The path in AppPath ends in Cubase13.exe, which outweighs both the folder name and
    // NsAppName.
    EXPECT_FALSE (werReportNamesProgram ("AppCrash_Other.exe_abc", text, "Other.exe"));

    const std::string longName = "VeryLongHostName1234567.exe"; // 27 characters; the prefix is 16
    const std::string folder = "AppCrash_" + longName.substr (0, 16) + "_12345";
    EXPECT_TRUE (werFolderFitsProgram (folder, longName));
    // Another program may share the first 16 characters, so a cut folder name proves nothing until
    // the text holds the full name.
    EXPECT_FALSE (werReportNamesProgram (folder, "Version=1", longName));
    EXPECT_TRUE (werReportNamesProgram (folder, "Sig[0].Value=" + longName, longName));
    EXPECT_TRUE (werReportNamesProgram ("AppCrash_Host.exe_1", "", "Host.exe"));
    EXPECT_FALSE (werFolderFitsProgram ("AppCrash_Host.exe", "Host.exe"));
    // Nine characters of 4 UTF-8 bytes each take two UTF-16 units apiece. A prefix of 16 units
    // holds eight of them, hence 32 bytes.
    EXPECT_EQ (werProgramPrefix ("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80").size(), 32u);
}
} // namespace rev::telem
