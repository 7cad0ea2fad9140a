/*
 * Chooses what the program does from its command line and turns an escaped failure into messages
 * and exit code 1. runEngine parses first, then tries help, benchmark or probe, and finally the
 * analysis; failures leave it as exceptions, which reportFailure takes as an exception_ptr.
 */
#include "native/src/cli/EngineMain.h"

#include "native/src/bench/BenchmarkRun.h"
#include "native/src/cli/AnalysisRun.h"
#include "native/src/cli/Args.h"
#include "native/src/device/DeviceFailure.h"
#include "native/src/events/EventStream.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace rvb
{
namespace
{
void writeStandardError (const std::string& text)
{
    // The line is assembled first so that it goes out in one write.
    const std::string line = "corvane_engine: " + text + "\n";
    std::fwrite (line.data(), 1, line.size(), stderr);
    std::fflush (stderr);
}
} // namespace

void prepareStandardOutput()
{
    // POSIX streams never translate line ends; only the buffering matters, and every event
    // line is flushed as it is written.
}

int runEngine (int argc, const char* const* argv, double startSeconds)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back (argv[i]);

    const auto commandLine = parseCommandLine (arguments);
    if (commandLine.help)
    {
        std::fputs ("see the header of native/src/main\n", stdout);
        std::fflush (stdout);
        return 0;
    }

    const auto& args = commandLine.args;
    // Comes before checkAnalysisArgs because these runs may lack --input and --out. The probe is
    // reached only together with --benchmark.
    if (args.benchmark)
        return args.probe ? runProbe (args) : runBenchmark (args, args.quick);

    checkAnalysisArgs (args);

    // A folder that can't be made shows up as the first write into it failing.
    std::error_code ignored;
    std::filesystem::create_directories (std::filesystem::path (args.out), ignored);

    return runAnalysis (args, startSeconds);
}

// The failure must not be null, since rethrow_exception needs an exception to throw. Handlers are
// tried in order, so the device failure stands before the general one.
int reportFailure (std::exception_ptr failure)
{
    try
    {
        std::rethrow_exception (failure);
    }
    catch (const DeviceFailure& e)
    {
        const auto device = copyCurrentDevice();
        writeStandardError ((device.name.empty() ? std::string ("the compute device") : device.name) + " failed: " + e.what());
        emitDeviceError (e.what(), device.name, device.adapter);
    }
    catch (const std::exception& e)
    {
        writeStandardError (e.what());
        emitError (e.what());
    }
    catch (...)
    {
        writeStandardError ("unknown failure");
        emitError ("unknown failure");
    }
    return 1;
}
} // namespace rvb
