// A small program for the tests: another session of the telemetry folder given as its second
// argument. "crash": a standalone session whose crash recorder writes into "SentryDB" beside the
// folder, killed by SIGSEGV once its marker is written; "vanish": a host session that ends at once
// without its exit marker; "clean": one that ends while its service still exists, leaving the
// exit marker; "scan": one dead-session scan of the folder and one delivery to the address.

#include "telemetry/StandaloneCrashHooks.h"
#include "telemetry/TelemetryService.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
rev::telem::TelemetryService::Config sessionConfig (bool standalone)
{
    rev::telem::TelemetryService::Config config;
    config.version = "1.01";
    config.format = standalone ? "Standalone" : "VST3";
    config.host = standalone ? "Corvane (standalone)" : "Child Host";
    config.hostPath = standalone ? "/opt/Corvane/Corvane" : "/opt/host/ChildHost";
    config.os = "Linux";
    config.crashSdk = standalone;
    config.pid = ::getpid();
    config.sourceCommit = "0123456789abcdef";
    return config;
}

bool waitForMarker (const rev::telem::TelemetryService& service)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (service.markerFile().existsAsFile() && service.sessionLogFile().existsAsFile())
            return true;
        juce::Thread::sleep (10);
    }
    return false;
}

int runSession (const char* mode, const juce::File& folder)
{
    const bool standalone = std::strcmp (mode, "crash") == 0;
    if (standalone)
    {
        rev::diag::CrashConfig crash;
        crash.databasePath = folder.getSiblingFile ("SentryDB").getFullPathName().toStdString();
        if (!rev::diag::initCrashSdk (crash))
            return 3;
    }
    auto* service = new rev::telem::TelemetryService(); // left alive: the process ends under it
    rev::telem::TelemetryService::Timing timing;
    timing.firstScanDelayMs = 3600000;
    service->setTiming (timing);
    service->setDelivery ({ false, {}, {}, {}, {} });
    service->start (sessionConfig (standalone), folder);
    if (!waitForMarker (*service))
        return 4;
    if (standalone)
    {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (std::strcmp (mode, "clean") == 0)
        std::exit (0);
    ::_exit (0);
}

int runScan (const juce::File& folder, const char* url)
{
    rev::telem::TelemetryService service;
    rev::telem::TelemetryService::Timing timing;
    timing.firstScanDelayMs = 3600000;
    timing.recheckMs = 0;
    service.setTiming (timing);
    service.setDelivery ({ true, url, {}, {}, {} });
    service.setLogCallback ([] (const juce::String& line)
                            { std::printf ("%s\n", line.toRawUTF8()); });
    service.start (sessionConfig (false), folder);
    if (!waitForMarker (service))
        return 4;
    service.scanDeadSessions (timing);
    service.flushOutbox (timing);
    std::fflush (stdout);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const juce::File folder (juce::String::fromUTF8 (argv[2]));
    if (std::strcmp (argv[1], "scan") == 0)
        return argc > 3 ? runScan (folder, argv[3]) : 2;
    return runSession (argv[1], folder);
}
