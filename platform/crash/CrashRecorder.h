#pragma once

#include <cstdint>
#include <string>

namespace rev::platform::crash
{
/** What the recorder needs to know before a crash. */
struct RecorderOptions
{
    std::string databasePath;   // the crash database folder; "reports" and "metadata" inside it
    std::string executablePath; // the one module named in the minidump
    std::int64_t processId = 0;
    std::int64_t processStartMs = 0; // ms since 1970; 0 when unknown
};

/** The stand-in for the crash SDK on this platform: it catches the fatal signals (SIGSEGV,
    SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) and, inside the handler, writes a small minidump
    (header, miscellaneous information, exception and module list) to "reports/<uuid>.dmp" of the
    database and appends a completed, not uploaded entry to the database index "metadata", then
    lets the signal end the process. Everything the handler uses is prepared by startRecorder; the
    handler itself only uses async-signal-safe calls on preallocated buffers.

    startRecorder creates the database and its "reports" and keeps both open; it refuses to start
    when either is not a real folder of this user (a link to a folder elsewhere, say). The handler
    opens its files below those folders without blocking and without following a link, so a FIFO
    or a link planted as "metadata" neither holds the crashing process nor leads elsewhere.

    startRecorder and stopRecorder run on one thread (the message thread), once each. */
bool startRecorder (const RecorderOptions& options);

/** Puts the earlier signal handlers back. */
void stopRecorder();

bool isRecorderRunning();

/** The Windows-style exception code that the minidump gives a signal. */
std::uint32_t exceptionCodeForSignal (int signalNumber);
} // namespace rev::platform::crash
