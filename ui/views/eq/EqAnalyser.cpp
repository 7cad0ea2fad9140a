/*
 * Turns a block of samples into a smoothed, levelled spectrum with one value per column, and a
 * slowly falling peak above it. The caller sizes the columns with setColumns, fills sampleBuffer
 * and calls update once per tick; until there are columns, update does nothing. Update either lets
 * measure run the transform and move the display or lowers the display itself, and then the peaks
 * follow. Measure works from two cached plans, the bins under a column and the EQ's response
 * there, and the second is built from the first.
 */
#include "ui/views/eq/EqAnalyser.h"

#include "rooms/EqDesign.h"

#include <algorithm>
#include <cmath>

namespace rev::ui
{
namespace
{
constexpr float riseShare = 0.6f;        // of the remaining distance per tick, towards a higher target
constexpr float fallDb = 1.2f;           // per tick, towards a lower target or with no signal
constexpr float peakFallDb = 0.5f;       // per tick once the hold has run out
constexpr float holdStep = 1.0f / 30.0f; // a held peak waits about 30 ticks
constexpr float tiltDbPerOctave = 4.5f;
constexpr float referenceFallDb = 0.2f;
constexpr double eqRate = 48000.0; // the rate every view computes the EQ's response at

/** The frequency at a fraction of the 20 Hz to 20 kHz axis. */
float axisFrequency (float t) noexcept
{
    return 20.0f * std::pow (1000.0f, juce::jlimit (0.0f, 1.0f, t));
}
} // namespace

// The transform buffer is twice the block because JUCE's frequency-only transform works in place
// and needs 2 * size floats. The window is a Hann curve, zero at both ends, which limits the
// leakage from the block's cut edges.
EqAnalyser::EqAnalyser()
    : window (size)
    , transformBuffer (2 * size, 0.0f)
    , samples (size, 0.0f)
    , power (binCount, 0.0f)
{
    for (int i = 0; i < size; ++i)
        window[static_cast<size_t> (i)] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * static_cast<float> (i) / static_cast<float> (size - 1));
}

void EqAnalyser::setColumns (int count)
{
    const auto n = static_cast<size_t> (juce::jmax (8, count));
    display.assign (n, floorDb);
    peak.assign (n, floorDb);
    hold.assign (n, 0.0f);
    lastPainted = display;
}

void EqAnalyser::resetDisplay()
{
    std::fill (display.begin(), display.end(), floorDb);
    std::fill (peak.begin(), peak.end(), floorDb);
    // Lies below the -150 dB silence limit, so the next audible block sets the reference at once.
    reference = -200.0f;
}

float EqAnalyser::highestDisplay() const noexcept
{
    return display.empty() ? floorDb : *std::max_element (display.begin(), display.end());
}

bool EqAnalyser::update (bool fresh, double rate, float plotWidth, const EqBands& bands, bool playing, double nowMs)
{
    if (display.empty())
        return false;

    bool active = false;
    if (fresh)
    {
        // Measure has to stay left of the || below: with playing first, a running transport would
        // skip the measurement.
        lastDataTime = nowMs;
        // Silence holds the display while the transport plays.
        active = measure (rate, plotWidth, bands) || playing;
    }
    else
    {
        // With the last data at 1000 ms, a tick at 1399 ms still holds and one at 1400 ms starts
        // the fall.
        active = nowMs - lastDataTime < holdMs;
    }

    if (!active)
        for (auto& value : display)
            value = juce::jmax (value - fallDb, floorDb);

    bool moved = false;
    for (size_t i = 0; i < display.size(); ++i)
    {
        // A new high restarts the hold. A falling peak may dip just under the display for one
        // tick: at -49.8 over a display of -50 it drops to -50.3, and the next tick lifts it to
        // -50 with a full hold.
        if (display[i] > peak[i])
        {
            peak[i] = display[i];
            hold[i] = 1.0f;
        }
        else if (hold[i] > 0.0f)
        {
            hold[i] -= holdStep;
        }
        else
        {
            peak[i] = juce::jmax (peak[i] - peakFallDb, floorDb);
        }
        // Compared with the last painted values, not the last tick's, so a slow drift of 0.02 dB
        // per tick still adds up to a repaint on the third tick.
        moved = moved || std::abs (display[i] - lastPainted[i]) > repaintDb;
    }

    if (moved)
        lastPainted = display;
    return moved;
}

bool EqAnalyser::measure (double rate, float plotWidth, const EqBands& bands)
{
    std::fill (transformBuffer.begin(), transformBuffer.end(), 0.0f);
    float windowSum = 0.0f;
    for (size_t i = 0; i < static_cast<size_t> (size); ++i)
    {
        transformBuffer[i] = samples[i] * window[i];
        windowSum += window[i];
    }
    transform.performFrequencyOnlyForwardTransform (transformBuffer.data());
    for (size_t j = 0; j < static_cast<size_t> (binCount); ++j)
    {
        // Dividing by the window's sum undoes its attenuation and the 2 restores the mirrored
        // half, so a full-scale sine centred on a bin reads 1, which is 0 dB.
        const float amplitude = 2.0f * transformBuffer[j] / windowSum;
        power[j] = amplitude * amplitude;
    }

    const auto n = display.size();
    const float width = juce::jmax (plotWidth, 1.0f);
    // The order matters: planEq reads the column centres that planColumns sets, and planColumns
    // also sizes the columns buffer written below.
    planColumns (rate, width);
    planEq (bands, width);

    for (size_t i = 0; i < n; ++i)
    {
        const auto& column = plan[i];
        float p = 0.0f;
        if (column.last < column.first)
        {
            // A column narrower than a bin: between the neighbouring bins, never bin 0.
            const auto k = static_cast<size_t> (column.below);
            p = power[k] + column.fraction * (power[k + 1] - power[k]);
        }
        else
        {
            // Wider columns show their loudest bin, so a narrow tone isn't averaged away. Above
            // half the sample rate the loop finds no bin and p stays 0.
            for (int j = juce::jmax (column.first, 1); j <= juce::jmin (column.last, binCount - 1); ++j)
                p = juce::jmax (p, power[static_cast<size_t> (j)]);
        }
        // The small addend keeps the logarithm finite: zero power reads -200 dB before the tilt.
        columns[i] = 10.0f * std::log10 (p + 1.0e-20f) + column.tiltDb;
    }

    // Smooths in place, so the left neighbour is already smoothed; the two end columns keep their
    // values.
    for (size_t i = 1; i + 1 < n; ++i)
        columns[i] = 0.25f * columns[i - 1] + 0.5f * columns[i] + 0.25f * columns[i + 1];

    // The level before the EQ (the tap is after it), with cuts deeper than 12 dB counted as 12 dB.
    float level = -400.0f;
    // A column at -40 dB under a 6 dB boost counts as -46 dB, so turning up a band doesn't push
    // the whole picture down.
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite (columns[i]))
            level = juce::jmax (level, columns[i] - eqDb[i]);

    if (level <= -150.0f)
        return false;

    // The reference jumps up at once but sinks by at most 0.2 dB per tick, so short pauses don't
    // pump the picture. A reference of -50 dB gives an offset of +14 dB.
    reference = level > reference ? level : juce::jmax (reference - referenceFallDb, level);
    const float offset = juce::jlimit (-30.0f, 70.0f, -36.0f - reference);
    for (size_t i = 0; i < n; ++i)
    {
        // Nothing below the floor is drawn, so nothing falls past it (and repaints unseen).
        const float target = std::isfinite (columns[i]) ? juce::jmax (columns[i] + offset, floorDb) : floorDb;
        display[i] = target > display[i] ? display[i] + riseShare * (target - display[i]) : juce::jmax (display[i] - fallDb, target);
    }
    return true;
}

void EqAnalyser::planColumns (double rate, float width)
{
    const auto n = display.size();
    if (plan.size() == n && plannedRate == rate && plannedWidth == width)
        return;
    plan.resize (n);
    columns.resize (n);
    plannedRate = rate;
    plannedWidth = width;
    const double binHz = rate / size;
    for (size_t i = 0; i < n; ++i)
    {
        const auto at = static_cast<float> (i);
        const double low = axisFrequency (at / width), high = axisFrequency ((at + 1.0f) / width), centre = axisFrequency ((at + 0.5f) / width);
        auto& column = plan[i];
        // At 48 kHz a bin is about 11.72 Hz. With a width of 1000, column 0 spans 20 to 20.14 Hz,
        // or bins 1.707 to 1.719, giving first 2 and last 1: no bin inside, so it reads 0.71 of
        // the way from bin 1 to bin 2.
        column.first = static_cast<int> (std::ceil (low / binHz));
        column.last = static_cast<int> (std::floor (high / binHz));
        const double position = centre / binHz;
        column.below = juce::jlimit (1, binCount - 2, static_cast<int> (std::floor (position)));
        column.fraction = static_cast<float> (juce::jlimit (0.0, 1.0, position - column.below));
        column.tiltDb = tiltDbPerOctave * static_cast<float> (std::log2 (centre / 1000.0));
        column.centreHz = centre;
    }
    // Widths are at least 1, so -1 never matches and planEq recomputes for the new centres.
    eqPlannedWidth = -1.0f;
}

void EqAnalyser::planEq (const EqBands& bands, float width)
{
    if (eqPlannedWidth == width && eqDb.size() == plan.size() && sameEqBands (plannedBands, bands))
        return;
    plannedBands = bands;
    eqPlannedWidth = width;
    eqDb.resize (plan.size());
    const auto design = designEqResponse (bands, eqRate, -1);
    for (size_t i = 0; i < plan.size(); ++i)
    {
        // The lower bound of 1.0e-6 keeps the logarithm finite where the response is zero.
        const auto response = static_cast<float> (20.0 * std::log10 (std::max (1.0e-6, std::abs (eqResponseAt (design, plan[i].centreHz)))));
        eqDb[i] = juce::jmax (response, -12.0f);
    }
}
} // namespace rev::ui
