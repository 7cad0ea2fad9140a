/*
 * Chooses a room and a mix for a part from what was measured of its original room.
 * chooseRoomForStem takes the part's default when the measurement is absent or too quiet;
 * otherwise the decay selects a bin, RoomPicker searches the table through the part's preferred
 * kinds and then through any kind, and a fixed fallback per part stands in when nothing fits. The
 * mix comes from comparing the measured level with the chosen room's own level, which is weighted
 * from band powers that RoomChoiceLibrary computes by FFT and caches.
 */
#include "core/roomchoice/RoomChoice.h"

#include "core/words/PartControls.h"

#include <pocketfft_hdronly.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace rev
{
namespace
{
// The bin is part of each row: "Rooms/Empty Chamber" and "Rooms/Plant Room" (2.3 s) stay in bin 6
// although the thresholds would put 2.3 s into bin 7.
// clang-format off
constexpr RoomCandidate candidateTable[] = {
    { 0, "Ambience/Spring", 0.24f }, { 0, "Ambience/Wood", 0.25f }, { 0, "Rooms/Tight Space", 0.27f },
    { 0, "Ambience/Tape", 0.29f },

    { 1, "Ambience/Stage", 0.32f }, { 1, "Ambience/Shimmering Ambience", 0.35f }, { 1, "Ambience/Open Ambience", 0.39f },
    { 1, "Rooms/Foyer", 0.42f }, { 1, "Ambience/Vocal Ambience", 0.43f },

    { 2, "Ambience/Impact", 0.48f }, { 2, "Ambience/Glassy Small Ambience", 0.52f }, { 2, "Ambience/Tank", 0.52f },
    { 2, "Ambience/Wide Ambience", 0.53f }, { 2, "Rooms/Vocal Room", 0.62f }, { 2, "Rooms/Drum Booth", 0.63f },
    { 2, "Ambience/Bright Small Ambience", 0.63f },

    { 3, "Ambience/Glassy Wide Ambience", 0.7f }, { 3, "Rooms/Soft Room", 0.76f }, { 3, "Rooms/Box Room", 0.81f },
    { 3, "Rooms/Library", 0.81f }, { 3, "Rooms/Very Small Room", 0.84f }, { 3, "Ambience/Glassy Studio Ambience", 0.87f },

    { 4, "Rooms/Medium Space", 0.94f }, { 4, "Rooms/Mono Drums", 0.97f }, { 4, "Plates/Drum Plate", 1.04f },
    { 4, "Plates/Brushed Steel", 1.07f }, { 4, "Halls/Music Hall", 1.1f }, { 4, "Plates/Crisp Plate", 1.14f },
    { 4, "Rooms/Chamber Recital", 1.14f }, { 4, "Plates/Bright Vocal Plate", 1.18f }, { 4, "Halls/Church", 1.2f },
    { 4, "Halls/Studio Hall", 1.21f }, { 4, "Rooms/Large Chamber", 1.22f }, { 4, "Rooms/Cafe", 1.24f },

    { 5, "Plates/Vocal Plate", 1.27f }, { 5, "Halls/Concert Hall", 1.35f }, { 5, "Plates/Strings Plate", 1.36f },
    { 5, "Rooms/Wood House", 1.36f }, { 5, "Plates/Glassy Studio Plate", 1.37f }, { 5, "Plates/Brass Section", 1.48f },
    { 5, "Plates/Glassy Vocal Plate", 1.5f }, { 5, "Halls/Banquet Hall", 1.51f }, { 5, "Halls/Ballroom", 1.54f },
    { 5, "Halls/Vocal Hall", 1.56f }, { 5, "Plates/Classic Plate", 1.57f }, { 5, "Halls/Passage Down", 1.58f },
    { 5, "Plates/Bright Classic Plate", 1.6f }, { 5, "Plates/Pop Plate", 1.6f }, { 5, "Plates/Slapping", 1.6f },
    { 5, "Plates/Mix Plate", 1.64f }, { 5, "Halls/Small Church", 1.68f }, { 5, "Halls/Medium Hall", 1.69f },
    { 5, "Rooms/Ensemble Room", 1.69f },

    { 6, "Plates/Glassy Medium Plate", 1.71f }, { 6, "Rooms/Alive Chamber", 1.76f }, { 6, "Halls/Town Hall", 1.77f },
    { 6, "Halls/Quartet", 1.81f }, { 6, "Halls/Vox Hall", 1.81f }, { 6, "Rooms/Barn", 1.82f },
    { 6, "Rooms/Fat Chamber", 1.82f }, { 6, "Plates/Bright Long Plate", 1.89f }, { 6, "Halls/Concourse", 1.91f },
    { 6, "Plates/Bright Rich Plate", 1.92f }, { 6, "Plates/Silky Plate", 1.92f }, { 6, "Rooms/Drum Chamber", 2.03f },
    { 6, "Rooms/Piano Room", 2.07f }, { 6, "Halls/Wideness", 2.09f }, { 6, "Halls/Glass Atrium", 2.21f },
    { 6, "Plates/Big Plate", 2.24f }, { 6, "Halls/Canyon Drums", 2.24f }, { 6, "Rooms/Soundstage", 2.25f },
    { 6, "Rooms/Empty Chamber", 2.3f }, { 6, "Rooms/Plant Room", 2.3f },

    { 7, "Halls/Horns", 2.32f }, { 7, "Halls/Ivory Hall", 2.32f }, { 7, "Halls/Reverie", 2.47f },
    { 7, "Plates/Multiplate", 2.52f }, { 7, "Plates/Satin Snare", 2.54f }, { 7, "Plates/Wide Plate", 2.64f },
    { 7, "Plates/Rich Plate", 2.67f }, { 7, "Plates/Bright Brass", 2.71f }, { 7, "Plates/Orchestral Plate", 2.81f },
    { 7, "Halls/Great Hall", 2.83f }, { 7, "Plates/Clean Long Plate", 2.87f }, { 7, "Rooms/Folk Room", 2.87f },
    { 7, "Plates/Wave Plate", 3.03f }, { 7, "Plates/Slow Plate", 3.13f }, { 7, "Halls/Amphitheater", 3.13f },

    { 8, "Plates/Glassy Huge Plate", 3.33f }, { 8, "Halls/Abbey", 3.38f }, { 8, "Halls/Grand Cathedral", 3.42f },
    { 8, "Halls/Country Voice", 3.84f }, { 8, "Halls/Bright Hall", 3.88f }, { 8, "Plates/Bright Big Plate", 3.98f },
    { 8, "Halls/Temple", 4.0f }, { 8, "Plates/Polished Brass", 4.11f }, { 8, "Halls/Gym", 4.15f },
    { 8, "Halls/Long Church", 4.25f }, { 8, "Halls/Cloister", 4.27f }, { 8, "Plates/Epic Plate", 4.37f },

    { 9, "Special FX/Big Swell", 4.55f }, { 9, "Springs/Fat Spring", 4.6f }, { 9, "Halls/Mausoleum", 4.7f },
    { 9, "Plates/Freeze", 4.87f }, { 9, "Halls/Reverb Ramp", 4.97f }, { 9, "Halls/Darkness", 5.12f },
    { 9, "Plates/Antique Plate", 5.15f }, { 9, "Halls/Ice Castle", 5.35f }, { 9, "Springs/Wet Spring", 5.6f },
    { 9, "Halls/Vast Hall", 5.75f }, { 9, "Halls/Breathing Canyon", 6.44f }, { 9, "Plates/Clean Endless Plate", 6.69f },
};
// clang-format on
static_assert (std::size (candidateTable) == 112);

// The order must match the values of RoomKind, because roomKindOf casts the index found here to
// the enum.
constexpr std::array<const char*, 6> kindNames{ "Ambience", "Rooms", "Plates", "Halls", "Springs", "Special FX" };

// Must stay ascending: decayBinOf counts the thresholds reached and uses that count as the bin
// number.
constexpr std::array<double, 9> binThresholdsSeconds{ 0.3, 0.45, 0.65, 0.9, 1.25, 1.7, 2.3, 3.2, 4.5 };

// Indexed by part. Some of these rooms, such as "Rooms/Live Room", have no row in the candidate
// table, so no search has checked them and chooseRoomForStem asks the library before using one.
constexpr std::array<const char*, 6> fallbackRooms{ "Plates/Glassy Vocal Plate", "Ambience/Glassy Drum Ambience",
                                                    "Rooms/Live Room", "Rooms/Amp Room",
                                                    "Halls/Medium Hall", "Plates/Mix Plate" };

constexpr float quietestMeasuredRoomDb = -35.0f;

using K = RoomKind;
// Order matters in these lists: the first kind with an existing room in the bin wins, even if a
// later kind has a room closer in decay. The spans in kindsByPart point into these arrays, so they
// need static storage.
constexpr K vocalKinds[]{ K::plates, K::halls };
constexpr K drumKinds[]{ K::rooms, K::plates };
constexpr K bassKinds[]{ K::rooms, K::ambience };
constexpr K guitarKinds[]{ K::springs, K::rooms, K::plates };
constexpr K pianoKinds[]{ K::halls, K::rooms };
constexpr K otherKinds[]{ K::halls, K::plates };
constexpr std::array<std::span<const RoomKind>, 6> kindsByPart{ vocalKinds, drumKinds, bassKinds,
                                                                guitarKinds, pianoKinds, otherKinds };

/** The kinds tried first for the part, in order; none for an index outside 0..5. */
std::span<const RoomKind> preferredKinds (int part) noexcept
{
    return part >= 0 && part < 6 ? kindsByPart[static_cast<size_t> (part)] : std::span<const RoomKind>{};
}

/** 0.5 |X[k]|^2 of the channel scaled to an energy of 0.25, added to power (N/2 + 1 bins). */
void addChannelPower (const float* samples, int length, size_t fftSize, std::vector<double>& power)
{
    // A response longer than the transform is cut here, and the energy below covers just the
    // samples kept.
    const auto used = std::min (static_cast<size_t> (length), fftSize);
    double energy = 0.0;
    for (size_t i = 0; i < used; ++i)
        energy += static_cast<double> (samples[i]) * samples[i];
    // An energy of 4 gives a scale of 0.25, and 4 * 0.25^2 is the wanted 0.25. A silent channel
    // gets a scale of 0 instead of a division by zero, and so adds no power.
    const double scale = energy > 0.0 ? std::sqrt (0.25 / energy) : 0.0;

    std::vector<double> padded (fftSize, 0.0);
    for (size_t i = 0; i < used; ++i)
        padded[i] = samples[i] * scale;
    std::vector<std::complex<double>> bins (fftSize / 2 + 1);
    // The strides are in bytes, and the real transform fills just the N/2 + 1 bins from 0 Hz to
    // half the rate. The factor 1.0 leaves it unnormalised, so a single impulse of energy 0.25 has
    // |X|^2 = 0.25 in each bin.
    pocketfft::r2c<double> ({ fftSize }, { sizeof (double) }, { sizeof (std::complex<double>) }, 0, pocketfft::FORWARD,
                            padded.data(), bins.data(), 1.0);
    // The factor 0.5 averages the two calls roomSpectrumOf makes: for single impulses each adds
    // 0.125, which gives 0.25 per bin.
    for (size_t k = 0; k < bins.size(); ++k)
        power[k] += 0.5 * std::norm (bins[k]);
}

// Averages the bin powers within each third-octave band. It is a mean and not a sum, so the wide
// upper bands don't gain level merely by holding more bins.
RoomSpectrum bandsOf (const std::vector<double>& power, size_t fftSize, double sampleRate)
{
    RoomSpectrum bands{};
    for (size_t band = 0; band < bands.size(); ++band)
    {
        // Three bands make an octave: band 0 is centred on 25 Hz, band 3 on 50 Hz and band 29 on
        // about 20.3 kHz. The edges lie a sixth of an octave to either side, so one band's upper
        // edge is the next one's lower edge.
        const double centre = 25.0 * std::pow (2.0, static_cast<double> (band) / 3.0);
        const double low = centre * std::pow (2.0, -1.0 / 6.0);
        const double high = centre * std::pow (2.0, 1.0 / 6.0);
        double sum = 0.0;
        int count = 0;
        for (size_t bin = 1; bin <= fftSize / 2; ++bin)
        {
            const double hz = static_cast<double> (bin) * sampleRate / static_cast<double> (fftSize);
            // The half-open range keeps a bin on a shared edge from counting in both bands.
            if (hz >= low && hz < high)
            {
                sum += power[bin];
                ++count;
            }
        }
        // A band can be empty when bins are far apart or it lies above half the rate: 256 points
        // at 48 kHz put the bins 187.5 Hz apart, so the 25 Hz band has none. It then gets 0.25,
        // the value a flat spectrum has after the scaling.
        bands[band] = count > 0 ? static_cast<float> (sum / count) : 0.25f;
    }
    return bands;
}
} // namespace

std::span<const RoomCandidate> roomCandidates() noexcept
{
    return candidateTable;
}

std::optional<RoomKind> roomKindOf (const juce::String& room)
{
    // Without a slash the whole string is kept, so plain "Rooms" also names a kind. The comparison
    // is case-sensitive.
    const auto first = room.upToFirstOccurrenceOf ("/", false, false);
    for (size_t kind = 0; kind < kindNames.size(); ++kind)
        if (first == kindNames[kind])
            return static_cast<RoomKind> (kind);
    return std::nullopt;
}

int decayBinOf (double decaySeconds) noexcept
{
    // A decay of 1.3 s reaches five thresholds, 0.3 to 1.25, and lands in bin 5; exactly 2.3 s
    // lands in bin 7. A NaN reaches none and would give bin 0, so pickRoomByDecay turns it away
    // beforehand.
    return static_cast<int> (std::count_if (binThresholdsSeconds.begin(), binThresholdsSeconds.end(),
                                            [decaySeconds] (double threshold)
                                            { return threshold <= decaySeconds; }));
}

const char* fallbackRoomForStem (int part) noexcept
{
    return part >= 0 && part < 6 ? fallbackRooms[static_cast<size_t> (part)] : "";
}

std::optional<RoomSpectrum> roomSpectrumOf (const juce::AudioBuffer<float>& response, double sampleRate)
{
    const int length = response.getNumSamples();
    if (response.getNumChannels() < 1 || length < 16 || !(sampleRate > 0.0))
        return std::nullopt;
    // Rounds the length up to a power of two between 256 and 4194304: 48000 samples give order 16,
    // or 65536 points, and 16 samples still get 256.
    const int order = std::clamp (static_cast<int> (std::ceil (std::log2 (static_cast<double> (length)))), 8, 22);
    const size_t fftSize = size_t{ 1 } << order;

    std::vector<double> power (fftSize / 2 + 1, 0.0);
    const int second = response.getNumChannels() > 1 ? 1 : 0;
    addChannelPower (response.getReadPointer (0), length, fftSize, power);
    addChannelPower (response.getReadPointer (second), length, fftSize, power);
    return bandsOf (power, fftSize, sampleRate);
}

const RoomSpectrum* RoomChoiceLibrary::roomSpectrum (const juce::String& room)
{
    if (const auto known = spectra.find (room); known != spectra.end())
        return &known->second;
    double rate = 0.0;
    const auto response = roomIr (room, rate);
    if (response == nullptr)
        return nullptr;
    const auto spectrum = roomSpectrumOf (*response, rate);
    if (!spectrum)
        return nullptr;
    // Inserting into a std::map doesn't move its other entries, so pointers handed out earlier
    // stay valid as the cache grows.
    return &spectra.emplace (room, *spectrum).first->second;
}

// The target must be above 0, since it is a divisor; pickRoomByDecay ensures that. The bin comes
// from the table row even when the library reports a different decay, which then affects just the
// ranking within the bin.
juce::String RoomPicker::pick (int bin, std::optional<RoomKind> kind, double targetDecaySeconds) const
{
    const char* best = nullptr;
    double bestError = 1e9;
    for (const auto& row : candidateTable)
    {
        if (row.bin != bin || (kind && roomKindOf (row.room) != kind))
            continue;
        const auto rt60 = library.roomRt60 (row.room);
        if (!rt60)
            continue;
        const double decay = *rt60 > 0.0f ? *rt60 : row.referenceDecaySeconds;
        // The log makes the distance a ratio: for a target of 2 s, rooms of 1 s and 4 s are
        // equally far, at 0.693. The floor of 0.05 s limits how far off a tiny decay from the
        // library can count.
        const double error = std::abs (std::log (std::max (decay, 0.05) / targetDecaySeconds));
        if (error < bestError)
        {
            best = row.room;
            bestError = error;
        }
    }
    return best != nullptr ? juce::String (best) : juce::String();
}

RoomChoice defaultRoomChoice (int part, RoomChoiceLibrary& library)
{
    const auto defaults = defaultRoomForPart (part);
    const juce::String room (defaults.room);
    // An empty default skips the lookup and is returned with its own mix.
    if (room.isNotEmpty() && library.isPackOpen() && !library.roomExists (room))
        return {};
    return { room, defaults.mix };
}

juce::String pickRoomByDecay (int part, double decaySeconds, RoomChoiceLibrary& library)
{
    // Written as "not above 0" so that a NaN decay finds no room either.
    if (!(decaySeconds > 0.0))
        return {};
    const int bin = decayBinOf (decaySeconds);
    const RoomPicker picker (library);
    // At 0.35 s the bin is 1, which holds no plates or halls, so part 0 finds nothing in this loop
    // and takes the closest room of any kind below.
    for (const auto kind : preferredKinds (part))
        if (auto room = picker.pick (bin, kind, decaySeconds); room.isNotEmpty())
            return room;
    return picker.pick (bin, std::nullopt, decaySeconds);
}

RoomChoice chooseRoomForStem (const MeasuredRoomLevels& measured, int part, RoomChoiceLibrary& library)
{
    // The negated comparison also sends a NaN level to the default, while exactly -35 dB still
    // counts as measured.
    if (!measured.isMeasured || !(measured.roomDb >= quietestMeasuredRoomDb))
        return defaultRoomChoice (part, library);
    auto room = pickRoomByDecay (part, measured.t60Seconds, library);
    if (room.isEmpty())
        room = fallbackRoomForStem (part);
    // A room from the search has already been found in the library; this check matters for the
    // fallback, which has not.
    if (!library.roomExists (room))
        return defaultRoomChoice (part, library);
    return { room, matchedRoomMix (room, measured, library) };
}

float roomLevelForSpectrum (const juce::String& room, const MeasuredRoomLevels& measured, RoomChoiceLibrary& library)
{
    if (!measured.isMeasured)
        return 0.0f;
    const auto* spectrum = library.roomSpectrum (room);
    if (spectrum == nullptr)
        return 0.0f;
    double weightSum = 0.0;
    double weighted = 0.0;
    for (size_t band = 0; band < spectrum->size(); ++band)
    {
        // Band levels become power weights: 0 dB weighs 1 and -10 dB weighs 0.1, so the loudest
        // measured bands dominate the mean. With a flat spectrum of 0.25 the weights cancel out
        // and the result is about -6 dB.
        const double weight = std::pow (10.0, measured.bandDb[band] / 10.0);
        weightSum += weight;
        weighted += weight * (*spectrum)[band];
    }
    if (!(weightSum > 0.0))
        return 0.0f;
    // The floor of 1e-12 limits the result to -120 dB and keeps a silent room from giving the log
    // of 0.
    return static_cast<float> (10.0 * std::log10 (std::max (1e-12, weighted / weightSum)));
}

float roomMixFromLevels (float measuredDb, float candidateDb) noexcept
{
    const double difference = static_cast<double> (measuredDb) - candidateDb;
    // Equal levels give 50. A measured room 20 dB below the candidate gives 5 and one 20 dB above
    // gives 95: the halves mirror each other and meet at 50, so the mix doesn't jump where the
    // sign changes.
    const double share = difference <= 0.0 ? 0.5 * std::pow (10.0, difference / 20.0)
                                           : 1.0 - 0.5 * std::pow (10.0, -difference / 20.0);
    return static_cast<float> (std::clamp (100.0 * share, 0.0, 100.0));
}

float matchedRoomMix (const juce::String& room, const MeasuredRoomLevels& measured, RoomChoiceLibrary& library)
{
    // A room without a spectrum counts as 0 dB here, so a measured level of -20 dB would then give
    // a mix of 5.
    return roomMixFromLevels (measured.roomDb, roomLevelForSpectrum (room, measured, library));
}
} // namespace rev
