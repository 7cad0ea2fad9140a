#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>

namespace rev
{
/** A part's room and the value for its "mix" control (0..100); an empty room is none. */
struct RoomChoice
{
    juce::String room;
    float mix = 0.0f;
};

/** The kinds of room, named by the first component of a candidate's name. */
enum class RoomKind
{
    ambience = 0,
    rooms = 1,
    plates = 2,
    halls = 3,
    springs = 4,
    specialFx = 5
};

/** One row of the candidate table: the decay bin it belongs to, its room, its reference decay. */
struct RoomCandidate
{
    int bin;
    const char* room;
    float referenceDecaySeconds;
};

/** The 112 rooms the room choice picks from, in the order ties are settled. The default room
    pack is made from this same table. */
std::span<const RoomCandidate> roomCandidates() noexcept;

/** The kind named by the room's first component, or none when it names no kind. */
std::optional<RoomKind> roomKindOf (const juce::String& room);

/** The number of the thresholds 0.3, 0.45, 0.65, 0.9, 1.25, 1.7, 2.3, 3.2 and 4.5 s at or below
    the decay: 0..9. */
int decayBinOf (double decaySeconds) noexcept;

/** The room a part gets when no candidate is found; "" for an index outside 0..5. */
const char* fallbackRoomForStem (int part) noexcept;

/** What the engine measured of a part's original room: a processed result holds one per part, and
    the room choice reads it. Without a measured level it is not measured, though its decay may
    still be known. */
struct MeasuredRoomLevels
{
    static constexpr int bandCount = 30;

    bool isMeasured = false;
    float t60Seconds = 0.0f;
    float roomDb = -120.0f;
    std::array<float, bandCount> bandDb{};
};

/** The power of a room in each of the 30 third-octave bands from 25 Hz. */
using RoomSpectrum = std::array<float, MeasuredRoomLevels::bandCount>;

/** The band powers of an impulse response at its rate, each channel scaled to an energy of 0.25
    (a one-channel response counts twice); none with fewer than 16 samples or a rate of 0. */
std::optional<RoomSpectrum> roomSpectrumOf (const juce::AudioBuffer<float>& response, double sampleRate);

/** What the room choice needs of the room library, with the rooms' spectra cached once computed
    (never emptied; a room whose response can't be read is tried again next time).

    Threads: the message thread only (the cache has no lock). */
class RoomChoiceLibrary
{
public:
    virtual ~RoomChoiceLibrary() = default;

    /** Whether the room pack is open; until then default rooms go unchecked. */
    virtual bool isPackOpen() = 0;

    /** The decay of the room when it exists ("file:" ids: the imported file can be read; other ids:
        the catalogue has that exact name); 0 or less when its decay is unknown. */
    virtual std::optional<float> roomRt60 (const juce::String& room) = 0;

    /** The room's impulse response (up to 2 channels) with its rate into sampleRate, or null. */
    virtual std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String& room, double& sampleRate) = 0;

    bool roomExists (const juce::String& room) { return roomRt60 (room).has_value(); }

    /** The room's band powers, computed on first use; null when it has no response. */
    const RoomSpectrum* roomSpectrum (const juce::String& room);

private:
    std::map<juce::String, RoomSpectrum> spectra;
};

/** Picks among the candidate table's rows by decay. Message thread. */
class RoomPicker
{
public:
    explicit RoomPicker (RoomChoiceLibrary& roomLibrary)
        : library (roomLibrary)
    {
    }

    /** The existing room of the bin (and of the kind, unless it is none) whose decay (the
        library's when known, else the row's) lies closest in ratio to the target; the earlier row
        wins a tie; "" when none exists. */
    juce::String pick (int bin, std::optional<RoomKind> kind, double targetDecaySeconds) const;

private:
    RoomChoiceLibrary& library;
};

/** The part's default room and mix; {"", 0} when the pack is open and lacks the room, the default
    unchecked while the pack is not open. */
RoomChoice defaultRoomChoice (int part, RoomChoiceLibrary& library);

/** A room resembling the part's measured one, mixed to match its level; the default choice when
    nothing was measured, the measured room is below -35 dB or the picked room doesn't exist. */
RoomChoice chooseRoomForStem (const MeasuredRoomLevels& measured, int part, RoomChoiceLibrary& library);

/** The part's room for the decay through its preferred kinds, then any kind; "" when there is none
    (or the decay is 0 or less). */
juce::String pickRoomByDecay (int part, double decaySeconds, RoomChoiceLibrary& library);

/** The room's level in dB weighted by the measured room's band levels; 0 when the room has no
    spectrum or nothing was measured. */
float roomLevelForSpectrum (const juce::String& room, const MeasuredRoomLevels& measured, RoomChoiceLibrary& library);

/** The mix (0..100) that makes a candidate at candidateDb sound as loud as the measured room. */
float roomMixFromLevels (float measuredDb, float candidateDb) noexcept;

/** The mix that matches the room to the measured one: roomMixFromLevels of the measured level and
    the room's weighted level. */
float matchedRoomMix (const juce::String& room, const MeasuredRoomLevels& measured, RoomChoiceLibrary& library);
} // namespace rev
