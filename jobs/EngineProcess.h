#pragma once

#include "core/Failure.h"
#include "platform/process/ChildProcess.h"

#include <juce_core/juce_core.h>

namespace rev
{
/** Where the engine program was found: its path as the only item of `command`, or the user-facing
    failure (code 101) in `error`. */
struct EngineLocation
{
    juce::StringArray command;
    Failure error;
};

/** Looks the engine program up afresh on every call: $CORVANE_ENGINE (only an absolute path to an
    executable regular file), then the machine-wide data folder, then the per-user data folder. */
EngineLocation locateEngine();

/** One child process of the engine program, whose standard output the plug-in reads through a pipe.

    The record has no lock of its own: its owner starts and terminates the process under the
    owner's process lock. read() runs on the owner's worker thread while isRunning() and kill() may
    run on the message thread; a termination makes a blocked read return. */
class EngineProcess
{
public:
    EngineProcess() = default;
    ~EngineProcess() { close(); }

    /** Starts the engine with an argument vector whose first item is the program's path. Each item
        reaches the engine exactly as given: there is no command line to quote. */
    bool start (const juce::StringArray& arguments);

    /** Blocks until output arrives or the pipe closes; 0 at the end, on failure or without a pipe. */
    int read (void* buffer, int n) { return child.read (buffer, n); }

    /** As read(), but returns -1 when nothing arrived within timeoutMs. */
    int readFor (void* buffer, int n, int timeoutMs) { return child.readFor (buffer, n, timeoutMs); }

    bool hasProcess() const { return child.hasProcess(); }
    bool isRunning() { return child.isRunning(); }

    /** Terminates the engine; it then reads as exit code 1. */
    bool kill() { return child.terminate(); }

    /** True when there is no process or it ends within 5000 ms. */
    bool waitForExit() { return child.waitForExit (5000); }

    /** The exit code as the system reports it; 0 without a process. */
    juce::uint32 exitCode() { return child.exitCode(); }

    /** Terminates a running engine and lets go of the process and its pipe. */
    void close() { child.close(); }

private:
    platform::ChildProcess child;
};
} // namespace rev
