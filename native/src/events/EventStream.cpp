/*
 * Builds the engine's JSON event lines and sends them to standard output or to a replacement sink.
 * Each emit function formats its line with the matching line function and passes it to emitLine(),
 * the single way out. The sink is shared by the process without a lock.
 */
#include "native/src/events/EventStream.h"

#include "native/src/events/JsonFormat.h"

#include <cstdio>

namespace rvb
{
namespace
{
// An empty function means standard output. Being a local static, it is constructed on first use,
// whatever the order of static initialisation.
std::function<void (std::string_view)>& sink()
{
    static std::function<void (std::string_view)> current;
    return current;
}
} // namespace

void emitLine (std::string_view line)
{
    if (auto& redirected = sink())
    {
        redirected (line);
        return;
    }
    // Text and line feed are joined first so that they go out in one write.
    std::string whole (line);
    whole += '\n';
    std::fwrite (whole.data(), 1, whole.size(), stdout);
    // Standard output is usually fully buffered when it is a pipe, so without the flush lines
    // would arrive late and in batches.
    std::fflush (stdout);
}

std::string logLine (std::string_view message)
{
    return JsonLine().word ("event", "log").text ("message", message).str();
}

std::string deviceLine (std::string_view name, std::string_view adapter, bool gpu)
{
    return JsonLine().word ("event", "device").text ("name", name).text ("adapter", adapter).boolean ("gpu", gpu).str();
}

std::string doneLine (const std::vector<std::string>& stems, double seconds)
{
    // Stem names go in unescaped, so they must hold no quotes, backslashes or control characters.
    // No stems give [].
    std::string list = "[";
    for (size_t i = 0; i < stems.size(); ++i)
    {
        if (i > 0)
            list += ", ";
        list += '"' + stems[i] + '"';
    }
    list += ']';
    return JsonLine().word ("event", "done").raw ("stems", list).fixed ("seconds", seconds, 2).str();
}

std::string errorLine (std::string_view message)
{
    return JsonLine().word ("event", "error").text ("message", message).str();
}

std::string deviceErrorLine (std::string_view message, std::string_view deviceName, std::string_view adapter)
{
    return JsonLine()
        .word ("event", "error")
        .text ("message", message)
        .boolean ("device", true)
        .text ("name", deviceName)
        .text ("adapter", adapter)
        .str();
}

void emitLog (std::string_view message)
{
    emitLine (logLine (message));
}

void emitDevice (std::string_view name, std::string_view adapter, bool gpu)
{
    emitLine (deviceLine (name, adapter, gpu));
}

void emitDone (const std::vector<std::string>& stems, double seconds)
{
    emitLine (doneLine (stems, seconds));
}

void emitError (std::string_view message)
{
    emitLine (errorLine (message));
}

void emitDeviceError (std::string_view message, std::string_view deviceName, std::string_view adapter)
{
    emitLine (deviceErrorLine (message, deviceName, adapter));
}

// Sinks nest, provided that they end in the reverse order of their creation, since each one puts
// back what it found.
ScopedEventSink::ScopedEventSink (std::function<void (std::string_view)> replacement)
    : previous (std::move (sink()))
{
    sink() = std::move (replacement);
}

ScopedEventSink::~ScopedEventSink()
{
    sink() = std::move (previous);
}
} // namespace rvb
