/*
 * Runs a Python server as a child process and exchanges files with it in one folder: the script
 * goes out, the port and the recorded requests come back. The constructor writes the script and
 * any certificate before it starts the process, then waits for the port file to learn the address.
 * Requests are parsed afresh from their file at each call, so nothing is cached here.
 */
#include "testing/LoopbackServer.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace rev::testing
{
// The first match wins, whatever its case. A missing header and an empty one both give an empty
// string.
std::string RecordedRequest::header (const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (juce::String (key).equalsIgnoreCase (juce::String (name)))
            return value;
    return {};
}

LoopbackServer::LoopbackServer (bool useTls)
{
    juce::StringArray args{ "python3", CORVANE_LOOPBACK_SERVER, (folder / "port").getFullPathName(), (folder / "requests.txt").getFullPathName(),
                            (folder / "script.json").getFullPathName() };
    // Written before the process starts, so the script file is there from its first read.
    setScript ("[]");
    if (useTls)
    {
        certificate = folder / "server.crt";
        // Clients match the host against subjectAltName, so the address must be listed there as an
        // IP and not just in the subject.
        runTool ({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", (folder / "server.key").getFullPathName(), "-out", certificate.getFullPathName() });
        args.add (certificate.getFullPathName());
        args.add ((folder / "server.key").getFullPathName());
    }
    // The 0 asks for neither output stream, so the child cannot stall on a pipe that nobody reads.
    if (!process.start (args, 0))
        throw std::runtime_error ("the loopback server did not start");
    const auto portFile = folder / "port";
    // Waits for at most 500 rounds of 10 ms, about five seconds.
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
    // A second call finds no running process, so a test may stop the server before the destructor
    // does.
    if (process.isRunning())
        process.kill();
    process.waitForProcessToFinish (5000);
}

void LoopbackServer::setScript (const std::string& actionsJson)
{
    // Written beside the script and then moved into place, so a reader never meets a half-written
    // one.
    const auto temporary = folder / "script.json.new";
    temporary.replaceWithText (juce::String (actionsJson));
    temporary.moveFileTo (folder / "script.json");
}

namespace
{
// Skips one leading character and decodes the rest as hex: "=474554" gives "GET", and "=" alone
// gives an empty string.
std::string fieldText (const juce::String& field)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (field.substring (1));
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}
} // namespace

std::vector<RecordedRequest> LoopbackServer::requests() const
{
    std::vector<RecordedRequest> list;
    juce::StringArray lines;
    (folder / "requests.txt").readLines (lines);
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        // Three fields plus name and value pairs make an odd number: 3, 5, 7. Lines of any other
        // shape are skipped.
        if (fields.size() < 3 || fields.size() % 2 == 0)
            continue;
        RecordedRequest request;
        request.method = fieldText (fields[0]);
        request.path = fieldText (fields[1]);
        request.body = fieldText (fields[2]);
        for (int i = 3; i + 1 < fields.size(); i += 2)
            request.headers.push_back ({ fieldText (fields[i]), fieldText (fields[i + 1]) });
        list.push_back (std::move (request));
    }
    return list;
}

bool LoopbackServer::waitForRequests (size_t count, int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    // The count is checked before the clock, so requests already recorded succeed even with a
    // timeout of 0.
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
    juce::StreamingSocket socket;
    // Port 0 lets the system pick a free port. Once the socket closes nothing listens there, so
    // connections are refused.
    socket.createListener (0, "127.0.0.1");
    const auto port = socket.getBoundPort();
    socket.close();
    return "http://127.0.0.1:" + std::to_string (port);
}
} // namespace rev::testing
