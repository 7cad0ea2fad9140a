#include "testing/BareDisplay.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

// One JUCE session spans every benchmark of the program: the desktop's display connection does
// not survive a second start within one process, and the timers that the code under measurement
// starts must stop before JUCE's event system does. Windows open on a bare X server too.
int main (int argc, char** argv)
{
    rev::testing::prepareBareDisplay();
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
