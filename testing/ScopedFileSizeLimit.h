#pragma once

#include <csignal>
#include <sys/resource.h>

namespace rev::testing
{
/** Limits the size of files this process writes while it lives, so that a write beyond the limit
    fails with EFBIG as on a full disk (root included, and without any special file system).
    SIGXFSZ is ignored meanwhile so the failure is a return value. Header-only: the engine's tests
    use it too. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t limitBytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit small = previous;
        small.rlim_cur = limitBytes;
        ::setrlimit (RLIMIT_FSIZE, &small);
    }

    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous{};
    void (*previousHandler) (int) = SIG_DFL;
};
} // namespace rev::testing
