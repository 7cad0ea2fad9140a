#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Masks.h"

#include "CorvaneLookData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <array>

namespace
{
// One JUCE session for the whole run, ended after the fonts at exit.
void juceSession()
{
    static const juce::ScopedJuceInitialiser_GUI session;
}

// The process's first use of the fonts: all six cuts parsed from the embedded data. Registered
// first and run once, so it is the first use in this executable.
void fontsFirstUse (benchmark::State& state)
{
    juceSession();
    for (auto _ : state)
        benchmark::DoNotOptimize (&rev::ui::Fonts::get());
}

// One cut parsed from its embedded data, as the first use does six times.
void typefaceFromEmbeddedData (benchmark::State& state)
{
    juceSession();
    const std::array<std::pair<const char*, int>, 2> cuts{ {
        { CorvaneLookData::ArchivoRegular_ttf, CorvaneLookData::ArchivoRegular_ttfSize },
        { CorvaneLookData::ArchivoExpandedBold_ttf, CorvaneLookData::ArchivoExpandedBold_ttfSize },
    } };
    const auto& cut = cuts[static_cast<size_t> (state.range (0))];
    for (auto _ : state)
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor (cut.first, static_cast<size_t> (cut.second));
        benchmark::DoNotOptimize (typeface.get());
    }
    state.SetBytesProcessed (state.iterations() * cut.second);
}

// Decoding both masks, as an editor that opens while no other is open does.
void masksDecode (benchmark::State& state)
{
    juceSession();
    for (auto _ : state)
        benchmark::DoNotOptimize (rev::ui::Masks::get().get());
}

// The shared set while an editor holds it: the spin lock and a shared reference.
void masksShared (benchmark::State& state)
{
    juceSession();
    const auto held = rev::ui::Masks::get();
    for (auto _ : state)
        benchmark::DoNotOptimize (rev::ui::Masks::get().get());
}

// A named font, as a paint makes it.
void namedFont (benchmark::State& state)
{
    juceSession();
    rev::ui::Fonts::get();
    for (auto _ : state)
    {
        auto font = rev::ui::labelFont();
        benchmark::DoNotOptimize (&font);
    }
}
} // namespace

BENCHMARK (fontsFirstUse)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (typefaceFromEmbeddedData)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (masksDecode)->Unit (benchmark::kMillisecond);
BENCHMARK (masksShared);
BENCHMARK (namedFont);
