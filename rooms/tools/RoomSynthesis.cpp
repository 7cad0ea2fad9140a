#include "rooms/tools/RoomSynthesis.h"

#include "rooms/library/ImpulseResponseAnalysis.h"
#include "rooms/library/detail/DoubleFft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace rev
{
namespace
{
using Signal = std::vector<double>;
constexpr double rate = roomPackSampleRate;
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double speedOfSoundMetresPerSecond = 343.0;
constexpr int bandCount = 8; // octaves from 125 Hz to 16 kHz
constexpr double lowestCentreHz = 125.0;
constexpr double wantedError = 0.02;
constexpr int maximumCorrections = 10;

/** A small, fast generator whose sequence depends on nothing but its seed. */
class NoiseSource
{
public:
    explicit NoiseSource (std::uint64_t seed)
        : state (seed)
    {
    }

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    /** Uniform in [-1, 1). */
    double bipolar() { return static_cast<double> (next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

private:
    std::uint64_t state;
};

std::uint64_t nameHash (const juce::String& text)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (const auto* c = text.toRawUTF8(); *c != 0; ++c)
        hash = (hash ^ static_cast<unsigned char> (*c)) * 1099511628211ull;
    return hash;
}

double centreHz (int band)
{
    return lowestCentreHz * std::pow (2.0, band);
}

/** How loud (dB) and how long (times the room's decay) each octave sounds: highs die first, a
    dark name shortens and lowers them, a bright one lengthens and raises them; plates are thin
    below and flat above. */
struct BandShape
{
    std::array<double, bandCount> gain{};
    std::array<double, bandCount> decayFactor{};
};

BandShape bandShape (const RoomDesign& design)
{
    BandShape shape;
    const double tone = design.tone;
    for (int b = 0; b < bandCount; ++b)
    {
        const double octave = b - 3; // from 1 kHz
        double db = 0.0, factor = 1.0;
        if (design.model == RoomModel::plate)
        {
            db = octave < 0 ? 1.5 * octave : (-1.5 + 1.5 * tone) * octave;
            factor = octave < 0 ? 1.0 + 0.06 * octave : std::pow (0.93 + 0.04 * tone, octave);
        }
        else
        {
            db = octave < 0 ? 0.0 : (-3.5 + 3.5 * tone) * octave;
            factor = octave < 0 ? 1.0 - 0.05 * octave : std::pow (0.8 + 0.1 * tone, octave);
            if (design.model == RoomModel::spring && octave > 1)
                db -= 12.0 * (octave - 1);
        }
        shape.gain[static_cast<size_t> (b)] = std::pow (10.0, db / 20.0);
        shape.decayFactor[static_cast<size_t> (b)] = factor;
    }
    return shape;
}

/** The weight of one octave at a frequency: cosine-squared over two octaves, so neighbouring
    bands add up to 1, with the outer bands reaching to 0 Hz and to the Nyquist frequency. */
double bandWeight (int band, double hz)
{
    const double octaves = std::log2 (std::max (hz, 1.0) / centreHz (band));
    if ((band == 0 && octaves < 0.0) || (band == bandCount - 1 && octaves > 0.0))
        return 1.0;
    if (std::abs (octaves) >= 1.0)
        return 0.0;
    const double c = std::cos (octaves * std::numbers::pi / 2.0);
    return c * c;
}

/** Seeded white noise of one channel split into octave bands. */
std::vector<Signal> bandNoise (NoiseSource& noise, size_t length)
{
    Signal white (length);
    for (auto& v : white)
        v = noise.bipolar();
    const auto spectrum = detail::realForward (white.data(), length, length);
    std::vector<Signal> bands;
    for (int b = 0; b < bandCount; ++b)
    {
        detail::Spectrum part (spectrum.size());
        for (size_t k = 1; k < spectrum.size(); ++k)
            part[k] = spectrum[k] * bandWeight (b, static_cast<double> (k) * rate / static_cast<double> (length));
        bands.push_back (detail::realInverse (part, length));
    }
    return bands;
}

/** The parts of a room that don't change while its decay is corrected. */
struct RoomPlan
{
    const RoomDesign* design = nullptr;
    BandShape shape;
    size_t length = 0;
    size_t start = 0;                         // the pre-delay, in samples
    std::array<std::vector<Signal>, 2> noise; // per channel, per band
    std::uint64_t seed = 0;
};

/** How long the tail holds or rises before it decays, for a room decay of this many seconds. */
double formSeconds (TailForm form, double decaySeconds)
{
    switch (form)
    {
        case TailForm::decay:
            return 0.0;
        case TailForm::swell:
        case TailForm::ramp:
            return 0.9 * decaySeconds;
        case TailForm::freeze:
            return 0.5 * decaySeconds;
    }
    return 0.0;
}

RoomPlan planRoom (const RoomDesign& design, std::uint64_t seed)
{
    RoomPlan plan;
    plan.design = &design;
    plan.shape = bandShape (design);
    plan.seed = seed ^ nameHash (design.id());
    const double decay = design.referenceDecaySeconds;
    const double echoes = design.echoCount * design.echoDelayMs / 1000.0;
    const double seconds = design.predelayMs / 1000.0 + formSeconds (design.form, 1.2 * decay) + 1.15 * decay + echoes + 0.05;
    // A length of small prime factors keeps the transforms fast.
    plan.length = (static_cast<size_t> (seconds * rate) / 1024 + 1) * 1024;
    plan.start = static_cast<size_t> (design.predelayMs / 1000.0 * rate);
    NoiseSource noise (plan.seed);
    for (auto& channel : plan.noise)
        channel = bandNoise (noise, plan.length);
    return plan;
}

/** The band-independent level of the tail at t seconds after its start: its build-up, the rise
    or hold of its form and the slow movements its name asks for. The decay after the hold is
    each band's own. */
Signal commonLevel (const RoomDesign& design, size_t count, double holdSeconds, int channel)
{
    const double buildSeconds = design.model == RoomModel::plate ? 0.0004 : 0.002 + design.sizeMetres[0] / 2000.0;
    Signal level (count);
    for (size_t i = 0; i < count; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double build = 1.0 - std::exp (-t / buildSeconds);
        double v = build;
        if (t < holdSeconds && design.form == TailForm::swell)
        {
            const double s = std::sin (std::numbers::pi / 2.0 * t / holdSeconds);
            v = s * s;
        }
        else if (t < holdSeconds && design.form == TailForm::ramp)
            v = t / holdSeconds;
        else if (design.form != TailForm::decay && t >= holdSeconds)
            v = 1.0;
        if (design.breathingHz > 0.0f)
            v *= 1.0 + 0.45 * std::sin (twoPi * design.breathingHz * t + channel * 1.3);
        if (design.waveHz > 0.0f)
            v *= 1.0 + 0.5 * (channel == 0 ? 1.0 : -1.0) * std::sin (twoPi * design.waveHz * t);
        level[i] = v;
    }
    return level;
}

/** The flicker of the highest bands of a shimmering room. */
double shimmer (const RoomDesign& design, int channel, int band, double t)
{
    if (design.shimmerDepth <= 0.0f || band < 5)
        return 1.0;
    return 1.0 + design.shimmerDepth * std::sin (twoPi * (5.0 + band) * t + band * 2.1 + channel);
}

/** The diffuse tail of one channel at this decay. */
Signal diffuseTail (const RoomPlan& plan, int channel, double decaySeconds)
{
    const auto& design = *plan.design;
    const size_t count = plan.length - plan.start;
    const double hold = formSeconds (design.form, decaySeconds);
    const auto holdEnd = static_cast<size_t> (hold * rate);
    const auto common = commonLevel (design, count, hold, channel);
    Signal tail (plan.length, 0.0);
    for (int b = 0; b < bandCount; ++b)
    {
        const auto& band = plan.noise[static_cast<size_t> (channel)][static_cast<size_t> (b)];
        const double gain = plan.shape.gain[static_cast<size_t> (b)];
        const double bandDecay = decaySeconds * plan.shape.decayFactor[static_cast<size_t> (b)];
        const double step = std::pow (10.0, -3.0 / (bandDecay * rate));
        double decay = gain;
        for (size_t i = 0; i < count; ++i)
        {
            if (i >= holdEnd)
                decay *= step;
            const double t = static_cast<double> (i) / rate;
            tail[plan.start + i] += band[plan.start + i] * decay * common[i] * shimmer (design, channel, b, t);
        }
    }
    return tail;
}

/** Adds a tap of this gain at a fractional sample position. */
void addTap (Signal& x, double position, double gain)
{
    const auto at = static_cast<size_t> (position);
    const double fraction = position - static_cast<double> (at);
    if (at + 1 >= x.size())
        return;
    x[at] += gain * (1.0 - fraction);
    x[at + 1] += gain * fraction;
}

/** The direct sound and the image sources of a shoebox up to the end of its early part, heard by
    one of two microphones, in time from the pre-delay. */
Signal earlyReflections (const RoomPlan& plan, int channel, double decaySeconds)
{
    const auto& design = *plan.design;
    const auto& dims = design.sizeMetres;
    const double volume = dims[0] * dims[1] * dims[2];
    const double surface = 2.0 * (dims[0] * dims[1] + dims[1] * dims[2] + dims[0] * dims[2]);
    // Sabine's absorption for this decay, and the reflection each wall leaves.
    const double absorption = std::clamp (0.161 * volume / (surface * decaySeconds), 0.05, 0.9);
    const double reflection = std::sqrt (1.0 - absorption);
    const std::array<double, 3> source{ 0.27 * dims[0], 0.38 * dims[1], 0.42 * dims[2] };
    const double spacing = std::min (1.2, 0.3 * dims[1]);
    const std::array<double, 3> mic{ 0.71 * dims[0], 0.55 * dims[1] + (channel == 0 ? -0.5 : 0.5) * spacing, 0.46 * dims[2] };
    const double largest = *std::max_element (dims.begin(), dims.end());
    const double windowSeconds = std::clamp (largest * 0.004, 0.015, 0.09);
    const int order = std::min (12, static_cast<int> (windowSeconds * speedOfSoundMetresPerSecond / *std::min_element (dims.begin(), dims.end())) + 1);

    double direct = 0.0;
    for (size_t a = 0; a < 3; ++a)
        direct += (source[a] - mic[a]) * (source[a] - mic[a]);
    direct = std::sqrt (direct);
    Signal taps (plan.length, 0.0);
    for (int i = -order; i <= order; ++i)
        for (int j = -order; j <= order; ++j)
            for (int k = -order; k <= order; ++k)
            {
                const std::array<int, 3> index{ i, j, k };
                double squared = 0.0;
                for (size_t a = 0; a < 3; ++a)
                {
                    const int n = index[a];
                    const double image = n * dims[a] + (n % 2 == 0 ? source[a] : dims[a] - source[a]);
                    squared += (image - mic[a]) * (image - mic[a]);
                }
                const double distance = std::sqrt (squared);
                const double delaySeconds = (distance - direct) / speedOfSoundMetresPerSecond;
                if (delaySeconds > windowSeconds)
                    continue;
                const double gain = std::pow (reflection, std::abs (i) + std::abs (j) + std::abs (k)) * direct / distance;
                addTap (taps, static_cast<double> (plan.start) + delaySeconds * rate, gain);
            }
    return taps;
}

double energy (const Signal& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        sum += x[i] * x[i];
    return sum;
}

/** One spring of a tank: a delay loop whose group delay grows with frequency, so every trip
    round the spring comes back as a chirp, band-limited as a spring's transducers are. */
Signal springChirps (const RoomPlan& plan, int channel, double decaySeconds)
{
    const auto& design = *plan.design;
    const size_t size = detail::nextPowerOfTwo (2 * plan.length);
    const double loopSeconds = channel == 0 ? 0.0337 : 0.0411;
    const double dispersion = channel == 0 ? 0.55 : 0.7;
    const double topHz = 4500.0 * std::pow (1.5, design.tone);
    detail::Spectrum bins (size / 2 + 1);
    for (size_t k = 1; k < bins.size(); ++k)
    {
        const double hz = static_cast<double> (k) * rate / static_cast<double> (size);
        const double phase = twoPi * loopSeconds * (hz + dispersion * (2.0 / 3.0) * hz * std::sqrt (hz / topHz));
        const double groupDelay = loopSeconds * (1.0 + dispersion * std::sqrt (hz / topHz));
        double factor = 0.0;
        for (int b = 0; b < bandCount; ++b)
            factor += bandWeight (b, hz) * plan.shape.decayFactor[static_cast<size_t> (b)];
        const double loopGain = std::pow (10.0, -3.0 * groupDelay / (decaySeconds * factor));
        const double highPass = 1.0 / std::sqrt (1.0 + std::pow (120.0 / hz, 4.0));
        const double lowPass = 1.0 / std::sqrt (1.0 + std::pow (hz / topHz, 8.0));
        const auto trip = std::polar (1.0, -phase);
        const auto start = std::polar (1.0, -twoPi * hz * static_cast<double> (plan.start) / rate);
        bins[k] = highPass * lowPass * start * trip / (1.0 - loopGain * trip);
    }
    auto chirps = detail::realInverse (bins, size);
    chirps.resize (plan.length);
    return chirps;
}

/** The signal coloured as the room's tail is: each octave at its level. */
Signal coloured (const Signal& x, const BandShape& shape)
{
    auto bins = detail::realForward (x.data(), x.size(), x.size());
    for (size_t k = 1; k < bins.size(); ++k)
    {
        const double hz = static_cast<double> (k) * rate / static_cast<double> (x.size());
        double gain = 0.0;
        for (int b = 0; b < bandCount; ++b)
            gain += bandWeight (b, hz) * shape.gain[static_cast<size_t> (b)];
        bins[k] *= gain;
    }
    return detail::realInverse (bins, x.size());
}

/** Mixes b into a so that b's energy is `share` of a's over the samples from..to. */
void blend (Signal& a, const Signal& b, double share, size_t from, size_t to)
{
    const double scale = std::sqrt (share * energy (a, from, to) / std::max (1e-30, energy (b, from, to)));
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += scale * b[i];
}

/** Discrete repeats of the whole room (tape heads, a slap, canyon walls). */
void addEchoes (const RoomDesign& design, Signal& x)
{
    const Signal dry = x;
    const auto delay = static_cast<size_t> (design.echoDelayMs / 1000.0f * rate);
    double gain = 1.0;
    for (int e = 1; e <= design.echoCount; ++e)
    {
        gain *= design.echoGain;
        const size_t offset = delay * static_cast<size_t> (e);
        for (size_t i = offset; i < x.size(); ++i)
            x[i] += gain * dry[i - offset];
    }
}

/** One channel of the room at this decay, before the stereo image and the level are set. */
Signal roomChannel (const RoomPlan& plan, int channel, double decaySeconds)
{
    const auto& design = *plan.design;
    auto sound = diffuseTail (plan, channel, decaySeconds);
    const size_t early = plan.start + static_cast<size_t> (0.08 * rate);
    if (design.model == RoomModel::space && design.form == TailForm::decay)
        blend (sound, coloured (earlyReflections (plan, channel, decaySeconds), plan.shape), 0.6, plan.start, early);
    if (design.model == RoomModel::spring)
    {
        // The chirps lead; the tail stands for the tank's own diffusion.
        auto chirps = springChirps (plan, channel, decaySeconds);
        blend (chirps, sound, design.family == "Springs" && design.name.contains ("Wet") ? 0.6 : 0.25, 0, plan.length);
        sound = std::move (chirps);
    }
    if (design.echoCount > 0)
        addEchoes (design, sound);
    return sound;
}

/** The stereo room at this decay: its width, a short fade at the end, a fixed energy and the
    24-bit grid. */
juce::AudioBuffer<float> renderRoom (const RoomPlan& plan, double decaySeconds)
{
    const auto& design = *plan.design;
    auto left = roomChannel (plan, 0, decaySeconds);
    auto right = roomChannel (plan, 1, decaySeconds);
    const double rho = design.correlation;
    for (size_t i = 0; i < right.size(); ++i)
        right[i] = rho * left[i] + std::sqrt (1.0 - rho * rho) * right[i];

    const size_t fade = plan.length / 10;
    for (size_t i = 0; i < fade; ++i)
    {
        const double g = 0.5 - 0.5 * std::cos (std::numbers::pi * static_cast<double> (i) / static_cast<double> (fade));
        left[plan.length - 1 - i] *= g;
        right[plan.length - 1 - i] *= g;
    }
    const double total = energy (left, 0, plan.length) + energy (right, 0, plan.length);
    double scale = 1.0 / std::sqrt (std::max (1e-30, total));
    double peak = 0.0;
    for (size_t i = 0; i < plan.length; ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
    scale = std::min (scale, 0.9 / std::max (1e-30, peak));

    juce::AudioBuffer<float> buffer (2, static_cast<int> (plan.length));
    constexpr double grid = 8388608.0; // 2^23
    for (int c = 0; c < 2; ++c)
    {
        const auto& from = c == 0 ? left : right;
        auto* to = buffer.getWritePointer (c);
        for (size_t i = 0; i < plan.length; ++i)
            to[i] = static_cast<float> (std::round (from[i] * scale * grid) / grid);
    }
    return buffer;
}
} // namespace

SynthesisedRoom synthesiseRoom (const RoomDesign& design, std::uint64_t seed)
{
    const auto plan = planRoom (design, seed);
    const double reference = design.referenceDecaySeconds;
    double decay = reference;
    SynthesisedRoom room;
    for (int attempt = 0; attempt < maximumCorrections; ++attempt)
    {
        room.samples = renderRoom (plan, decay);
        room.entry = analyseImpulseResponse (room.samples, rate);
        const double measured = std::max (1e-3, static_cast<double> (room.entry->rt60));
        room.decayError = static_cast<float> (std::abs (measured / reference - 1.0));
        if (room.decayError <= wantedError)
            break;
        decay *= std::clamp (reference / measured, 0.5, 2.0);
    }
    room.entry->id = design.id();
    room.entry->name = design.name;
    room.entry->family = design.family;
    room.entry->searchText = (design.name + " " + design.family + " " + describeRoom (*room.entry)).toLowerCase();
    return room;
}
} // namespace rev
