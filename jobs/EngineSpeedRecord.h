#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace rev
{
/** The engine's measured speed on this computer: per-window times of both networks, their window
    geometry, fixed costs, the expected share of silent windows and factors learned from real jobs.
    A plain value, copied freely; the speed service guards its own copy with its record lock. */
struct EngineSpeedRecord
{
    juce::String stamp;
    juce::String device;
    juce::String adapter;
    std::int32_t sepChunk = 588800;
    std::int32_t derChunk = 261120;
    std::int32_t sepHop = 441728;
    std::int32_t derHop = 195968;
    double sepLoad = 0.0;
    double sepWarmup = 0.0;
    double sepPerWindow = 0.0;
    double derLoad = 0.0;
    double derWarmup = 0.0;
    double derPerWindow = 0.0;
    double resamplePerMinute = 0.0;
    double writePerPartMinute = 0.0;
    double measurePerPart = 0.0;
    double launch = 0.4;
    double silentMix = 0.12;
    double silentSingle = 0.08;
    double sepSustain = 0.0;
    double derSustain = 0.0;
    /** Derived at load and set by each measurement; never stored. */
    bool valid = false;
    bool provisional = false;
};

/** One past analysis job, for the correction of later estimates. */
struct EngineSpeedRun
{
    double audio = 0.0;
    double rate = 44100.0;
    std::int32_t parts = 1;
    bool single = false;
    double actual = 0.0;
};

/** The record and the runs as the settings value "engineSpeed" holds them. */
struct StoredEngineSpeed
{
    EngineSpeedRecord record;
    std::vector<EngineSpeedRun> runs;
};

/** Reads the stored text. Anything that is not a JSON object gives the default record and no runs;
    missing or unusable members take their defaults; runs without a positive length and duration
    are dropped. Pure. */
StoredEngineSpeed parseEngineSpeed (const juce::String& text);

/** The one-line JSON text of a record and its runs, members in their fixed order. Pure. */
juce::String engineSpeedText (const EngineSpeedRecord& record, const std::vector<EngineSpeedRun>& runs);

/** 0, 1 or 2 for runs under 30 s, under 120 s and longer, plus 3 for a mix run. */
int engineRunClass (const EngineSpeedRun& run);

/** Keeps the newest 6 runs of each class, the order of the rest unchanged. */
void pruneEngineRuns (std::vector<EngineSpeedRun>& runs);
} // namespace rev
