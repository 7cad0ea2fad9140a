/*
 * Exercises the search for the crash record that belongs to a session: first the identity rules on
 * their own, then the scans of a crash database, of host minidumps and of the operating system's
 * report folders. The scan tests build a temporary tree with one wanted file among near misses,
 * run the scan over a time window and check which file won. Several of the near misses are newer
 * than the winner, so picking by time alone would fail.
 */
#include "telemetry/CrashDiscovery.h"

#include "CrashFixtures.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace rev::telem
{
namespace
{
// A whole second, because dumps store their time in seconds: offsets in full thousands come back
// from a dump unchanged.
constexpr std::int64_t sessionStartMs = 1700000000000;

// With timeMs 0 the file keeps the time of writing. A failed ASSERT leaves just this helper, so
// the calling test goes on without the file.
void writeBytes (const juce::File& file, const std::string& bytes, std::int64_t timeMs = 0)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    if (timeMs > 0)
        file.setLastModificationTime (juce::Time (timeMs));
}

std::string dumpAt (std::int64_t timeMs, std::uint32_t pid, std::vector<std::string> modules = { "/opt/Corvane/Corvane" })
{
    fixtures::DumpSpec spec;
    spec.timeStamp = static_cast<std::uint32_t> (timeMs / 1000);
    spec.processId = pid;
    spec.processCreateTime = 0;
    spec.miscFlags = 1;
    spec.modules = std::move (modules);
    return fixtures::minidump (spec);
}
} // namespace

TEST (CrashDiscovery, IdentityRules)
{
    using law::Identity;
    using law::MatchKind;
    // The fields are pid, process launch and time, with 0 for unknown. For a session the last one
    // is its start.
    const Identity session{ 10, sessionStartMs - 5000, sessionStartMs };
    // The tolerance is 2000 ms: a record that much before the session start still matches, one at
    // 2001 ms does not. Launch times get the same margin and overrule an equal pid, as with the
    // launches at -7001 and -5000. Without pids the match falls back to the launch, and without
    // launches to time alone.
    const struct
    {
        const char* label;
        Identity record;
        Identity session;
        MatchKind match;
    } cases[] = {
        { "2000 ms early with equal pids", { 10, 0, sessionStartMs - 2000 }, session, MatchKind::pid },
        { "2001 ms early with equal pids", { 10, 0, sessionStartMs - 2001 }, session, MatchKind::none },
        { "other pid", { 11, 0, sessionStartMs }, session, MatchKind::none },
        { "launch 2001 ms away, same pid", { 10, sessionStartMs - 7001, sessionStartMs }, session, MatchKind::none },
        { "launch agrees, no pid", { 0, sessionStartMs - 4000, sessionStartMs }, { 0, sessionStartMs - 5000, sessionStartMs }, MatchKind::launch },
        { "nothing but time", { 0, 0, sessionStartMs + 10 }, { 0, 0, sessionStartMs }, MatchKind::time },
        { "unknown session start", { 0, 0, sessionStartMs }, { 0, 0, 0 }, MatchKind::none },
        { "record process began after the session", { 0, sessionStartMs + 2001, sessionStartMs + 3000 }, { 0, 0, sessionStartMs }, MatchKind::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (law::matchIdentity (c.record, c.session), c.match) << c.label;
}

TEST (CrashDiscovery, CrashDatabaseTakesTheLatestMatchingUnsentCompletedReport)
{
    testing::TempFolder folder;
    const auto db = folder / "SentryDB";
    const auto reports = db.getChildFile ("reports");
    // b.dmp must win: a.dmp is older, c.dmp is already uploaded, d.dmp is in another state,
    // other.dmp has pid 8, and outside.dmp lies outside reports although its time is the latest.
    writeBytes (reports.getChildFile ("a.dmp"), dumpAt (sessionStartMs + 1000, 7));
    writeBytes (reports.getChildFile ("b.dmp"), dumpAt (sessionStartMs + 5000, 7));
    writeBytes (reports.getChildFile ("c.dmp"), dumpAt (sessionStartMs + 9000, 7));
    writeBytes (reports.getChildFile ("d.dmp"), dumpAt (sessionStartMs + 9000, 7));
    writeBytes (reports.getChildFile ("other.dmp"), dumpAt (sessionStartMs + 20000, 8));
    writeBytes (folder / "outside.dmp", dumpAt (sessionStartMs + 30000, 7));
    writeBytes (db.getChildFile ("metadata"), fixtures::crashIndex ({ { reports.getChildFile ("a.dmp").getFullPathName().toStdString(), 0 },
                                                                      { "b.dmp", 0 },
                                                                      { "c.dmp", 0, 2, true },
                                                                      { "d.dmp", 0, 1 },
                                                                      { "other.dmp", 0 },
                                                                      { "../outside.dmp", 0 },
                                                                      { "C:outside.dmp", 0 } }));
    const law::Identity session{ 7, 0, sessionStartMs };
    FoundRecord record;
    ASSERT_TRUE (scanSentryDb (db, sessionStartMs - 60000, sessionStartMs + 600000, {}, record, session));
    EXPECT_EQ (record.kind, RecordKind::standaloneSdkMinidump);
    EXPECT_EQ (record.fileName, "b.dmp");
    EXPECT_EQ (record.match, law::MatchKind::pid);
    EXPECT_EQ (record.timeMs, sessionStartMs + 5000);
    EXPECT_EQ (record.key, "b.dmp|0|" + std::to_string (sessionStartMs + 5000));

    FoundRecord again;
    // Keys to leave out are passed one per line, and the \r\n ending must not spoil the
    // comparison. Without b.dmp the next best is a.dmp.
    ASSERT_TRUE (scanSentryDb (db, sessionStartMs - 60000, sessionStartMs + 600000, "x\n" + record.key + "\r\n", again, session));
    EXPECT_EQ (again.fileName, "a.dmp");
    EXPECT_FALSE (scanSentryDb (folder / "missing", 0, sessionStartMs * 2, {}, again, session));
    EXPECT_TRUE (anySentryDbDumpMatches (db, sessionStartMs, sessionStartMs + 10000, session));
    // Of the dumps in reports, just other.dmp at +20000 falls into this window, and its pid rules
    // it out.
    EXPECT_FALSE (anySentryDbDumpMatches (db, sessionStartMs + 10000, sessionStartMs + 30000, session));
}

TEST (CrashDiscovery, ReportPathsOfTheIndexStayInsideReports)
{
    testing::TempFolder folder;
    const auto db = folder / "SentryDB";
    ASSERT_TRUE (db.getChildFile ("reports").createDirectory());
    // The part after the last slash or backslash is looked up under reports. It must be a plain
    // name, so ".." and a drive prefix give an empty File. x.dmp itself need not exist for its
    // path to be returned, but the folders must.
    EXPECT_EQ (crashDatabaseReportFile (db, "/elsewhere/x.dmp"), db.getChildFile ("reports/x.dmp"));
    EXPECT_EQ (crashDatabaseReportFile (db, "..\\..\\x.dmp"), db.getChildFile ("reports/x.dmp"));
    EXPECT_EQ (crashDatabaseReportFile (db, "a/.."), juce::File());
    EXPECT_EQ (crashDatabaseReportFile (db, "D:x.dmp"), juce::File());
    EXPECT_EQ (crashDatabaseReportFile (db, ""), juce::File());
    EXPECT_EQ (crashDatabaseReportFile (db, "x\xff.dmp"), juce::File()) << "a name that isn't UTF-8 names no report";

    // The folders are checked on the file system, not by the path's text.
    const auto elsewhere = folder / "elsewhere";
    // The link target has a real reports folder, so a lookup that followed the link would succeed.
    // Just the check for links can refuse it.
    ASSERT_TRUE (elsewhere.getChildFile ("reports").createDirectory());
    const auto linkedDb = folder / "LinkedDB";
    ASSERT_TRUE (elsewhere.createSymbolicLink (linkedDb, false));
    const auto linkedReportsDb = folder / "LinkedReportsDB";
    ASSERT_TRUE (linkedReportsDb.createDirectory());
    ASSERT_TRUE (elsewhere.getChildFile ("reports").createSymbolicLink (linkedReportsDb.getChildFile ("reports"), false));
    EXPECT_EQ (crashDatabaseReportFile (linkedDb, "x.dmp"), juce::File()) << "a database that is a link";
    EXPECT_EQ (crashDatabaseReportFile (linkedReportsDb, "x.dmp"), juce::File()) << "reports that is a link";
    EXPECT_EQ (crashDatabaseReportFile (folder / "missing", "x.dmp"), juce::File());
}

TEST (CrashDiscovery, HostMinidumpsNeedTheProductAndCarryTheUpload)
{
    testing::TempFolder folder;
    const auto dump = dumpAt (sessionStartMs + 1000, 0, { "C:\\Host.exe", "C:\\VST3\\Corvane.vst3\\Contents\\x86_64-win\\Corvane.vst3" });
    // The dump sits inside a multipart body and must come out byte for byte, under the name
    // upload.dmp. The email value is collected in scrubValues, and the blamed module is a bare
    // file name without the user folder.
    writeBytes (folder / "upload.crash",
                fixtures::multipart ({ { "plugin.module", "C:\\Users\\bob\\VST3\\Corvane.vst3" }, { "ver", "1" }, { "email", "bob@example.com" } },
                                     "upload_file_minidump", dump),
                sessionStartMs + 2000);
    // Newer and inside the window, but its module list lacks the product.
    writeBytes (folder / "unrelated.dmp", dumpAt (sessionStartMs + 5000, 0, { "C:\\Host.exe" }), sessionStartMs + 6000);
    FoundRecord record;
    ASSERT_TRUE (scanHostMinidumps ({ folder.get() }, sessionStartMs - 60000, sessionStartMs + 600000, {}, record, { 0, 0, sessionStartMs }));
    EXPECT_EQ (record.kind, RecordKind::hostMinidump);
    EXPECT_EQ (record.fileName, "upload.dmp");
    EXPECT_EQ (record.dump, dump);
    EXPECT_EQ (record.scrubValues, std::vector<std::string>{ "bob@example.com" });
    EXPECT_EQ (record.blamed.module, "Corvane.vst3");
    EXPECT_EQ (record.match, law::MatchKind::time);
    // The time is the +1000 of the dump's header, although the file's modification time is +2000.
    EXPECT_EQ (record.key, "upload.crash|0|" + std::to_string (sessionStartMs + 1000));
}

TEST (CrashDiscovery, WindowsErrorReportsInBothEncodingsAndTheirDumps)
{
    testing::TempFolder folder;
    const auto root = folder / "ReportArchive";
    const auto when = sessionStartMs + 3000;
    const auto first = root.getChildFile ("AppCrash_Host.exe_1");
    const juce::String text = "Version=1\r\nAppPath=C:\\Hosts\\Host.exe\r\nCorvane.vst3 faulted\r\n";
    first.createDirectory();
    {
        // Written as UTF-16 with a byte order mark, line ends left as they are. The block closes
        // the stream before the scan reads the file.
        juce::FileOutputStream out (first.getChildFile ("Report.wer"));
        out.writeText (text, true, true, nullptr);
    }
    writeBytes (first.getChildFile ("big.hdmp"), std::string (500, 'h'));
    writeBytes (first.getChildFile ("two.dmp"), std::string (50, 'b'));
    writeBytes (first.getChildFile ("one.dmp"), std::string (40, 'a'));
    // The scan reports the folder's time, and adding files changes it, so it is set after the last
    // write.
    first.setLastModificationTime (juce::Time (when));
    const auto other = root.getChildFile ("AppCrash_Other.exe_2");
    writeBytes (other.getChildFile ("Report.wer"), "AppPath=C:\\Other.exe\r\n");
    // One second newer than the expected report, but its text names another host path.
    other.setLastModificationTime (juce::Time (when + 1000));

    juce::String found, name;
    std::int64_t timeMs = 0;
    juce::File dumpFile;
    ASSERT_TRUE (scanOsReports ({ root }, true, "C:\\Hosts\\Host.exe", sessionStartMs, sessionStartMs + 600000, found, name, timeMs, dumpFile, {}));
    EXPECT_EQ (found, text);
    EXPECT_EQ (name, "Report.wer");
    EXPECT_EQ (timeMs, when);
    // Of the dumps with 500, 50 and 40 bytes, the smallest is expected.
    EXPECT_EQ (dumpFile.getFileName(), "one.dmp");
    // The same search fails once the callback turns the candidate down.
    EXPECT_FALSE (scanOsReports ({ root }, true, "C:\\Hosts\\Host.exe", sessionStartMs, sessionStartMs + 600000, found, name, timeMs, dumpFile,
                                 [] (const juce::File&, const juce::String&)
                                 { return false; }));
}

TEST (CrashDiscovery, AppleReportsBeginWithTheProcessNameInItsCase)
{
    testing::TempFolder folder;
    const auto when = sessionStartMs + 3000;
    writeBytes (folder / "Host-2024-01-01.ips", "{}\n{}", when);
    // 100 ms newer than the expected file, yet skipped because its name starts with a lower-case
    // h. Host_old.crash is older than the expected file and would lose on time.
    writeBytes (folder / "host-2024-01-02.ips", "{}\n{}", when + 100);
    writeBytes (folder / "Host_old.crash", "Process: Host [1]", when - 100);
    juce::String found, name;
    std::int64_t timeMs = 0;
    juce::File dumpFile;
    ASSERT_TRUE (scanOsReports ({ folder.get() }, false, "/Applications/Host.app/Contents/MacOS/Host", sessionStartMs, sessionStartMs + 600000,
                                found, name, timeMs, dumpFile, {}));
    EXPECT_EQ (name, "Host-2024-01-01.ips");
    EXPECT_EQ (timeMs, when);
}
} // namespace rev::telem
