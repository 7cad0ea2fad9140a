/*
 * Turns a room's impulse response into the one a part plays, following the values of a
 * `RoomShape`. `shapeRoomIr` runs the whole path: the working copy is resampled, its decay
 * reshaped, then balanced, faded in, shortened, reversed and scaled, and `measured` derives the
 * figures and takes over the buffer. The steps hand on a `Shaping`, whose onset and early end are
 * sample positions in its buffer, so the order of the steps matters. `makePartitions` afterwards
 * cuts a finished room into the head and tail that a `RoomState` carries.
 */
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
    // The clamp lets callers pass positions outside the ramp: samples before it get 0 and samples
    // after it get 1.
    return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * std::clamp (x, 0.0, 1.0));
}

// Multiplies both channels by one gain per sample index, so the stereo image is kept. Nothing is
// checked here: the caller keeps `from` and `to` inside a two-channel buffer.
template <typename GainAt>
void scaleRange (juce::AudioBuffer<float>& buffer, int from, int to, GainAt gainAt)
{
    for (int i = from; i < to; ++i)
    {
        const float g = static_cast<float> (gainAt (i));
        for (int c = 0; c < 2; ++c)
            buffer.getWritePointer (c)[i] *= g;
    }
}

/** The room on its way through shapeRoomIr: always two channels, at the target rate. */
struct Shaping
{
    juce::AudioBuffer<float> buffer;
    double rate;
    // A sample index into `buffer`, to be found again after a step that moves the sound, as the
    // reversal does.
    int onset = 0;
    int earlyEnd = 0; // boundary between early and late sound

    int length() const { return buffer.getNumSamples(); }
};

/** A working copy with two channels: a mono room in both. */
juce::AudioBuffer<float> stereoCopy (const juce::AudioBuffer<float>& roomIr)
{
    // A room without channels becomes an empty stereo buffer, which the later steps accept.
    const int roomLength = roomIr.getNumChannels() > 0 ? roomIr.getNumSamples() : 0;
    juce::AudioBuffer<float> buffer (2, roomLength);
    buffer.clear();
    if (roomIr.getNumChannels() > 0)
    {
        buffer.copyFrom (0, 0, roomIr, 0, 0, roomLength);
        // For a mono room the source index is min (1, 0) = 0, so the right side repeats the left.
        // Channels past the second are dropped.
        buffer.copyFrom (1, 0, roomIr, std::min (1, roomIr.getNumChannels() - 1), 0, roomLength);
    }
    return buffer;
}

double meanChannelEnergy (const juce::AudioBuffer<float>& buffer)
{
    double energy = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            energy += static_cast<double> (x[i]) * x[i];
    }
    return energy / 2.0;
}

/** Early/late (-100..100): a positive value lowers the early sound, a negative one the late
    sound, with a 20 ms raised-cosine crossover at the early end. */
void balanceEarlyAndLate (Shaping& shaping, float earlylate)
{
    // At most one side is lowered: 50 gives early 0.5 and late 1, -50 gives early 1 and late 0.5.
    const double h = earlylate / 100.0;
    const double early = h > 0.0 ? 1.0 - h : 1.0;
    const double late = h < 0.0 ? 1.0 + h : 1.0;
    const int width = std::max (static_cast<int> (std::trunc (shaping.rate * 0.02)), 1);
    const int earlyEnd = shaping.earlyEnd;
    // Adding half the width centres the crossover on the early end. At 48000 Hz the width is 960,
    // so the ramp runs from 480 samples before `earlyEnd` to 480 after, and is at its midpoint
    // there.
    scaleRange (shaping.buffer, 0, shaping.length(), [&] (int i)
                { return early + (late - early) * rise (static_cast<double> (i + width / 2 - earlyEnd) / width); });
}

/** Attack (ms): silence before the onset and a raised-cosine rise over the attack time. */
void applyAttack (Shaping& shaping, float attackMs)
{
    // At least one sample, as the rise divides by it.
    const int attack = std::max (static_cast<int> (std::trunc (attackMs * 0.001 * shaping.rate)), 1);
    const int onset = shaping.onset;
    // The range ends just past onset + attack, where the rise reaches 1; later samples would be
    // multiplied by 1 and are left alone.
    scaleRange (shaping.buffer, 0, std::min (shaping.length(), onset + attack + 1), [&] (int i)
                { return i < onset ? 0.0 : rise (static_cast<double> (i - onset) / attack); });
}

/** Length (percent of the part after the onset, at least 32 samples) with a fade-out over the
    last fifth of what is kept. */
void shortenTo (Shaping& shaping, float lengthPercent)
{
    // With 10000 samples after the onset and 50 percent, 5000 are kept and the fade covers the
    // last 1000 of them.
    const int kept = static_cast<int> (std::trunc (static_cast<float> (shaping.length() - shaping.onset) * lengthPercent / 100.0f));
    const int cut = kept > 32 ? shaping.onset + kept : shaping.onset + 32;
    const int end = std::min (cut, shaping.length());
    const int fade = kept > 32 ? std::max (static_cast<int> (std::trunc (0.2 * kept)), 32) : 32;
    // A room shorter than the fade starts at sample 0 partway down the curve, so the fade still
    // finishes at `end`.
    scaleRange (shaping.buffer, std::max (end - fade, 0), end, [&] (int i)
                { return 1.0 - rise (static_cast<double> (i - (end - fade)) / fade); });
    // The true keeps the existing samples while the buffer shrinks.
    shaping.buffer.setSize (2, end, true);
}

/** The levels of 256 equal slices of the mono mix, in dB below the loudest slice, at least -90. */
std::vector<float> envelopeOf (const std::vector<float>& mono)
{
    const int length = static_cast<int> (mono.size());
    std::vector<double> levels (256);
    for (int j = 0; j < 256; ++j)
    {
        // The 64-bit product matters for long rooms: 256 times the length passes the int range
        // from 8388608 samples on.
        const int lo = static_cast<int> (static_cast<int64_t> (j) * length / 256);
        // Under 256 samples some slices would be empty; each is given at least one sample, so
        // neighbours may share it and the division below never meets zero.
        const int hi = std::max (static_cast<int> (static_cast<int64_t> (j + 1) * length / 256), lo + 1);
        double sum = 0.0;
        for (int i = lo; i < std::min (hi, length); ++i)
            sum += static_cast<double> (mono[static_cast<size_t> (i)]) * mono[static_cast<size_t> (i)];
        const double root = std::sqrt (sum / (hi - lo));
        // Silence has no logarithm, so it is held at -200, which keeps the subtraction of the
        // loudest level finite.
        levels[static_cast<size_t> (j)] = root > 0.0 ? std::max (20.0 * std::log10 (root), -200.0) : -200.0;
    }
    const double loudest = *std::max_element (levels.begin(), levels.end());
    std::vector<float> envelopeDb (256);
    for (int j = 0; j < 256; ++j)
        envelopeDb[static_cast<size_t> (j)] = static_cast<float> (std::max (levels[static_cast<size_t> (j)] - loudest, -90.0));
    return envelopeDb;
}

/** The finished room with the measurements of its mono mix; a reversed room's decay is measured
    from its start. */
ShapedIr measured (Shaping&& shaping, bool isReversed)
{
    const int length = shaping.length();
    const double rate = shaping.rate;
    std::vector<float> mono (static_cast<size_t> (length));
    for (int i = 0; i < length; ++i)
        mono[static_cast<size_t> (i)] = (shaping.buffer.getReadPointer (0)[i] + shaping.buffer.getReadPointer (1)[i]) * 0.5f;

    ShapedIr shaped;
    shaped.sampleRate = rate;
    shaped.onsetSeconds = static_cast<float> (shaping.onset / rate);
    shaped.earlyEndSeconds = static_cast<float> (shaping.earlyEnd / rate);
    shaped.lengthSeconds = static_cast<float> (length / rate);
    shaped.decaySeconds = decayTimeSeconds (mono.data(), length, rate, isReversed ? 0 : shaping.onset);
    shaped.envelopeDb = envelopeOf (mono);
    shaped.ir = std::move (shaping.buffer);
    return shaped;
}
} // namespace

// Windowed-sinc resampling, where `ratio` is output samples per input sample. Levels are kept, not
// energy: a stretched room holds more energy, which `shapeRoomIr` evens out with its final gain.
juce::AudioBuffer<float> resampleIr (const juce::AudioBuffer<float>& in, double ratio)
{
    const int n = in.getNumSamples();
    if (std::abs (ratio - 1.0) < 1.0e-9 || n == 0)
        return in;

    const int outLength = std::max (static_cast<int> (std::ceil (n * ratio)), 1);
    // When the ratio is below 1 the cutoff drops with it to prevent aliasing, and the kernel
    // widens to stay as sharp. A ratio of 0.5 gives cutoff 0.48 and half-width 32; ratios of 1 and
    // above give 0.96 and 16.
    const double c = std::min (ratio, 1.0);
    const double cutoff = 0.96 * c;
    const int halfWidth = static_cast<int> (std::ceil (16.0 / c));
    constexpr int steps = 512;

    // One side of the symmetric kernel, 512 entries per input sample. The two extra entries let
    // `lookup` read entry i + 1 at the very edge of the kernel.
    const int tableSize = halfWidth * steps + 2;
    std::vector<double> table (static_cast<size_t> (tableSize));
    for (int i = 0; i < tableSize; ++i)
    {
        const double u = static_cast<double> (i) / steps;
        const double t = std::min (u / halfWidth, 1.0);
        const double window = 0.42 + 0.5 * std::cos (juce::MathConstants<double>::pi * t)
                              + 0.08 * std::cos (2.0 * juce::MathConstants<double>::pi * t);
        const double x = u * cutoff;
        const double sinc = x == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
        // Scaling by the cutoff keeps the gain of low frequencies near 1 whatever the ratio.
        table[static_cast<size_t> (i)] = window * sinc * cutoff;
    }
    const int tableEnd = halfWidth * steps + 1;
    auto lookup = [&] (double u)
    {
        const double position = u * steps;
        const int i = static_cast<int> (position);
        if (i >= tableEnd)
            return 0.0;
        const double fraction = position - i;
        return table[static_cast<size_t> (i)] + (table[static_cast<size_t> (i) + 1] - table[static_cast<size_t> (i)]) * fraction;
    };

    juce::AudioBuffer<float> out (in.getNumChannels(), outLength);
    std::vector<double> taps (static_cast<size_t> (2 * halfWidth + 1));
    for (int k = 0; k < outLength; ++k)
    {
        // Computed afresh from k, so no rounding error builds up along a long room.
        const double p = k / ratio;
        const int w0 = static_cast<int> (std::floor (p));
        const double f = p - w0;
        // The limits keep w0 + l within 0 to n - 1; input beyond either end counts as silence.
        const int first = std::max (1 - halfWidth, -w0);
        const int last = std::min (halfWidth, n - w0 - 1);
        // The weights depend only on the position, so they are worked out once and used for all
        // channels.
        for (int l = first; l <= last; ++l)
            taps[static_cast<size_t> (l - first)] = lookup (std::abs (l - f));
        for (int ch = 0; ch < in.getNumChannels(); ++ch)
        {
            const float* x = in.getReadPointer (ch) + w0;
            double sum = 0.0;
            for (int l = first; l <= last; ++l)
                sum += taps[static_cast<size_t> (l - first)] * x[l];
            out.getWritePointer (ch)[k] = static_cast<float> (sum);
        }
    }
    return out;
}

// The first sample at which any channel exceeds 5 percent of the peak over all channels, about 26
// dB below it. A silent or empty buffer gives 0.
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

// Estimates the time for a 60 dB decay from the energy still to come after each sample, over
// `start` up to but not including `end`. Fewer than nine samples, or silence, give 0.
float decayTimeSeconds (const float* mono, int end, double sampleRate, int start)
{
    if (start + 8 >= end)
        return 0.0f;
    double total = 0.0;
    for (int i = start; i < end; ++i)
        total += static_cast<double> (mono[i]) * mono[i];
    if (!(total > 0.0))
        return 0.0f;

    // Negative means the level has not been reached yet.
    double t5 = -1.0, t15 = -1.0, t25 = -1.0;
    double remaining = total;
    for (int i = start; i < end; ++i)
    {
        // Rounding in the repeated subtraction can bring `remaining` to zero or just below, which
        // the floor keeps out of the logarithm.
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
        remaining -= static_cast<double> (mono[i]) * mono[i];
    }

    // The 20 dB from -5 to -25 are extended to 60: crossings at 0.1 s and 0.5 s give 1.2 s. If
    // that span is unusable, the 10 dB down to -15 are multiplied by 6, and failing that the
    // measured length stands in.
    if (t5 >= 0.0 && t25 >= 0.0 && t25 > t5)
        return static_cast<float> ((t25 - t5) * 3.0);
    if (t5 >= 0.0 && t15 >= 0.0 && t15 > t5)
        return static_cast<float> ((t15 - t5) * 6.0);
    return static_cast<float> ((end - start) / sampleRate);
}

ShapedIr::PartitionSplit ShapedIr::partitionSplit (double rate) const
{
    // Rounds up, so a last partition that is only partly filled still counts.
    const int total = (ir.getNumSamples() + IrPartitions::partitionSize - 1) / IrPartitions::partitionSize;
    return { std::min (total, directPartitionCount (rate)), total };
}

// Sets only the head and tail of `state`. Both use the same split, so they agree on where one ends
// and the other begins; a room that fits in the head gets a null tail.
void ShapedIr::makePartitions (double rate, RoomState& state) const
{
    const auto split = partitionSplit (rate);
    state.head = makeIrPartitions (*this, 0, split.headCount);
    state.tail = split.hasTail() ? makeTailPartitions (*this, split.headCount, tailPartitionBlocks (rate)) : nullptr;
}

ShapedIr shapeRoomIr (const juce::AudioBuffer<float>& roomIr, double irRate, double targetRate, const RoomShape& shape)
{
    const double sizeFactor = std::clamp (shape.size / 100.0, 0.5, 2.0);
    // Size works by resampling: at equal rates, size 200 doubles the sample count, and at the
    // unchanged target rate the room lasts twice as long. `irRate` must not be zero.
    Shaping shaping{ resampleIr (stereoCopy (roomIr), targetRate / irRate * sizeFactor), targetRate };
    // Taken before the decay and the later steps change the room, so the final gain does not make
    // up for what they remove.
    const double referenceEnergy = meanChannelEnergy (shaping.buffer);

    shaping.onset = irOnset (shaping.buffer);
    shaping.buffer = reshapeDecay (shaping.buffer, targetRate, shape, shaping.onset);
    // The early sound lasts about 80 ms at size 100 and scales with it. The limit uses the length
    // after `reshapeDecay`.
    shaping.earlyEnd = std::min (shaping.onset + static_cast<int> (std::trunc (static_cast<float> (sizeFactor * 0.08) * targetRate)),
                                 shaping.length());

    // Values within half a unit of neutral skip their step and leave the samples untouched.
    if (std::abs (shape.earlylate) > 0.5f)
        balanceEarlyAndLate (shaping, shape.earlylate);
    if (shape.attack > 0.5f)
        applyAttack (shaping, shape.attack);
    if (shape.length < 99.5f)
        shortenTo (shaping, shape.length);
    // Reversal follows the attack and length steps, so the attack's rise becomes the ending and a
    // length fade-out becomes the beginning.
    if (shape.reverse)
    {
        shaping.buffer.reverse (0, shaping.length());
        shaping.onset = irOnset (shaping.buffer);
    }

    // Brings the reference energy to 0.25 per channel on average: an energy of 4 gives a gain of
    // 0.25. A silent room keeps a gain of 1 instead of dividing by zero.
    const float gain = referenceEnergy > 0.0 ? static_cast<float> (0.5 / std::sqrt (referenceEnergy)) : 1.0f;
    shaping.buffer.applyGain (gain);
    return measured (std::move (shaping), shape.reverse);
}
} // namespace rev
