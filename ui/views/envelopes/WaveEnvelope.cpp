/*
 * Turns a source's stored level series into power per drawn column, split into dry, original room,
 * kept room and new room, and then into drawing levels. buildWaveEnvelope works out each selected
 * part's gains, lets addPart accumulate that part into the shared columns, and takes the peak
 * last, once the sums are complete. The new room is spread from a part's dry power by the profile
 * of the model's room. The level functions divide by that peak, so they need a finished envelope.
 */
#include "ui/views/envelopes/WaveEnvelope.h"

#include "core/scene/Scene.h"
#include "jobs/StemSource.h"
#include "rooms/ShapedIr.h"
#include "ui/shell/model/Model.h"
#include "ui/views/envelopes/detail/NewRoomSpread.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rev::ui
{
namespace
{
float clamp01 (float v) noexcept
{
    return std::clamp (v, 0.0f, 1.0f);
}

bool isOn (float v) noexcept
{
    return v > 0.5f;
}

/** The gains one part plays at: its level, and the shares of dry, kept room and new room. */
struct PartGains
{
    double part = 0.0, dry = 0.0, kept = 0.0, wet = 0.0;
};

// In the whole mix, mute wins over solo, and a part without solo is silent once any part has it. A
// part viewed alone ignores both.
PartGains partGains (const Scene& scene, int part, bool wholeMix, bool anySoloed)
{
    PartGains gains;
    const float level = scene.param (part, rev::StemRow::level);
    const bool silenced = wholeMix && (isOn (scene.param (part, rev::StemRow::mute)) || (anySoloed && !isOn (scene.param (part, rev::StemRow::solo))));
    // Level is in decibels, 20 to a factor of ten: -20 gives 0.1. At -59.9 or below the gain is
    // exactly 0, and so are the three shares.
    gains.part = (!silenced && level > -59.9f) ? std::pow (10.0, static_cast<double> (level) * 0.05) : 0.0;
    const float mix = scene.param (part, rev::StemRow::mix);
    // Dry and wet are both full at mix 50, and only one falls on either side: mix 75 gives dry 0.5
    // and wet 1, mix 25 gives dry 1 and wet 0.5.
    gains.dry = gains.part * static_cast<double> (std::min (2.0f * (1.0f - mix / 100.0f), 1.0f));
    gains.kept = gains.part * static_cast<double> (scene.param (part, rev::StemRow::origroom)) / 100.0;
    gains.wet = gains.part * static_cast<double> (std::min (2.0f * mix / 100.0f, 1.0f));
    return gains;
}

/** The room's power summed into columns of `secondsPerColumn`, at least one column. A sample's
    column is its time divided by the column's length; the division is made only near each
    column's edge (it never falls as the sample grows), and each column's samples are summed in
    order, so the sums are those of a division per sample. */
std::vector<double> roomProfile (const ShapedIr& room, double secondsPerColumn)
{
    const int length = room.ir.getNumSamples();
    // Rounded up, so the last column may be partly filled: 900 samples at 1000 Hz in columns of
    // 0.25 s make 4, the last holding 150.
    const auto count = std::max (1.0, std::ceil (static_cast<double> (length) / room.sampleRate / secondsPerColumn));
    std::vector<double> profile (static_cast<size_t> (count), 0.0);
    const int channels = room.ir.getNumChannels();
    const float* left = room.ir.getReadPointer (0);
    // A mono room is read twice, so the halved sum below is that channel's own power.
    const float* right = room.ir.getReadPointer (std::min (1, channels - 1));
    const auto last = static_cast<std::int64_t> (profile.size()) - 1;
    const auto columnOf = [&room, secondsPerColumn, last] (int j)
    { return std::min (static_cast<std::int64_t> (static_cast<double> (j) / room.sampleRate / secondsPerColumn), last); };
    const double samplesPerColumn = room.sampleRate * secondsPerColumn;

    for (int j = 0; j < length;)
    {
        const auto k = columnOf (j);
        int end = length;
        if (k < last)
        {
            // An estimate of the next column's first sample, moved to where the division says.
            end = static_cast<int> (std::clamp (std::ceil (static_cast<double> (k + 1) * samplesPerColumn), static_cast<double> (j + 1),
                                                static_cast<double> (length)));
            // Rounding can leave the estimate off either way. end stays above j throughout, so the
            // outer loop always advances.
            while (end > j + 1 && columnOf (end - 1) != k)
                --end;
            while (end < length && columnOf (end) == k)
                ++end;
        }
        double sum = profile[static_cast<size_t> (k)];
        for (; j < end; ++j)
            sum += (static_cast<double> (left[j]) * left[j] + static_cast<double> (right[j]) * right[j]) / 2.0;
        profile[static_cast<size_t> (k)] = sum;
    }
    return profile;
}

/** What one part adds to the envelope. */
void addPart (WaveEnvelope& out, const StemSource& source, const Scene& scene, Model& model, int part, const PartGains& gains)
{
    const auto& envelopes = source.envelopes();
    const int n = static_cast<int> (envelopes.original.size());
    const int columns = static_cast<int> (out.dry.size());
    const auto& dryLevels = envelopes.dry[static_cast<size_t> (part)];
    const auto& roomLevels = envelopes.room[static_cast<size_t> (part)];

    // Kept before any gain, because the new room is fed at the wet gain and not the dry one: at
    // mix 100 the dry column gets nothing while the new room still gets full power.
    std::vector<double> dryPower (static_cast<size_t> (columns));
    for (int i = 0; i < columns; ++i)
    {
        const auto c = static_cast<size_t> (i);
        const double d = columnPower (dryLevels, n, columns, i);
        const double r = columnPower (roomLevels, n, columns, i);
        dryPower[c] = d;
        // Gains are squared because the columns hold power, not amplitude: a gain of 0.5 leaves a
        // quarter.
        out.dry[c] += d * gains.dry * gains.dry;
        out.originalRoom[c] += r * gains.part * gains.part;
        out.keptRoom[c] += r * gains.kept * gains.kept;
    }

    const auto room = model.roomIr (part);
    const double secondsPerColumn = static_cast<double> (source.lengthInSamples()) / source.sampleRate() / columns;
    // Leaving here keeps the dry and room columns added above. The negated comparisons also turn
    // away NaN, and passing them gives roomProfile nonzero divisors and a first channel to read.
    if (room == nullptr || !scene.hasRoom (part) || room->ir.getNumSamples() == 0 || room->ir.getNumChannels() == 0
        || !(gains.wet > 0.0) || !(secondsPerColumn > 0.0) || !(room->sampleRate > 0.0))
        return;

    // Milliseconds to whole columns: 40 ms at 0.01 s a column is 4. Capped while still a double,
    // since converting an out-of-range double to int is undefined.
    const auto predelay = std::max (0.0, std::round (static_cast<double> (scene.param (part, rev::StemRow::predelay)) * 0.001 / secondsPerColumn));
    const int predelayColumns = static_cast<int> (std::min (predelay, static_cast<double> (columns)));
    for (auto& d : dryPower)
        d *= gains.wet * gains.wet;
    detail::spreadNewRoom (dryPower, roomProfile (*room, secondsPerColumn), predelayColumns, out.newRoom);
}
} // namespace

// Mean power over column i's share of n entries, with the bounds floored in 64 bits: n 10 over 4
// columns gives column 1 entries 2 to 4. With more columns than entries, one entry serves several
// columns.
double columnPower (const std::vector<float>& series, int n, int columns, int i)
{
    if (series.empty() || n <= 0 || columns <= 0)
        return 0.0;
    const auto s = static_cast<std::int64_t> (i) * n / columns;
    const auto e = std::max (s + 1, (static_cast<std::int64_t> (i) + 1) * n / columns);
    const auto end = std::min ({ e, static_cast<std::int64_t> (n), static_cast<std::int64_t> (series.size()) });
    double sum = 0.0;
    for (auto j = s; j < end; ++j)
        sum += static_cast<double> (series[static_cast<size_t> (j)]) * series[static_cast<size_t> (j)];
    // Divides by the column's nominal span, so entries lacking in a series shorter than n count as
    // zeros.
    return sum / static_cast<double> (e - s);
}

WaveEnvelope buildWaveEnvelope (const StemSource& source, const Scene* scene, Model& model, int columns, int stem)
{
    columns = std::max (columns, 1);
    const auto width = static_cast<size_t> (columns);
    // The tiny starting peak keeps later divisions by it defined when the columns are silent.
    WaveEnvelope out{ std::vector<double> (width, 0.0), std::vector<double> (width, 0.0), std::vector<double> (width, 0.0),
                      std::vector<double> (width, 0.0), 1e-12 };
    if (!source.areEnvelopesReady())
        return out;

    const auto& envelopes = source.envelopes();
    const int n = static_cast<int> (envelopes.original.size());
    if (!source.isProcessed() || scene == nullptr)
    {
        for (int i = 0; i < columns; ++i)
            out.dry[static_cast<size_t> (i)] = columnPower (envelopes.original, n, columns, i);
    }
    else
    {
        const bool wholeMix = stem < 0;
        const bool anySoloed = anySolo (*scene);
        if (wholeMix && !anySoloed && !envelopes.rest.empty())
            for (int i = 0; i < columns; ++i)
                out.dry[static_cast<size_t> (i)] += columnPower (envelopes.rest, n, columns, i);

        for (int p = 0; p < kPartCount; ++p)
            if (source.isPresent (p) && (wholeMix || p == stem))
                addPart (out, source, *scene, model, p, partGains (*scene, p, wholeMix, anySoloed));
    }

    // One peak covers both sums, with the original room and with the kept and new rooms, so
    // drawings of either share a scale.
    for (size_t i = 0; i < width; ++i)
        out.peak = std::max ({ out.peak, out.dry[i] + out.originalRoom[i], out.dry[i] + out.keptRoom[i] + out.newRoom[i] });
    return out;
}

// The fourth root of a power ratio is the square root of the amplitude ratio, which lifts quiet
// columns: a ten-thousandth of the peak gives 0.1.
float envelopeLevel (double value, double peak) noexcept
{
    return static_cast<float> (std::pow (std::max (value / peak, 0.0), 0.25));
}

float dryCoreLevel (const WaveEnvelope& envelope, int i) noexcept
{
    return clamp01 (0.72f * clamp01 (envelopeLevel (envelope.dry[static_cast<size_t> (i)], envelope.peak)));
}

float roomOutlineLevel (const WaveEnvelope& envelope, int i) noexcept
{
    const auto c = static_cast<size_t> (i);
    return clamp01 (0.72f * clamp01 (envelopeLevel (envelope.dry[c], envelope.peak))
                    + 0.5f * clamp01 (envelopeLevel (envelope.newRoom[c] + envelope.keptRoom[c], envelope.peak)));
}

float dryWithRoomGlowLevel (const WaveEnvelope& envelope, const std::vector<float>& glow, int i) noexcept
{
    return clamp01 (0.72f * clamp01 (envelopeLevel (envelope.dry[static_cast<size_t> (i)], envelope.peak)) + glow[static_cast<size_t> (i)]);
}

std::vector<float> roomGlow (const std::vector<double>& a, const std::vector<double>* b, double peak, int radius)
{
    radius = std::max (radius, 1);
    const auto width = static_cast<std::int64_t> (a.size());
    // Running sums of a + b make each window's mean one difference; the running count of columns
    // with power keeps a silent window at exactly 0 rather than at the sums' rounding.
    std::vector<double> running (a.size() + 1, 0.0);
    std::vector<std::int64_t> sounding (a.size() + 1, 0);
    for (std::int64_t j = 0; j < width; ++j)
    {
        const auto c = static_cast<size_t> (j);
        const double v = a[c] + (b != nullptr && c < b->size() ? (*b)[c] : 0.0);
        running[c + 1] = running[c] + v;
        sounding[c + 1] = sounding[c] + (v != 0.0 ? 1 : 0);
    }
    std::vector<float> glow (a.size(), 0.0f);
    for (std::int64_t i = 0; i < width; ++i)
    {
        // Windows are cut at both ends and the mean divides by the columns left: radius 2 at
        // column 0 averages columns 0 to 2.
        const auto from = static_cast<size_t> (i - radius < 1 ? 0 : i - radius);
        const auto to = static_cast<size_t> (std::min (i + radius, width - 1));
        if (sounding[to + 1] == sounding[from])
            continue;
        const double mean = (running[to + 1] - running[from]) / static_cast<double> (to - from + 1);
        glow[static_cast<size_t> (i)] = 0.55f * clamp01 (envelopeLevel (mean, peak));
    }
    return glow;
}
} // namespace rev::ui
