#pragma once

#include <exception>

namespace rvb
{
/** Reads the command line and runs what it asks for: the help line, the probe, the benchmark or
    the analysis run. Returns the exit code; throws the run's failure. */
int runEngine (int argc, const char* const* argv, double startSeconds);

/** Reports a failure that reached main: the standard-error line "corvane_engine: ..." first,
    then the error event (naming the device for a device failure). Returns exit code 1. */
int reportFailure (std::exception_ptr failure);

/** Standard output carries the event lines: bytes as written, nothing translated. */
void prepareStandardOutput();
} // namespace rvb
