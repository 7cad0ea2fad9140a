#pragma once

#include "jobs/StemSource.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace rev
{
class CorvaneAudioSource;

namespace ara
{
class PlaybackRegion;
}
} // namespace rev

namespace rev::ui
{
/** One clip of a shown track: the region, the audio source of its modification, its start and
    duration in host time and its start in the source's time (all seconds). A plain value; the
    pointers stay valid while the host keeps the region. */
struct TrackClip
{
    ara::PlaybackRegion* region = nullptr;
    CorvaneAudioSource* source = nullptr;
    double start = 0.0;
    double duration = 0.0;
    double offset = 0.0;
};

/** The text that names a layout of clips and what their sources hold: per clip its region's
    address, its source's identity, its times, its source's revision and state. Two layouts
    with the same text show the same preview. Message thread. */
juce::String clipSignature (const std::vector<TrackClip>& clips);

/** What the track preview is combined from: the clips' results and processed pieces placed on
    the track in samples at the track's rate, and the track's length. */
struct TrackPreview
{
    double rate = 44100.0;
    std::int64_t length = 0;
    std::vector<StemSource::Piece> originals;
    std::vector<StemSource::Piece> pieces;
};

/** The preview of the clips (sorted by start) on a track from trackStart to trackEnd at the
    rate: clips whose source has another rate (by more than 0.5 Hz) or no result are left out.
    Message thread (it reads the sources' results and pieces). */
TrackPreview trackPreview (const std::vector<TrackClip>& clips, double trackStart, double trackEnd, double rate);
} // namespace rev::ui
