// A small program for the tests: starts the crash recorder on the database folder given as its
// first argument and then crashes by the signal named by its second ("segv" or "abort").

#include "platform/crash/CrashRecorder.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    rev::platform::crash::RecorderOptions options;
    options.databasePath = argv[1];
    options.executablePath = argc > 3 ? argv[3] : argv[0];
    options.processId = ::getpid();
    if (!rev::platform::crash::startRecorder (options))
        return 3;
    if (std::strcmp (argv[2], "abort") == 0)
        std::abort();
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
