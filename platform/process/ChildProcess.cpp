/*
 * Runs one child process at a time with its standard output on a pipe and its standard input at
 * its end. start() spawns it, read() and readFor() take its output, and the other calls watch,
 * stop or collect it. The lock guards pid, reaped and waitStatus. The system hands out an exit
 * status only once, so reapLocked() stores it and later questions are answered from there. close()
 * ends whatever is left and makes the object ready for another start().
 */
#include "platform/process/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn, so the child inherits our environment.
extern char** environ;

namespace rev::platform
{
namespace
{
// Can't be mistaken for a normal exit, whose code here is 0 to 255.
constexpr std::uint32_t stillActive = 259; // what the target platform reports for a running process

// Sets the descriptor to -1, so closing it twice does no harm.
void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// Destroys only what was initialized, on whichever path the spawn block is left.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool hasActions = false;
    bool hasAttributes = false;

    ~SpawnSetup()
    {
        if (hasActions)
            posix_spawn_file_actions_destroy (&actions);
        if (hasAttributes)
            posix_spawnattr_destroy (&attributes);
    }
};
} // namespace

ChildProcess::~ChildProcess()
{
    close();
}

// Turns a fatal signal into the status the target platform would report for the same kind of
// crash. The default of 1 looks the same as an ordinary exit with code 1.
std::uint32_t ChildProcess::statusForSignal (int signalNumber)
{
    switch (signalNumber)
    {
        case SIGSEGV:
            return 0xC0000005u; // access violation
        case SIGBUS:
            return 0xC0000006u; // in-page error
        case SIGILL:
            return 0xC000001Du; // illegal instruction
        case SIGFPE:
            return 0xC0000094u; // integer divide by zero
        case SIGABRT:
            return 0xC0000409u; // fail-fast, as the C runtime's abort ends there
        case SIGSYS:
            return 0xC0000096u; // privileged instruction
        case SIGTRAP:
            return 0x80000003u; // breakpoint
        default:
            return 1u; // SIGKILL (our termination) and the like read as terminated
    }
}

bool ChildProcess::start (const std::vector<std::string>& argv)
{
    // Ends a child from an earlier start() first, even if argv then turns out to be unusable.
    close();
    if (argv.empty() || argv.front().empty())
        return false;

    int outPipe[2] = { -1, -1 };
    int inPipe[2] = { -1, -1 };
    if (::pipe2 (outPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2 (inPipe, O_CLOEXEC) != 0)
    {
        closeFd (outPipe[0]);
        closeFd (outPipe[1]);
        return false;
    }

    std::vector<char*> args;
    // One more than the arguments, for the null pointer that ends the list. The entries point into
    // argv, which outlives the spawn.
    args.reserve (argv.size() + 1);
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    pid_t child = -1;
    int result = -1;
    {
        SpawnSetup setup;
        setup.hasActions = posix_spawn_file_actions_init (&setup.actions) == 0;
        setup.hasAttributes = posix_spawnattr_init (&setup.attributes) == 0;
        if (setup.hasActions && setup.hasAttributes)
        {
            // dup2 clears close-on-exec on the child's copies only; every other descriptor of
            // ours stays out of the child.
            posix_spawn_file_actions_adddup2 (&setup.actions, inPipe[0], STDIN_FILENO);
            posix_spawn_file_actions_adddup2 (&setup.actions, outPipe[1], STDOUT_FILENO);

            // A host may block or ignore signals; the engine starts with the defaults.
            sigset_t none, all;
            sigemptyset (&none);
            sigfillset (&all);
            posix_spawnattr_setsigmask (&setup.attributes, &none);
            posix_spawnattr_setsigdefault (&setup.attributes, &all);
            // Without these flags the mask and the default set above would be ignored.
            posix_spawnattr_setflags (&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

            // The program is taken as a path and not searched for in PATH. Errors come back as the
            // return value, so result is 0 only on success.
            result = posix_spawn (&child, args.front(), &setup.actions, &setup.attributes, args.data(), environ);
        }
    }

    // Our copy of the write end has to go: while it is open, read() would not see the end of the
    // output after the child exits.
    closeFd (outPipe[1]);
    closeFd (inPipe[0]);
    closeFd (inPipe[1]); // the child's standard input is at its end at once

    if (result != 0 || child <= 0)
    {
        closeFd (outPipe[0]);
        return false;
    }

    std::lock_guard<std::mutex> guard (lock);
    pid = child;
    reaped = false;
    waitStatus = 0;
    outputFd = outPipe[0];
    return true;
}

// Waits for output and returns the number of bytes. 0 stands for the end of the output, an error
// or unusable arguments.
int ChildProcess::read (void* buffer, int n)
{
    const int fd = outputFd;
    if (fd < 0 || buffer == nullptr || n <= 0)
        return 0;
    for (;;)
    {
        const auto got = ::read (fd, buffer, static_cast<size_t> (n));
        if (got >= 0)
            return static_cast<int> (got);
        if (errno != EINTR)
            return 0;
    }
}

// Like read(), but gives -1 when nothing arrives in time, so that a quiet child can be told from
// one whose output has ended. A closed pipe also counts as ready, and the read then returns 0.
int ChildProcess::readFor (void* buffer, int n, int timeoutMs)
{
    const int fd = outputFd;
    if (fd < 0 || buffer == nullptr || n <= 0)
        return 0;
    pollfd p{ fd, POLLIN, 0 };
    int ready;
    do
        ready = ::poll (&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return -1;
    if (ready < 0)
        return 0;
    return read (buffer, n);
}

// True when there is nothing left to wait for, false only if the child still runs and block is
// false. The caller must hold the lock.
bool ChildProcess::reapLocked (bool block)
{
    if (pid <= 0)
        return true;
    // Once collected, the number may belong to another process, so it is not waited for again.
    if (reaped)
        return true;
    int status = 0;
    for (;;)
    {
        const auto r = ::waitpid (pid, &status, block ? 0 : WNOHANG);
        if (r == pid)
        {
            reaped = true;
            waitStatus = status;
            return true;
        }
        if (r == 0)
            return false;
        if (errno == EINTR)
            continue;
        // ECHILD: a host that ignores SIGCHLD has the system reap children itself.
        reaped = true;
        // A zero status counts as a normal exit, so exitCode() gives 0 in this case.
        waitStatus = 0;
        return true;
    }
}

// Stays true after the child has ended, until close().
bool ChildProcess::hasProcess() const
{
    std::lock_guard<std::mutex> guard (lock);
    return pid > 0;
}

pid_t ChildProcess::processId() const
{
    std::lock_guard<std::mutex> guard (lock);
    return pid;
}

bool ChildProcess::isRunning()
{
    std::lock_guard<std::mutex> guard (lock);
    return pid > 0 && !reapLocked (false);
}

bool ChildProcess::terminate()
{
    std::lock_guard<std::mutex> guard (lock);
    // A child that has ended is collected here and not signalled. One that is not yet collected
    // keeps its number, so the kill below can't hit a stranger.
    if (pid <= 0 || reapLocked (false))
        return false;
    return ::kill (pid, SIGKILL) == 0;
}

// Asks again and again, because waitpid has no timeout. The child is checked before the deadline,
// so a timeout of 0 makes exactly one check.
bool ChildProcess::waitForExit (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    auto pause = std::chrono::milliseconds (1);
    for (;;)
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            if (pid <= 0 || reapLocked (false))
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Sleeps outside the lock, so other calls get their turn. The pauses are 1, 2, 4, 8 and
        // then 10 ms.
        std::this_thread::sleep_for (pause);
        pause = std::min (pause * 2, std::chrono::milliseconds (10));
    }
}

// Gives 0 without a process and stillActive while the child runs, so a 0 alone does not prove that
// a child ended well.
std::uint32_t ChildProcess::exitCode()
{
    std::lock_guard<std::mutex> guard (lock);
    if (pid <= 0)
        return 0;
    if (!reapLocked (false))
        return stillActive;
    if (WIFEXITED (waitStatus))
        return static_cast<std::uint32_t> WEXITSTATUS (waitStatus);
    if (WIFSIGNALED (waitStatus))
        return statusForSignal (WTERMSIG (waitStatus));
    return 1;
}

void ChildProcess::close()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        if (pid > 0 && !reapLocked (false))
        {
            ::kill (pid, SIGKILL);
            // The blocking wait follows a signal the child can't catch, and it keeps a dead entry
            // from staying in the process table.
            reapLocked (true);
        }
        pid = -1;
        reaped = false;
    }
    closeFd (outputFd);
}
} // namespace rev::platform
