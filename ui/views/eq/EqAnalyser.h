#pragma once

#include "core/words/EqBand.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace rev::ui
{
/** The live spectrum under an EQ graph: it turns the newest 4096 samples of a part's tap into one
    value per pixel column of the plot, on a logarithmic axis from 20 Hz to 20 kHz, tilted by
    +4.5 dB per octave around 1 kHz, with a level reference that puts the loudest pre-EQ column at
    -36 dB, a fast rise and a slow fall, and a peak hold of about one second.

    Buffers are sized at construction and by setColumns; an update allocates nothing unless the
    rate, the plot's width or the bands changed since the last, when it plans its columns again.
    Message thread only. */
class EqAnalyser
{
public:
    static constexpr int fftOrder = 12;
    static constexpr int size = 1 << fftOrder; // samples per transform
    static constexpr int binCount = size / 2 + 1;
    static constexpr float floorDb = -116.0f; // what a column shows with nothing measured
    static constexpr float holdMs = 400.0f;   // a display holds this long after the last fresh data
    static constexpr float repaintDb = 0.05f; // a column moving more than this repaints the view

    EqAnalyser();

    /** Sets the number of columns (at least 8) and refills display and peak with the floor. */
    void setColumns (int count);
    int columnCount() const noexcept { return static_cast<int> (display.size()); }

    /** Forgets the shown spectrum and the level reference (a part change); hold counters and the
        time of the last fresh data carry over. */
    void resetDisplay();

    /** Where the caller writes the newest samples, oldest first (size values). */
    float* sampleBuffer() noexcept { return samples.data(); }

    /** One tick. With fresh data the samples of sampleBuffer() at the rate are measured into the
        columns of a plot plotWidth units wide, levelled against the whole EQ of the bands (the tap is
        after it); without, the display holds for 400 ms after the last fresh data and then falls.
        True when a column moved far enough to repaint. */
    bool update (bool fresh, double rate, float plotWidth, const EqBands& bands, bool playing, double nowMs);

    const std::vector<float>& displayValues() const noexcept { return display; }
    const std::vector<float>& peakValues() const noexcept { return peak; }
    float highestDisplay() const noexcept;
    float referenceLevel() const noexcept { return reference; }

private:
    /** Measures the samples into the display; false for silence (nothing above -150 dB). */
    bool measure (double rate, float plotWidth, const EqBands& bands);

    /** Where each column reads the transform and how it is tilted, for one rate and plot width. */
    struct ColumnPlan
    {
        int first = 0, last = 0; // the bins inside the column; last < first: between bins
        int below = 0;           // the lower of the two bins a narrow column lies between
        float fraction = 0.0f;   // of the way from that bin to the next
        float tiltDb = 0.0f;     // the tilt at the column's centre
        double centreHz = 0.0;
    };
    void planColumns (double rate, float width);
    void planEq (const EqBands& bands, float width);

    juce::dsp::FFT transform{ fftOrder };
    std::vector<float> window, transformBuffer, samples, power;
    std::vector<float> display, peak, hold, lastPainted;
    std::vector<ColumnPlan> plan;
    std::vector<float> columns;
    double plannedRate = 0.0;
    float plannedWidth = -1.0f;
    /** The whole EQ's response (dB, cuts deeper than 12 dB as 12 dB) at each column's centre. */
    std::vector<float> eqDb;
    EqBands plannedBands{};
    float eqPlannedWidth = -1.0f;
    double lastDataTime = -1.0e9;
    float reference = -200.0f;
};
} // namespace rev::ui
