/*
 * Follows the usage figures from hashing to the wire: ids go through a keyed BLAKE2b, a machine
 * description and counters become one JSON report, and a Reporter sends such reports to a loopback
 * server. The snapshot test works on the process-wide InstanceCounts, so it takes a baseline first
 * and compares against that. In the Reporter tests the server is declared before the Reporter and
 * therefore outlives it.
 */
#include "telemetry/Census.h"

#include "testing/LoopbackServer.h"

#include <gtest/gtest.h>

namespace rev::census
{
namespace
{
std::string hex (const std::string& bytes)
{
    return juce::String::toHexString (bytes.data(), static_cast<int> (bytes.size()), 0).toLowerCase().toStdString();
}

std::string sequence (int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char> (i);
    return bytes;
}
} // namespace

TEST (Census, HashesWithTheKeyedBlake2bOfThePublishedVectors)
{
    // The messages are 0, 1 and 255 bytes long. BLAKE2b works in blocks of 128 bytes and puts the
    // padded key in a block of its own in front, so the last message covers a full block and a
    // partial one of 127 bytes.
    const auto key = sequence (64);
    EXPECT_EQ (hex (keyedBlake2b ("", key, 64)),
               "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786b5e996e8f0f4eb981fc214b005f42d2ff4233499391653df7aefcbc13fc51568");
    EXPECT_EQ (hex (keyedBlake2b (sequence (1), key, 64)),
               "961f6dd1e4dd30f63901690c512e78e4b45e4742ed197c3c5e45c549fd25f2e4187b0bc9fe30492b16b0d0bc4ef9b0f34c7003fac09a5ef1532e69430234cebd");
    EXPECT_EQ (hex (keyedBlake2b (sequence (255), key, 64)),
               "142709d62e28fcccd0af97fad0f8465b971e82201dc51070faa0372aa43e92484be1c1e73ba10906d5d1853db6a4106e0a7bf9800d373d6dee2d46d62ef2a461");
    EXPECT_EQ (hashId ("abc", sequence (24)), "e2b5bf6a01daa01c8ea807da8ed9d83d36a9fd8774394b39bf048ab77ce509c3");
}

TEST (Census, NamesTheClientFromTheHostPath)
{
    // Only the last extension goes, so the dot inside My.Host stays.
    EXPECT_EQ (clientNameOf ("C:\\Program Files\\Host\\My.Host.exe"), "My.Host");
    EXPECT_EQ (clientNameOf ("/usr/bin/reaper"), "reaper");
    EXPECT_EQ (clientNameOf ("/opt/a\tb.bin"), "a b");
    EXPECT_EQ (clientNameOf ("/x/" + std::string (80, 'h')).size(), 64u);
    EXPECT_STREQ (formatName (2), "vst3");
    EXPECT_STREQ (formatName (9), "other");
}

TEST (Census, BuildsTheReportInItsOrder)
{
    Machine machine;
    machine.os = "Linux";
    machine.client = "Host";
    machine.ramGB = 16;
    machine.cpuModel = "CPU X";
    machine.cpuCores = 8;
    machine.cpuPhysicalCores = 4;
    // The speed figures arrive as JSON text. "CUDA 0" is reported as CUDA without its index,
    // adapter becomes deviceName, and derPerWindow is left out of the report because it is 0.
    machine.engineSpeedJson = R"({"device": "CUDA 0", "adapter": "Card", "sepPerWindow": 0.5, "derPerWindow": 0})";
    Counters studio;
    studio.usage.studioSeconds = 12.6;
    studio.instances.maxInstances = 1;
    studio.instances.lastSampleRate = 48000;
    studio.instances.lastBlockSize = 512;
    // The whole string is compared, so a change in member order, spacing or rounding (12.6 seconds
    // become 13) fails here. Without live seconds, figures such as rtfMean and blocks are left
    // out, yet liveInstances is written even at 0.
    EXPECT_EQ (buildReport ("s", "d", machine, "1.01", 6, 0, 0, studio).toJson (JsonLayout::spaced),
               "{\"product\": \"corvane\", \"systemID\": \"s\", \"deviceID\": \"d\", \"client\": {\"build\": \"1.01\", \"platform\": \"windows\", "
               "\"format\": \"standalone\", \"os\": \"Linux\"}, \"kind\": 0, \"delta\": 0, \"system\": {\"os\": \"Linux\", \"daw\": \"Host\", \"ramGB\": 16, "
               "\"cpuModel\": \"CPU X\", \"cpuCores\": 8, \"cpuPhysicalCores\": 4, \"device\": \"CUDA\", \"deviceName\": \"Card\", \"sepWindowS\": 0.5}, "
               "\"perf\": {\"liveS\": 0, \"offlineS\": 13, \"instances\": 1, \"liveInstances\": 0, \"rate\": 48000, \"block\": 512}}");

    Counters live;
    live.usage.liveSeconds = 10;
    // The mean is rtfSum / rtfSeconds, 5 / 10 = 0.5, and the peak 0.81234 is written with three
    // decimals as 0.812.
    live.usage.rtfSum = 5;
    live.usage.rtfSeconds = 10;
    live.usage.rtfPeak = 0.81234;
    live.usage.threads = 2;
    const auto perf = buildReport ("s", "d", {}, "1.01", 2, 1, 300, live).get ("perf").toJson (JsonLayout::spaced);
    EXPECT_EQ (perf, "{\"liveS\": 10, \"offlineS\": 0, \"cantKeepUpN\": 0, \"cantKeepUpS\": 0, \"rtfMean\": 0.5, \"rtfPeak\": 0.812, \"threads\": 2, "
                     "\"shortBlocks\": 0, \"blocks\": 0, \"restarts\": 0, \"tooSlow\": 0, \"liveInstances\": 0}");
    EXPECT_EQ (buildReport ("s", "d", {}, "1.01", 2, 1, 0, {}).get ("perf").kind(), JsonKind::null);
}

TEST (Census, ASnapshotCopiesTheProcessWideFiguresAndStartsTheSumsAgain)
{
    auto& counts = InstanceCounts::instance();
    // Clears the sums that earlier tests in this process left behind and gives the instance counts
    // to compare with.
    const auto start = Counters::snapshotAndReset().instances;
    // From n instances the count goes to n + 2 here and back to n + 1 at the later add. The first
    // snapshot must show the peak n + 2, the second n + 1.
    counts.add (2, 1);
    counts.notePrepared (44100.0, 256);
    {
        // liveUsage returns a reference into shared state, so it is written under the mutex. The
        // inner block releases the lock before add and snapshotAndReset are called.
        const std::lock_guard<std::mutex> hold (counts.mutex());
        auto& usage = counts.liveUsage();
        usage.liveSeconds = 1.5;
        usage.overloadCount = 2;
        usage.threads = 3;
        usage.blocks = 40;
        usage.tooSlow = true;
    }
    counts.add (-1, -1);

    const auto first = Counters::snapshotAndReset();
    EXPECT_EQ (first.usage.liveSeconds, 1.5);
    EXPECT_EQ (first.usage.overloadCount, 2);
    EXPECT_EQ (first.usage.blocks, 40);
    EXPECT_TRUE (first.usage.tooSlow);
    EXPECT_EQ (first.instances.maxInstances, start.instances + 2);
    EXPECT_EQ (first.instances.maxLiveInstances, start.liveInstances + 1);

    const auto second = Counters::snapshotAndReset();
    EXPECT_EQ (second.usage.liveSeconds, 0.0);
    EXPECT_EQ (second.usage.blocks, 0);
    EXPECT_FALSE (second.usage.tooSlow);
    EXPECT_EQ (second.usage.threads, 3) << "the thread count is kept";
    EXPECT_EQ (second.instances.maxInstances, start.instances + 1) << "the maxima start from the current counts";
    EXPECT_EQ (second.instances.lastSampleRate, 44100.0);
    EXPECT_EQ (second.instances.lastBlockSize, 256);
    // These counts outlive the test, so the remaining instance is taken off and the thread count,
    // which a snapshot doesn't clear, is set back to 0 by hand.
    counts.add (-1, 0);
    const std::lock_guard<std::mutex> hold (counts.mutex());
    counts.liveUsage().threads = 0;
}

TEST (Census, ReportsAtTheIntervalTheEndpointAsksForAndOnceMoreAtTheEnd)
{
    testing::LoopbackServer server (true);
    server.setScript (R"([{"body": "{\"nextSeconds\": 3600}"}, {"body": "{\"nextSeconds\": 30}"}])");
    const auto startedAt = juce::Time::getMillisecondCounter();
    Reporter::Settings settings;
    settings.endpoint = server.url();
    settings.token = "tok";
    settings.systemId = "system";
    settings.deviceSource = "device";
    settings.requestPath = "/api/v1/census/report";
    settings.hashKey = sequence (24);
    settings.version = "1.01";
    settings.wrapperType = 2;
    settings.machine.os = "Linux";
    // One reported second lasts one millisecond, so the 3600 seconds of the first reply take about
    // 3.6 real seconds. nowSeconds runs at the same rate, which keeps waits and clock on one
    // scale.
    settings.msPerSecond = 1;
    settings.startDelayMs = 20000;
    settings.nowSeconds = [startedAt]
    { return 1000000 + static_cast<std::int64_t> (juce::Time::getMillisecondCounter() - startedAt); };
    settings.counters = []
    { return Counters(); };
    settings.trustedCertificateFile = server.certificateFile();
    {
        // Leaving this block destroys the Reporter, which sends the last report. The requests are
        // read straight afterwards without a wait, so the destructor must not return before that
        // report has arrived.
        Reporter reporter (settings);
        ASSERT_TRUE (server.waitForRequests (1, 3000));
        const auto first = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (server.waitForRequests (2, 8000)) << "an hour later";
        EXPECT_GE (juce::Time::getMillisecondCounter() - first, 3000u);
    }
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 3u);
    EXPECT_EQ (requests[0].path, "/api/v1/census/report");
    EXPECT_EQ (requests[0].header ("Authorization"), "Bearer tok");
    EXPECT_EQ (requests[0].header ("Content-Type"), "application/json");
    const auto hashedSystem = hashId ("system", sequence (24));
    EXPECT_EQ (requests[0].body.rfind ("{\"product\": \"corvane\", \"systemID\": \"" + hashedSystem + "\", \"deviceID\": \"" + hashId ("device", sequence (24)) + "\"", 0), 0u)
        << requests[0].body;
    EXPECT_NE (requests[0].body.find ("\"kind\": 0, \"delta\": 0"), std::string::npos);
    // About 3600 clock seconds lie between the first two reports, yet the delta expected is 600.
    EXPECT_NE (requests[1].body.find ("\"kind\": 1, \"delta\": 600"), std::string::npos) << requests[1].body;
    EXPECT_NE (requests[2].body.find ("\"kind\": 2"), std::string::npos);
}

TEST (Census, StoppedDuringTheStartDelaySendsNothing)
{
    testing::LoopbackServer server;
    Reporter::Settings settings;
    settings.endpoint = server.url();
    settings.counters = []
    { return Counters(); };
    {
        // The Reporter is gone after about 50 ms, within the default start delay, so neither a
        // first nor a final report may go out. The later sleep gives a stray request time to show
        // up.
        Reporter reporter (settings);
        juce::Thread::sleep (50);
    }
    juce::Thread::sleep (100);
    EXPECT_TRUE (server.requests().empty());
}
} // namespace rev::census

namespace rev::census
{
TEST (Census, AHangingEndpointHoldsUpNoOwner)
{
    testing::LoopbackServer server;
    server.setScript (R"([{"hang": 30}])");
    Reporter::Settings settings;
    settings.endpoint = server.url();
    settings.requestPath = "/api/v1/census/report";
    settings.startDelayMs = 0;
    settings.counters = []
    { return Counters(); };
    // Held by pointer so that its destruction can be timed by itself, once the server has seen the
    // request and it is really in flight.
    auto reporter = std::make_unique<Reporter> (settings);
    ASSERT_TRUE (server.waitForRequests (1, 5000));
    const auto before = juce::Time::getMillisecondCounter();
    reporter.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 2000u) << "the request in flight and the final report are cancelled";
}
} // namespace rev::census
