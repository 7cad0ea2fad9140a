#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace rev
{
class Scene;
class StemSource;
} // namespace rev

namespace rev::ui
{
class Model;

/** The processed audio as it now sounds, drawn without reading audio: per column the power of
    what plays dry, of the recorded room as recorded and as kept, and of the new room, with the
    largest column sum as the peak. Powers are means of squared levels, so the series add. A plain
    value. */
struct WaveEnvelope
{
    std::vector<double> dry, originalRoom, keptRoom, newRoom;
    double peak = 1e-12; // never below 1e-12, so levels never divide by zero
};

/** The mean power of series over column i of `columns` columns that share n values: values
    [floor (i n / W), max (that + 1, floor ((i + 1) n / W))), several columns reading one value
    when the columns outnumber the values. 0 for an empty series. */
double columnPower (const std::vector<float>& series, int n, int columns, int i);

/** Combines the source's level envelopes with the scene's levels, mutes, solos, Original room,
    Mix and Pre-delay and with each part's current shaped room (through model.roomIr) into
    `columns` columns (at least 1). stem -1 is the whole mix (mute, solo and the rest apply); a
    part index gives that part alone at its level. Without a scene, or for a source without parts,
    only dry is set, from the original. Called while rendering a view's cached image. Message
    thread. */
WaveEnvelope buildWaveEnvelope (const StemSource& source, const Scene* scene, Model& model, int columns, int stem);

/** A series value as a level relative to the peak: its fourth root, so a quarter of the peak's
    amplitude reads 0.5. Not clamped. */
float envelopeLevel (double value, double peak) noexcept;

/** The level functions the views draw, for column i of the envelope, each within 0..1. */
float dryCoreLevel (const WaveEnvelope& envelope, int i) noexcept;
float roomOutlineLevel (const WaveEnvelope& envelope, int i) noexcept;
/** The dry core with a glow of roomGlow's added. */
float dryWithRoomGlowLevel (const WaveEnvelope& envelope, const std::vector<float>& glow, int i) noexcept;

/** The room glow over a radius of columns (at least 1): per column 0.55 times the level of the
    mean of a + b (b may be null) over [i - radius (0 when that is below 1), i + radius]. */
std::vector<float> roomGlow (const std::vector<double>& a, const std::vector<double>* b, double peak, int radius);

/** A closed outline of count columns over [x, x + width] about a baseline: each column's point at
    baseline + amplitude * direction * level (i), direction -1 above the baseline and +1 below it.
    Non-zero winding. */
template <typename Level>
juce::Path makeEnvelopePath (int count, float x, float width, float baseline, float amplitude, float direction, Level&& level)
{
    juce::Path path;
    path.startNewSubPath (x, baseline);
    for (int i = 0; i < count; ++i)
        path.lineTo (x + (static_cast<float> (i) + 0.5f) * width / static_cast<float> (count),
                     baseline + amplitude * direction * static_cast<float> (level (i)));
    path.lineTo (x + width, baseline);
    path.closeSubPath();
    return path;
}
} // namespace rev::ui
