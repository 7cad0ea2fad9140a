#include "rooms/ShapedIr.h"

#include "rooms/DecayReshaping.h"
#include "rooms/PartitionedConvolver.h"
#include "rooms/RoomState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rev
{
namespace
{
/** The raised-cosine step from 0 to 1 over x in 0..1. */
double rise (double x)
{
    return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * std::clamp (x, 0.0, 1.0));
}

template <typename GainAt>
void scaleRange (juce::AudioBuffer<float>& buffer, int from, int to, GainAt gainAt)
{
    for (int i = from; i < to; ++i)
    {
        const float g = (float) gainAt (i);
        for (int c = 0; c < 2; ++c)
            buffer.getWritePointer (c)[i] *= g;
    }
}
} // namespace

juce::AudioBuffer<float> resampleIr (const juce::AudioBuffer<float>& in, double ratio)
{
    const int n = in.getNumSamples();
    if (std::abs (ratio - 1.0) < 1.0e-9 || n == 0)
        return in;

    const int outLength = std::max ((int) std::ceil (n * ratio), 1);
    const double c = std::min (ratio, 1.0);
    const double cutoff = 0.96 * c;
    const int halfWidth = (int) std::ceil (16.0 / c);
    constexpr int steps = 512;

    const int tableSize = halfWidth * steps + 2;
    std::vector<double> table ((size_t) tableSize);
    for (int i = 0; i < tableSize; ++i)
    {
        const double u = (double) i / steps;
        const double t = std::min (u / halfWidth, 1.0);
        const double window = 0.42 + 0.5 * std::cos (juce::MathConstants<double>::pi * t)
                              + 0.08 * std::cos (2.0 * juce::MathConstants<double>::pi * t);
        const double x = u * cutoff;
        const double sinc = x == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
        table[(size_t) i] = window * sinc * cutoff;
    }
    const int tableEnd = halfWidth * steps + 1;
    auto lookup = [&] (double u)
    {
        const double position = u * steps;
        const int i = (int) position;
        if (i >= tableEnd)
            return 0.0;
        const double fraction = position - i;
        return table[(size_t) i] + (table[(size_t) i + 1] - table[(size_t) i]) * fraction;
    };

    juce::AudioBuffer<float> out (in.getNumChannels(), outLength);
    std::vector<double> taps ((size_t) (2 * halfWidth + 1));
    for (int k = 0; k < outLength; ++k)
    {
        const double p = k / ratio;
        const int w0 = (int) std::floor (p);
        const double f = p - w0;
        const int first = std::max (1 - halfWidth, -w0);
        const int last = std::min (halfWidth, n - w0 - 1);
        for (int l = first; l <= last; ++l)
            taps[(size_t) (l - first)] = lookup (std::abs (l - f));
        for (int ch = 0; ch < in.getNumChannels(); ++ch)
        {
            const float* x = in.getReadPointer (ch) + w0;
            double sum = 0.0;
            for (int l = first; l <= last; ++l)
                sum += taps[(size_t) (l - first)] * x[l];
            out.getWritePointer (ch)[k] = (float) sum;
        }
    }
    return out;
}

int irOnset (const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (channels == 0)
        return 0;
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, buffer.getMagnitude (c, 0, n));
    if (!(peak > 0.0f))
        return 0;
    const float threshold = 0.05f * peak;
    for (int j = 0; j < n; ++j)
        for (int c = 0; c < channels; ++c)
            if (std::abs (buffer.getReadPointer (c)[j]) > threshold)
                return j;
    return 0;
}

float decayTimeSeconds (const float* mono, int end, double sampleRate, int start)
{
    if (start + 8 >= end)
        return 0.0f;
    double total = 0.0;
    for (int i = start; i < end; ++i)
        total += (double) mono[i] * mono[i];
    if (!(total > 0.0))
        return 0.0f;

    double t5 = -1.0, t15 = -1.0, t25 = -1.0;
    double remaining = total;
    for (int i = start; i < end; ++i)
    {
        const double level = 10.0 * std::log10 (std::max (remaining / total, 1.0e-30));
        const double time = (i - start) / sampleRate;
        if (t5 < 0.0 && level <= -5.0)
            t5 = time;
        if (t15 < 0.0 && level <= -15.0)
            t15 = time;
        if (level <= -25.0)
        {
            t25 = time;
            break;
        }
        remaining -= (double) mono[i] * mono[i];
    }

    if (t5 >= 0.0 && t25 >= 0.0 && t25 > t5)
        return (float) ((t25 - t5) * 3.0);
    if (t5 >= 0.0 && t15 >= 0.0 && t15 > t5)
        return (float) ((t15 - t5) * 6.0);
    return (float) ((end - start) / sampleRate);
}

void ShapedIr::makePartitions (double rate, RoomState& state) const
{
    const int total = (ir.getNumSamples() + IrPartitions::partitionSize - 1) / IrPartitions::partitionSize;
    const int head = directPartitionCount (rate);
    state.head = makeIrPartitions (*this, 0, std::min (total, head));
    state.tail = head < total ? makeIrPartitions (*this, head, total - head) : nullptr;
}

ShapedIr shapeRoomIr (const juce::AudioBuffer<float>& roomIr, double irRate, double targetRate, const RoomShape& shape)
{
    // Working copy: always stereo
    const int roomLength = roomIr.getNumChannels() > 0 ? roomIr.getNumSamples() : 0;
    juce::AudioBuffer<float> buffer (2, roomLength);
    buffer.clear();
    if (roomIr.getNumChannels() > 0)
    {
        buffer.copyFrom (0, 0, roomIr, 0, 0, roomLength);
        buffer.copyFrom (1, 0, roomIr, std::min (1, roomIr.getNumChannels() - 1), 0, roomLength);
    }

    const double s = std::clamp (shape.size / 100.0, 0.5, 2.0);
    buffer = resampleIr (buffer, targetRate / irRate * s);

    double referenceEnergy = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            referenceEnergy += (double) x[i] * x[i];
    }
    referenceEnergy /= 2.0;

    int onset = irOnset (buffer);
    buffer = reshapeDecay (buffer, targetRate, shape, onset);
    int length = buffer.getNumSamples();

    const int earlyEnd = std::min (onset + (int) std::trunc ((float) (s * 0.08) * targetRate), length);

    if (std::abs (shape.earlylate) > 0.5f)
    {
        const double h = shape.earlylate / 100.0;
        const double early = h > 0.0 ? 1.0 - h : 1.0;
        const double late = h < 0.0 ? 1.0 + h : 1.0;
        const int width = std::max ((int) std::trunc (targetRate * 0.02), 1);
        scaleRange (buffer, 0, length, [&] (int i)
                    { return early + (late - early) * rise ((double) (i + width / 2 - earlyEnd) / width); });
    }

    if (shape.attack > 0.5f)
    {
        const int attack = std::max ((int) std::trunc (shape.attack * 0.001 * targetRate), 1);
        scaleRange (buffer, 0, std::min (length, onset + attack + 1), [&] (int i)
                    { return i < onset ? 0.0 : rise ((double) (i - onset) / attack); });
    }

    if (shape.length < 99.5f)
    {
        const int kept = (int) std::trunc ((float) (length - onset) * shape.length / 100.0f);
        const int cut = kept > 32 ? onset + kept : onset + 32;
        const int end = std::min (cut, length);
        const int fade = kept > 32 ? std::max ((int) std::trunc (0.2 * kept), 32) : 32;
        scaleRange (buffer, std::max (end - fade, 0), end, [&] (int i)
                    { return 1.0 - rise ((double) (i - (end - fade)) / fade); });
        buffer.setSize (2, end, true);
        length = end;
    }

    if (shape.reverse)
    {
        buffer.reverse (0, length);
        onset = irOnset (buffer);
    }

    const float gain = referenceEnergy > 0.0 ? (float) (0.5 / std::sqrt (referenceEnergy)) : 1.0f;
    buffer.applyGain (gain);

    ShapedIr shaped;
    std::vector<float> mono ((size_t) length);
    for (int i = 0; i < length; ++i)
        mono[(size_t) i] = (buffer.getReadPointer (0)[i] + buffer.getReadPointer (1)[i]) * 0.5f;

    shaped.sampleRate = targetRate;
    shaped.onsetSeconds = (float) (onset / targetRate);
    shaped.earlyEndSeconds = (float) (earlyEnd / targetRate);
    shaped.lengthSeconds = (float) (length / targetRate);
    shaped.decaySeconds = decayTimeSeconds (mono.data(), length, targetRate, shape.reverse ? 0 : onset);

    std::vector<double> levels (256);
    for (int j = 0; j < 256; ++j)
    {
        const int lo = (int) ((int64_t) j * length / 256);
        const int hi = std::max ((int) ((int64_t) (j + 1) * length / 256), lo + 1);
        double sum = 0.0;
        for (int i = lo; i < std::min (hi, length); ++i)
            sum += (double) mono[(size_t) i] * mono[(size_t) i];
        const double root = std::sqrt (sum / (hi - lo));
        levels[(size_t) j] = root > 0.0 ? std::max (20.0 * std::log10 (root), -200.0) : -200.0;
    }
    const double loudest = *std::max_element (levels.begin(), levels.end());
    shaped.envelopeDb.resize (256);
    for (int j = 0; j < 256; ++j)
        shaped.envelopeDb[(size_t) j] = (float) std::max (levels[(size_t) j] - loudest, -90.0);

    shaped.ir = std::move (buffer);
    return shaped;
}
} // namespace rev
