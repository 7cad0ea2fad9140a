/*
 * Checks how a session marker and, if there is one, a crash record turn into an event and its
 * attachments. markerOf builds the marker, addCrashDetails or buildUncleanExitEvent makes the
 * event from it, and the tests read single members back. A member that isn't there reads as
 * JsonKind::null, which is how they check that something was left out.
 */
#include "telemetry/CrashEvents.h"

#include <gtest/gtest.h>

namespace rev::telem
{
namespace
{
// A stall of 0 is written, while a negative stall or a teardown of 0 leaves its key out, so that
// tests can tell a missing figure from a real one.
JsonValue markerOf (const std::string& format, std::int64_t stallMs = -1, std::int64_t teardownMs = 0)
{
    auto marker = JsonValue::makeObject();
    marker.set ("hostPath", jsonText ("C:\\Program Files\\Host\\Host.exe"));
    marker.set ("host", jsonText ("Host 13"));
    marker.set ("format", jsonText (format));
    marker.set ("version", jsonText ("1.01"));
    marker.set ("startMs", jsonInt (1700000000000));
    marker.set ("beatMs", jsonInt (1700000100000));
    marker.set ("sourceCommit", jsonText ("0123456789ab"));
    if (stallMs >= 0)
        marker.set ("mainThreadStallMs", jsonInt (stallMs));
    if (teardownMs > 0)
        marker.set ("teardownMs", jsonInt (teardownMs));
    return marker;
}

std::vector<std::string> names (const std::vector<Attachment>& list)
{
    std::vector<std::string> out;
    for (const auto& a : list)
        out.push_back (a.filename + ":" + a.attachmentType);
    return out;
}
} // namespace

TEST (CrashEvents, StandaloneAndHostMessagesAndFingerprints)
{
    // One record is changed step by step through this test, so the order of the blocks matters.
    FoundRecord record;
    record.kind = RecordKind::osCrashReport;
    record.text = "Process: Host [1]";
    record.fileName = "Host.crash";
    const auto standalone = addCrashDetails (markerOf ("Standalone"), record, "id", "t", "Linux", "install");
    EXPECT_EQ (standalone.get ("message").asString(), "the Corvane standalone app crashed");
    EXPECT_EQ (standalone.get ("tags").get ("kind").asString(), "standalone-crash");
    EXPECT_EQ (standalone.get ("tags").get ("corvane_in_report").kind(), JsonKind::null);
    EXPECT_EQ (standalone.get ("fingerprint").at (1).asString(), "Linux");

    record.kind = RecordKind::windowsErrorReport;
    // Lower-case "standalone" is handled as a host, so the format is compared with its case. The
    // record's text doesn't name Corvane, hence "no" and "without-corvane".
    const auto host = addCrashDetails (markerOf ("standalone"), record, "id", "t", "Linux", "install");
    EXPECT_EQ (host.get ("message").asString(), "host crashed while Corvane was loaded: Host 13 (Corvane NOT named in OS crash report)");
    EXPECT_EQ (host.get ("tags").get ("corvane_in_report").asString(), "no");
    EXPECT_EQ (host.get ("fingerprint").at (2).asString(), "without-corvane");
    EXPECT_EQ (host.get ("tags").get ("host_exe").asString(), "Host.exe");
    record.dump = "MDMPxxxx";
    const auto withDump = addCrashDetails (markerOf ("VST3"), record, "id", "t", "Linux", "install");
    EXPECT_EQ (withDump.get ("platform").asString(), "native");
    // With a dump the event turns native and carries no fingerprint.
    EXPECT_EQ (withDump.get ("fingerprint").kind(), JsonKind::null);
    // The text still names just the host, so here the kind of the record decides: the scan for
    // host minidumps takes only those that list the product.
    record.kind = RecordKind::hostMinidump;
    EXPECT_EQ (addCrashDetails (markerOf ("VST3"), record, "id", "t", "Linux", "install").get ("tags").get ("corvane_in_report").asString(), "yes");
}

TEST (CrashEvents, StallTags)
{
    // Milliseconds are cut to whole seconds, so 9999 gives 9 and stays under the limit that 12000
    // passes. With -1 the marker has no stall key, and the answer is "unknown" rather than "no".
    const struct
    {
        std::int64_t stallMs;
        const char* seconds;
        const char* outlived;
    } cases[] = { { 12000, "12", "yes" }, { 9999, "9", "no" }, { -1, nullptr, "unknown" } };
    for (const auto& c : cases)
    {
        const auto event = buildUncleanExitEvent (markerOf ("VST3", c.stallMs), "id", "t", "Linux", "install");
        EXPECT_EQ (event.get ("tags").get ("telemetry_outlived_main_thread").asString(), c.outlived);
        if (c.seconds != nullptr)
        {
            EXPECT_EQ (event.get ("tags").get ("main_thread_stalled_s").asString(), c.seconds);
            // The fallback -1 equals none of the expected values, so a missing member fails here.
            EXPECT_EQ (event.get ("extra").get ("main_thread_stalled_seconds").asInt (-1), c.stallMs / 1000);
        }
        else
        {
            EXPECT_EQ (event.get ("extra").get ("main_thread_stalled_seconds").kind(), JsonKind::null);
        }
    }
}

TEST (CrashEvents, UncleanExitDuringTeardown)
{
    // Teardown began 10 seconds before the marker's beatMs.
    const auto event = buildUncleanExitEvent (markerOf ("VST3", -1, 1700000090000), "id", "t", "Linux", "install");
    EXPECT_EQ (event.get ("tags").get ("during_teardown").asString(), "yes");
    EXPECT_NE (event.get ("extra").get ("teardown_started").kind(), JsonKind::null);
    EXPECT_EQ (event.get ("extra").get ("crash_record").asString(), "none");
    EXPECT_EQ (event.get ("extra").get ("crash_record_match").kind(), JsonKind::null);
    EXPECT_EQ (event.get ("fingerprint").at (1).asString(), "Host 13");
}

TEST (CrashEvents, AttachmentsInOrder)
{
    SessionLog log{ true, "line\n", 5, 0 };
    FoundRecord wer;
    wer.kind = RecordKind::windowsErrorReport;
    wer.fileName = "Report.wer";
    wer.text = "AppPath=x";
    wer.dump = std::string (64, 'd');
    // The dump comes first under a fixed name, whatever the report is called, then the report's
    // text and the log.
    EXPECT_EQ (names (crashAttachments (wer, log)),
               (std::vector<std::string>{ "minidump.dmp:event.minidump", "Report.wer:event.attachment", "corvane_log.txt:event.attachment" }));
    FoundRecord crash;
    crash.kind = RecordKind::osCrashReport;
    crash.fileName = "Host.crash";
    crash.text = "Process: Host [1]";
    // The same text is attached twice, as a plain file and as an Apple crash report. The empty log
    // adds nothing.
    EXPECT_EQ (names (crashAttachments (crash, {})), (std::vector<std::string>{ "Host.crash:event.attachment", "Host.crash:event.applecrashreport" }));
}

TEST (CrashEvents, AnIpsCrashInAThirdPartyModuleIsFingerprintedByIt)
{
    FoundRecord record;
    record.kind = RecordKind::osIps;
    record.fileName = "Host.ips";
    // Two JSON documents, a header line and the body. faultingThread 0 leads to the first thread,
    // its frame's imageIndex 0 to the first image, and that path gives Other.vst3, the name of the
    // bundle and not of the binary inside.
    record.text = R"({"app_name":"Host"}
{"procPath":"/Applications/Host.app/Contents/MacOS/Host","faultingThread":0,
 "usedImages":[{"name":"Other","path":"/Library/Audio/Plug-Ins/VST3/Other.vst3/Contents/MacOS/Other","uuid":"c","base":4096}],
 "threads":[{"name":"worker","frames":[{"imageIndex":0,"imageOffset":1}]}]})";
    const auto event = addCrashDetails (markerOf ("VST3"), record, "id", "t", "macOS", "install");
    EXPECT_EQ (event.get ("tags").get ("crashing_module").asString(), "Other.vst3");
    // A thread named "worker" is tagged "other"; its own name is kept in extra.
    EXPECT_EQ (event.get ("tags").get ("crashed_thread").asString(), "other");
    EXPECT_EQ (event.get ("fingerprint").at (0).asString(), "third-party-crash");
    EXPECT_EQ (event.members().back().key, "fingerprint");
    EXPECT_NE (event.get ("debug_meta").get ("images").kind(), JsonKind::null);
    EXPECT_EQ (event.get ("extra").get ("crashed_thread_name").asString(), "worker");
}
} // namespace rev::telem
