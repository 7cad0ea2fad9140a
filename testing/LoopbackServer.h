#pragma once

#include "testing/TestSupport.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

namespace rev::testing
{
/** One request that the loopback server received. */
struct RecordedRequest
{
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header (const std::string& name) const;
};

/** The loopback HTTP server of testing/loopback_http_server.py, in a child process on 127.0.0.1:
    records every request and answers as its script says (statuses, hangs, trickled answers, dropped connections,
    redirects). With TLS it uses a self-signed certificate made for 127.0.0.1 at start, which
    clients trust through certificateFile(). Ends with the object (or stop()); a test thread. */
class LoopbackServer
{
public:
    explicit LoopbackServer (bool useTls = false);
    ~LoopbackServer();

    /** "http://127.0.0.1:port" or "https://127.0.0.1:port". */
    std::string url() const { return address; }
    std::string certificateFile() const { return certificate.getFullPathName().toStdString(); }

    /** The actions for the next requests (a JSON list; the last one stays). */
    void setScript (const std::string& actionsJson);

    std::vector<RecordedRequest> requests() const;
    /** Waits until at least count requests arrived; false on time-out. */
    bool waitForRequests (size_t count, int timeoutMs) const;

    void stop();

private:
    TempFolder folder;
    juce::File certificate;
    juce::ChildProcess process;
    std::string address;
};

/** An address on 127.0.0.1 where nothing listens. */
std::string refusingAddress();
} // namespace rev::testing
