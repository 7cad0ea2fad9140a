#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rvb
{
/** The engine's event lines on standard output: one JSON object a line, each flushed at once so
    that the caller sees it as soon as it is written. Used by the run's own thread only. */

/** Writes the text and a line feed and flushes. */
void emitLine (std::string_view line);

void emitLog (std::string_view message);
void emitDevice (std::string_view name, std::string_view adapter, bool gpu);
void emitDone (const std::vector<std::string>& stems, double seconds);
void emitError (std::string_view message);
void emitDeviceError (std::string_view message, std::string_view deviceName, std::string_view adapter);

/** The lines themselves, without the line feed. */
std::string logLine (std::string_view message);
std::string deviceLine (std::string_view name, std::string_view adapter, bool gpu);
std::string doneLine (const std::vector<std::string>& stems, double seconds);
std::string errorLine (std::string_view message);
std::string deviceErrorLine (std::string_view message, std::string_view deviceName, std::string_view adapter);

/** Sends every line to another place while it lives (tests); the previous sink comes back when it
    ends. */
class ScopedEventSink
{
public:
    explicit ScopedEventSink (std::function<void (std::string_view)> sink);
    ~ScopedEventSink();
    ScopedEventSink (const ScopedEventSink&) = delete;
    ScopedEventSink& operator= (const ScopedEventSink&) = delete;

private:
    std::function<void (std::string_view)> previous;
};
} // namespace rvb
