#include "telemetry/Instance.h"

#include "core/logging/Logger.h"
#include "core/status/Diagnostics.h"
#include "telemetry/TelemetryService.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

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
    reportErrorDialog ("", Where::notice);
    reportErrorDialog ("No code here", Where::notice);
    for (int code = 1; code <= 9; ++code)
        reportErrorDialog ("Failed (error " + juce::String (code) + ")", Where::room);
    reportErrorDialog ("Failed again (error 1)", Where::room);
    EXPECT_EQ (carried, std::vector<int> ({ 1, 2, 3, 4, 5, 6, 7, 8 }));
    setErrorNoticeCarrier (nullptr);
}

TEST (DiagnosticsGlue, NamesThePlaces)
{
    EXPECT_STREQ (whereName (Where::exportPanel), "Export");
    EXPECT_STREQ (whereName (static_cast<Where> (42)), "Notice");
}

TEST (DiagnosticsGlue, RemovesTheOldLogFiles)
{
    testing::TempFolder folder;
    const auto logs = folder / "Logs";
    logs.createDirectory();
    logs.getChildFile ("Corvane ARA.log").replaceWithText ("x");
    logs.getChildFile ("Corvane ARA.old.log").replaceWithText ("x");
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
    EXPECT_GT (identity.launchMs, 1600000000000LL);
    EXPECT_LE (identity.launchMs, juce::Time::currentTimeMillis());
    EXPECT_TRUE (isExcludedHost()) << "the test programs are named like the product's own tools";
}

TEST (DiagnosticsGlue, StartsNoServiceInsideTheProductsOwnTools)
{
    auto service = telem::TelemetryService::shared();
    service->setDelivery ({ false, {}, {}, {}, {} });
    Instance instance{ 2, false, "VST3", "1.01" };
    const int before = instanceCount();
    instanceCreated (instance, *service);
    instanceCreated (instance, *service);
    EXPECT_EQ (instanceCount(), before + 2);
    EXPECT_FALSE (service->isStarted());
    instanceDestroyed();
    instanceDestroyed();
    service.reset();
    setErrorNoticeCarrier (nullptr);
}
} // namespace rev::diag
