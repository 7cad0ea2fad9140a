/*
 * Drives writeAll through short and interrupted writes, failing descriptors and an empty request.
 * The first test sends 8 MiB through a pipe to a reader thread while a timer signal keeps
 * interrupting, and compares what arrives with what was sent. The others look only at the status
 * that comes back.
 */
#include "platform/files/WriteAll.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace rev::platform
{
namespace
{
// Has to be a real handler: an ignored signal would interrupt nothing, and the default action of
// SIGALRM ends the process.
extern "C" void ignoreAlarm (int) {}

/** Interrupts this thread's blocking calls every millisecond while it lives (no SA_RESTART, so
    a blocked write returns early with EINTR or a part written). */
class ScopedAlarmInterrupts
{
public:
    ScopedAlarmInterrupts()
    {
        struct sigaction action = {};
        action.sa_handler = ignoreAlarm;
        ::sigaction (SIGALRM, &action, &previous);
        // First delay and interval are both 1000 microseconds. The signal goes to the whole
        // process, so the reader thread can be hit too and retries on EINTR.
        const itimerval every{ { 0, 1000 }, { 0, 1000 } };
        ::setitimer (ITIMER_REAL, &every, nullptr);
    }

    ~ScopedAlarmInterrupts()
    {
        // The timer stops before the old handling returns; a late alarm could otherwise meet the
        // default action and end the process.
        const itimerval off{};
        ::setitimer (ITIMER_REAL, &off, nullptr);
        ::sigaction (SIGALRM, &previous, nullptr);
    }

private:
    struct sigaction previous = {};
};

// Adds one for every 4096 bytes, so neighbouring blocks differ: byte 0 is 0 and byte 4096 is 1.
// With i * 7 alone all blocks would be alike, and a lost or swapped one could go unnoticed.
std::string patternOf (size_t bytes)
{
    std::string data (bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char> ((i * 7 + i / 4096) & 0xFF);
    return data;
}

TEST (WriteAll, WritesEverythingThroughPartialAndInterruptedWrites)
{
    // A pipe takes 64 KiB at a time: a slow reader makes every write partial or interrupted.
    int ends[2] = {};
    ASSERT_EQ (::pipe (ends), 0);
    // 8 MiB is 128 times the 64 KiB the pipe holds.
    const auto data = patternOf (8 << 20);
    std::string received;
    std::thread reader ([&]
                        {
                            char buffer[65536];
                            for (;;)
                            {
                                const auto got = ::read (ends[0], buffer, sizeof (buffer));
                                if (got < 0 && errno == EINTR)
                                    continue;
                                // 0 means that the write end is closed and the pipe is empty.
                                if (got <= 0)
                                    break;
                                received.append (buffer, static_cast<size_t> (got));
                                if (received.size() % 5 == 0)
                                    std::this_thread::yield();
                            } });

    FileStatus status;
    {
        const ScopedAlarmInterrupts interrupts;
        status = writeAll (ends[1], data.data(), data.size());
    }
    ::close (ends[1]);
    // Joined only after the write end is closed, since the reader runs until it sees the end of
    // the pipe.
    reader.join();
    ::close (ends[0]);

    EXPECT_TRUE (status.isOk()) << status.systemMessage();
    EXPECT_EQ (received.size(), data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both 8 MiB strings.
    EXPECT_TRUE (received == data);
}

TEST (WriteAll, AFailedWriteReportsItsError)
{
    struct Case
    {
        const char* what;
        int descriptor;
        int errorNumber;
    };
    // Opens normally, but each write to it fails with ENOSPC.
    const int full = ::open ("/dev/full", O_WRONLY | O_CLOEXEC);
    const int readOnly = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
    int ends[2] = {};
    ASSERT_EQ (::pipe (ends), 0);
    ::close (ends[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process before
    // EPIPE could be returned.
    const auto previousHandler = std::signal (SIGPIPE, SIG_IGN);

    const Case cases[] = {
        { "a full device", full, ENOSPC },
        { "a descriptor open for reading", readOnly, EBADF },
        { "a pipe without a reader", ends[1], EPIPE },
        { "no descriptor", -1, EBADF },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto status = writeAll (c.descriptor, "bytes", 5);
        EXPECT_EQ (status.failedStep, FileStep::write);
        EXPECT_EQ (status.errorNumber, c.errorNumber);
    }

    std::signal (SIGPIPE, previousHandler);
    ::close (ends[1]);
    ::close (readOnly);
    ::close (full);
}

TEST (WriteAll, NothingToWriteSucceedsWithoutTouchingTheDescriptor)
{
    // A write to -1 fails with EBADF, as the test above shows, so success means that no write was
    // tried.
    EXPECT_TRUE (writeAll (-1, nullptr, 0).isOk());
}
} // namespace
} // namespace rev::platform
