// corvane_engine: separates a recording into parts and removes each part's reverb.
//
//   corvane_engine --input <file.wav> --out <folder> [options]     analysis run
//   corvane_engine --benchmark [--quick] [--device <word>]         benchmark run
//   corvane_engine --benchmark --probe [--device <word>]           probe run
//   corvane_engine --help | -h                                     this pointer
//
// Options of the analysis run:
//   --mode mix|single          a full mix (default) or a recording of one part
//   --stem <part>              single mode: which part (default other)
//   --stems <part,part,...>    mix mode: the parts to produce (default all six)
//   --strength low|medium|high|xhigh   de-reverb strength (default high; full, x-high accepted)
//   --device <word>            auto, gpu, mps, metal, igpu, vulkan, cpu or cuda...
//   --prior key=value,...      prior speed figures for the time estimate
//   --no-complement            keep the separation's own "other" part
//   --overlap <n>, --separator-overlap <n>, --dereverb-overlap <n>   fixed window overlaps
//                              (1 to the model's window length; 0 or less: joined windows)
// Parts: vocals, drums, bass, guitar, piano, other.
//
// Models: separate.cvm and dereverb.cvm in "Ostrand Works/Corvane/Models" of the first entry of
// $XDG_DATA_DIRS (else /usr/local/share). No trained weights ship; corvane_make_models writes
// pass-through models.
//
// Events go to standard output as one JSON object a line; diagnostics go to standard error,
// each line beginning "corvane_engine: ". Exit code 0 on success, 1 on any failure.
#include "native/src/cli/EngineMain.h"
#include "native/src/events/Clock.h"

#include <csignal>
#include <exception>

int main (int argc, char** argv)
{
    const double startSeconds = rvb::monotonicSeconds();
    rvb::prepareStandardOutput();
    // Beyond a file-size limit a write then fails (EFBIG) and takes the error path: the event,
    // and no temporary file left, in place of a kill.
    std::signal (SIGXFSZ, SIG_IGN);
    try
    {
        return rvb::runEngine (argc, argv, startSeconds);
    }
    catch (...)
    {
        return rvb::reportFailure (std::current_exception());
    }
}
