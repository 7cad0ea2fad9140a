/*
 * Runs a Python HTTP server as a child process and talks to it through files in a scratch folder.
 * The constructor writes an empty script, makes a certificate if TLS is wanted, starts the process
 * and waits for the port file, from which the address is built. After that setScript replaces the
 * planned answers, while requests reads back what the server has logged.
 */
#include "LoopbackServer.h"

#include "core/text/JsonValue.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace rev::testing
{
std::string RecordedRequest::header (const std::string& name) const
{
    // Header names compare without regard to case and the first match wins. An absent header gives
    // the same empty string as an empty one.
    for (const auto& [key, value] : headers)
        if (juce::String (key).equalsIgnoreCase (juce::String (name)))
            return value;
    return {};
}

LoopbackServer::LoopbackServer (bool useTls)
{
    // The arguments are positional: port file, request log, script, then certificate and key when
    // TLS is used.
    juce::StringArray args{ "python3", CORVANE_LOOPBACK_SERVER, (folder / "port").getFullPathName(), (folder / "requests.jsonl").getFullPathName(),
                            (folder / "script.json").getFullPathName() };
    setScript ("[]");
    if (useTls)
    {
        certificate = folder / "server.crt";
        runTool ({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", (folder / "server.key").getFullPathName(), "-out", certificate.getFullPathName() });
        args.add (certificate.getFullPathName());
        args.add ((folder / "server.key").getFullPathName());
    }
    // Flags of 0 capture no output, so the child cannot block on a pipe that nobody reads.
    if (!process.start (args, 0))
        throw std::runtime_error ("the loopback server did not start");
    const auto portFile = folder / "port";
    // Waits up to 500 times 10 ms, about five seconds, for the server to publish its port.
    for (int i = 0; i < 500 && !portFile.existsAsFile(); ++i)
        juce::Thread::sleep (10);
    address = std::string (useTls ? "https" : "http") + "://127.0.0.1:" + portFile.loadFileAsString().trim().toStdString();
    if (!portFile.existsAsFile())
        throw std::runtime_error ("the loopback server did not listen");
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

void LoopbackServer::stop()
{
    // The destructor calls this again after an explicit stop; by then no process is running and
    // the kill is skipped.
    if (process.isRunning())
        process.kill();
    process.waitForProcessToFinish (5000);
}

void LoopbackServer::setScript (const std::string& actionsJson)
{
    const auto temporary = folder / "script.json.new";
    // Written beside the target and then moved, so that the server does not read half a script.
    temporary.replaceWithText (juce::String (actionsJson));
    temporary.moveFileTo (folder / "script.json");
}

std::vector<RecordedRequest> LoopbackServer::requests() const
{
    std::vector<RecordedRequest> list;
    juce::StringArray lines;
    (folder / "requests.jsonl").readLines (lines);
    for (const auto& line : lines)
    {
        size_t position = 0;
        const auto text = line.toStdString();
        // The log is read while the server may be writing to it. A line that does not parse is
        // skipped, and a later call can pick it up once complete.
        const auto parsed = parseJson (text, position);
        if (!parsed)
            continue;
        RecordedRequest request;
        request.method = parsed.value.get ("method").asString();
        request.path = parsed.value.get ("path").asString();
        for (const auto& pair : parsed.value.get ("headers").items())
            request.headers.push_back ({ pair.at (0).asString(), pair.at (1).asString() });
        juce::MemoryBlock body;
        body.loadFromHexString (juce::String (parsed.value.get ("body_hex").asString()));
        // The explicit size keeps zero bytes: "4100" becomes two bytes, not a string that ends
        // after the first.
        request.body.assign (static_cast<const char*> (body.getData()), body.getSize());
        list.push_back (std::move (request));
    }
    return list;
}

bool LoopbackServer::waitForRequests (size_t count, int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    // The count is tested before the clock, so requests already logged succeed even with a timeout
    // of 0. More than count also passes.
    while (requests().size() < count)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

std::string refusingAddress()
{
    // Port 0 lets the system choose a free port. Closing the socket leaves an address where nobody
    // listens, so connections are refused.
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    const auto port = socket.getBoundPort();
    socket.close();
    return "http://127.0.0.1:" + std::to_string (port);
}
} // namespace rev::testing
