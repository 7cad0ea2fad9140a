#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rev::platform
{
/** One child process started from an argument vector (no shell, no quoting), with pipes for its
    standard input (at its end at once) and standard output; standard error is passed on.

    The plug-in's pipe ends are close-on-exec, so no other child inherits them. Exit statuses read
    as the target platform reports them: the program's own exit code, 1 for a process that was
    terminated, and the matching exception status (such as 0xC0000005 for SIGSEGV) for a crash.

    Thread contract: read() may block on one thread while isRunning(), terminate() and exitCode()
    run on another; start() and close() must not race with read(). */
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    /** Starts argv[0] (a path, not searched in PATH) with the whole vector as its arguments,
        closing any earlier process first. False when the list is empty or nothing could start. */
    bool start (const std::vector<std::string>& argv);

    /** Reads up to n bytes of the child's standard output, blocking until data arrives or the
        pipe closes. Returns the count read, or 0 at the end of the pipe, on failure or without a pipe. */
    int read (void* buffer, int n);

    /** Like read(), but gives up after timeoutMs: returns -1 when nothing arrived in time. */
    int readFor (void* buffer, int n, int timeoutMs);

    bool hasProcess() const;
    pid_t processId() const;
    bool isRunning();

    /** Ends the process at once; it then reads as exit code 1. False without a running process. */
    bool terminate();

    /** True when there is no process or it has ended within timeoutMs. */
    bool waitForExit (int timeoutMs);

    /** The exit status once the process has ended (see the class note); 0 without a process, and
        259 (the platform's "still active") while it runs. */
    std::uint32_t exitCode();

    /** Terminates a running process, reaps it and closes the pipe. */
    void close();

    /** The Windows-style status of a process ended by a signal. */
    static std::uint32_t statusForSignal (int signalNumber);

private:
    bool reapLocked (bool block);

    mutable std::mutex lock;
    pid_t pid = -1;
    bool reaped = false;
    int waitStatus = 0;
    int outputFd = -1;
};
} // namespace rev::platform
