/*
 * Follows an error notice from its fields to the request that a server receives. The first test
 * builds the event directly and compares its whole JSON text, so member order counts. The second
 * sends a reported failure through the carrier and the shared service to a local TLS server. There
 * the delivery settings must be in place before start, and the carrier must be set before the
 * first report.
 */
#include "telemetry/ErrorNotice.h"

#include "core/status/Diagnostics.h"
#include "telemetry/Instance.h"
#include "testing/LoopbackServer.h"

#include <gtest/gtest.h>

#include <optional>

namespace rev::telem
{
namespace
{
TelemetryService::Config config()
{
    TelemetryService::Config c;
    c.version = "1.01";
    c.format = "VST3";
    c.host = "Test Host";
    c.hostPath = "/opt/host/Test Host.bin";
    c.os = "Linux";
    c.sourceCommit = "0123456789abcdef";
    return c;
}
} // namespace

TEST (ErrorNotice, BuildsTheEventMemberByMember)
{
    // The tags cover the merge rules: "kind" can't replace the event's own "error-dialog", an
    // empty key is dropped, the first "where" wins over the second, and a path shrinks to its file
    // name, "a.wav".
    TelemetryService::ErrorNotice notice{ 105,
                                          "Processing",
                                          "T at /Users/anna/x.wav",
                                          { { "kind", "other" }, { "", "dropped" }, { "where", "1" }, { "path", "/home/bob/Songs/a.wav" }, { "where", "2" } } };
    auto event = buildErrorDialogEvent (notice, "0123456789abcdef0123456789abcdef", "2026-01-02T03:04:05.678Z", config(), "install");
    // These two calls append to the tags, so host_exe and source_commit come last. The path is cut
    // to "Test Host.bin" and the 16 characters of the commit to 12.
    addHostExeTag (event, config().hostPath);
    addSourceCommitTag (event, config().sourceCommit);
    EXPECT_EQ (event.toJson (JsonLayout::spaced),
               "{\"event_id\": \"0123456789abcdef0123456789abcdef\", \"timestamp\": \"2026-01-02T03:04:05.678Z\", \"platform\": \"c\", \"level\": \"error\", "
               "\"release\": \"corvane@1.01\", \"environment\": \"production\", \"message\": \"error dialog (error 105): Processing - T at /Users/USER/x.wav\", "
               "\"tags\": {\"kind\": \"error-dialog\", \"error_code\": \"105\", \"host\": \"Test Host\", \"plugin_format\": \"VST3\", \"os\": \"Linux\", "
               "\"where\": \"1\", \"path\": \"a.wav\", \"host_exe\": \"Test Host.bin\", \"source_commit\": \"0123456789ab\"}, "
               "\"user\": {\"id\": \"install\"}, \"fingerprint\": [\"error-code-105\"]}");
}

TEST (ErrorNotice, AShownNoticeArrivesAtTheServerOverTlsWithinASecond)
{
    testing::LoopbackServer server (true);
    testing::TempFolder folder;
    // Declared after the server and the folder, so that an early return from an ASSERT also
    // releases the handle before those two are destroyed.
    std::optional<SharedServiceHandle<TelemetryService>> holder;
    holder.emplace();
    auto* service = holder->get();
    service->setDelivery ({ true, server.url(), {}, server.certificateFile(), {} });
    service->start (config(), folder.get());
    ASSERT_TRUE (service->isStarted());
    diag::forgetReportedCodesForTests();
    diag::setErrorNoticeCarrier (diag::carryErrorNoticeToTelemetry);

    const auto shownAt = juce::Time::getMillisecondCounter();
    diag::reportErrorDialog ({ ErrorCode::exportWriteFailed, "Couldn't save to /home/anna/secret.wav" }, diag::Where::exportPanel);
    diag::reportErrorDialog ({ ErrorCode::exportWriteFailed, "Again" }, diag::Where::exportPanel);
    ASSERT_TRUE (server.waitForRequests (1, 3000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - shownAt, 1500u);
    // Gives a wrongly sent second notice time to arrive. Without the pause, the count of one could
    // pass too early.
    juce::Thread::sleep (300);
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u) << "each code once";
    const auto& body = requests[0].body;
    EXPECT_EQ (body.find ("secret"), std::string::npos) << "the user's text stays on the machine";
    // The closing quote directly after "Export - " shows that the message text was left out, not
    // just the path in it.
    EXPECT_NE (body.find ("\"message\": \"error dialog (error 403): Export - \""), std::string::npos) << body.substr (0, 800);
    EXPECT_NE (body.find ("\"where\": \"3\""), std::string::npos);
    EXPECT_NE (body.find ("{\"type\": \"attachment\", \"length\": "), std::string::npos);
    EXPECT_EQ (requests[0].path, "/api/" + std::string ("0") + "/envelope/");
    holder.reset();
    diag::setErrorNoticeCarrier (nullptr);
}
} // namespace rev::telem
