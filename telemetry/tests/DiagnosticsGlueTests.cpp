/*
 * Checks how reported failures reach the log and the installed notice carrier, and how the
 * process, its instances and its old log files are handled. reportErrorDialog hands a coded
 * failure to a callback, which the tests replace with one that stores its arguments. The carrier,
 * the codes already reported, the last engine exit and the instance count outlive a single test.
 * Tests that report therefore forget old codes first, and tests that set a carrier end by setting
 * it back to null.
 */
#include "telemetry/Instance.h"

#include "core/logging/Logger.h"
#include "core/status/Diagnostics.h"
#include "telemetry/TelemetryService.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace rev::diag
{
namespace
{
std::vector<int> carried;

void recordCarried (int code, Where, const juce::String&)
{
    carried.push_back (code);
}
} // namespace

TEST (DiagnosticsGlue, CarriesEachCodeOnceAndAtMostEight)
{
    forgetReportedCodesForTests();
    carried.clear();
    setErrorNoticeCarrier (recordCarried);
    // Neither the empty failure nor the uncoded one adds to the list, although the second one's
    // text says "error 5".
    reportErrorDialog ({}, Where::notice);
    reportErrorDialog (Failure::uncoded ("No code here (error 5)"), Where::notice);
    // Nine different codes go in, but the expected list ends after eight, in the order of
    // reporting.
    const ErrorCode codes[] = { ErrorCode::engineMissing, ErrorCode::engineStartFailed, ErrorCode::audioUnreadable,
                                ErrorCode::audioTooShort, ErrorCode::clipStretchFailed, ErrorCode::nothingToExport,
                                ErrorCode::irImportFailed, ErrorCode::liveStartFailed, ErrorCode::liveOverload };
    for (const auto code : codes)
        reportErrorDialog ({ code, "Failed." }, Where::room);
    reportErrorDialog ({ ErrorCode::engineMissing, "Failed again." }, Where::room);
    EXPECT_EQ (carried, std::vector<int> ({ 101, 102, 201, 202, 301, 401, 501, 602 }));
    setErrorNoticeCarrier (nullptr);
}

TEST (DiagnosticsGlue, ANoticeCarriesItsFailuresCodeAndTheEngineFaultOnlyFor104)
{
    // The words may name other numbers; what is logged and carried is the failure's own code.
    struct Case
    {
        const char* label;
        Failure failure;
        int carriedCode; // 0: nothing carried
        bool namesTheFault;
    };
    const Case cases[] = {
        { "stopped unexpectedly", { ErrorCode::engineStoppedUnexpectedly, "Processing stopped unexpectedly." }, 104, true },
        { "104 in a file name only", { ErrorCode::audioUnreadable, "Corvane can't read error 104.wav." }, 201, false },
        { "stopped with a message", { ErrorCode::engineReportedFailure, "Processing stopped." }, 103, false },
        { "a text without a code", Failure::uncoded ("Export canceled. (error 104)"), 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Codes from earlier reports would otherwise still count: 201 could be dropped as a
        // repeat, or the limit of eight could already be used up.
        forgetReportedCodesForTests();
        struct Seen
        {
            int code = 0;
            juce::String fault;
        };
        // A static local can be used by the lambda below without a capture. It keeps its value
        // between cases, hence the reset on the next line.
        static Seen seen;
        seen = {};
        setErrorNoticeCarrier ([] (int code, Where, const juce::String& fault)
                               { seen = { code, fault }; });
        // An exit record with the current time is present in each case, so a missing fault in the
        // 201, 103 and uncoded cases comes from the failure's code and not from a lack of data.
        auto& exit = lastEngineExit();
        exit.exitCode = 0xC0000005u;
        exit.timeMs = static_cast<std::int64_t> (juce::Time::getMillisecondCounterHiRes());

        reportErrorDialog (c.failure, Where::processing);
        EXPECT_EQ (seen.code, c.carriedCode);
        EXPECT_EQ (seen.fault.isNotEmpty(), c.namesTheFault) << seen.fault;
        // The log line is expected for the uncoded failure too, which is logged but not carried.
        EXPECT_TRUE (recentLogText().contains ("D 0x0703 " + juce::String (c.failure.codeNumber()) + " 1\n")) << recentLogText().getLastCharacters (400);
        exceptionName(); // clears the record
    }
    setErrorNoticeCarrier (nullptr);
    forgetReportedCodesForTests();
}

TEST (DiagnosticsGlue, NamesThePlaces)
{
    EXPECT_STREQ (whereName (Where::exportPanel), "Export");
    // A value outside the named places falls back to "Notice".
    EXPECT_STREQ (whereName (static_cast<Where> (42)), "Notice");
}

TEST (DiagnosticsGlue, RemovesTheOldLogFiles)
{
    testing::TempFolder folder;
    const auto logs = folder / "Logs";
    logs.createDirectory();
    logs.getChildFile ("Corvane ARA.log").replaceWithText ("x");
    logs.getChildFile ("Corvane ARA.old.log").replaceWithText ("x");
    // The result counts deleted files. The folder goes too once it is empty, but below, other.txt
    // keeps it in place.
    EXPECT_EQ (removeOldAraLogsIn (logs), 2);
    EXPECT_FALSE (logs.exists());

    logs.createDirectory();
    logs.getChildFile ("Corvane ARA.log").replaceWithText ("x");
    logs.getChildFile ("other.txt").replaceWithText ("x");
    EXPECT_EQ (removeOldAraLogsIn (logs), 1);
    EXPECT_TRUE (logs.isDirectory());
}

TEST (DiagnosticsGlue, KnowsThisProcess)
{
    const auto identity = processIdentity();
    EXPECT_GT (identity.pid, 0);
    // The bound lies in September 2020 as Unix milliseconds, so a time in seconds or one counted
    // from system start would fail.
    EXPECT_GT (identity.launchMs, 1600000000000LL);
    EXPECT_LE (identity.launchMs, juce::Time::currentTimeMillis());
    EXPECT_TRUE (isExcludedHost()) << "the test programs are named like the product's own tools";
}

TEST (DiagnosticsGlue, StartsNoServiceInsideTheProductsOwnTools)
{
    std::optional<SharedServiceHandle<telem::TelemetryService>> holder;
    holder.emplace();
    auto* service = holder->get();
    service->setDelivery ({ false, {}, {}, {}, {} });
    Instance instance{ 2, false, "VST3", "1.01" };
    // The count is shared by the whole process, so only the difference is compared.
    const int before = instanceCount();
    instanceCreated (instance, *service);
    instanceCreated (instance, *service);
    EXPECT_EQ (instanceCount(), before + 2);
    EXPECT_FALSE (service->isStarted());
    instanceDestroyed();
    instanceDestroyed();
    // The handle goes last, after both instances are gone. The raw service pointer must not be
    // used from here on.
    holder.reset();
    setErrorNoticeCarrier (nullptr);
}
} // namespace rev::diag
