/*
 * Builds a model's metadata and weight tensors in memory for a given shape. build runs a
 * LiveWriter, which walks the shape and names each tensor by a numeric id, while a Filler decides
 * the values from the tensor's role. The two model functions differ only in that Filler: one gives
 * fixed values, mostly zeros, the other seeded random numbers. Random values are drawn in the
 * order the tensors are written, so reordering the writes changes the model a seed gives.
 */
#include "native/src/tools/LiveModelMaker.h"

#include "native/src/tools/ModelMaker.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <random>

namespace rvb
{
namespace
{
enum class Part
{
    norm,
    normBias,
    matrix,
    bias,
    filterBias,
    gainBias,
    conditioning
};

/** The shortest text that reads back as the value ("0.03"). */
std::string shortest (float value)
{
    // to_chars without a precision gives the shortest round-trip text and adds no terminating
    // zero, so the string is built from two pointers. 32 characters are enough for a float.
    char text[32];
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    return std::string (text, end);
}

/** value (part, fan-in, flat index) fills one value of a tensor. */
using Filler = std::function<float (Part, int64_t, int64_t)>;

// Keeps only a reference to the shape, so the shape must outlive the writer.
class LiveWriter
{
public:
    LiveWriter (const LiveModelShape& s, Filler f)
        : shape (s)
        , fill (std::move (f))
    {
    }

    void tensor (uint32_t id, std::vector<int64_t> dims, Part part, int64_t fanIn)
    {
        int64_t count = 1;
        for (const auto d : dims)
            count *= d;
        std::vector<float> values (static_cast<size_t> (count));
        // Filled in flat index order, one call a value; a Filler that draws random numbers depends
        // on this.
        for (int64_t i = 0; i < count; ++i)
            values[static_cast<size_t> (i)] = fill (part, fanIn, i);
        writer.add (id, dims, values);
    }

    void linear (uint32_t id, int64_t rows, int64_t cols, Part biasPart = Part::bias)
    {
        // The weights take id and the bias id + 1, so callers step by 2. The fan-in is the column
        // count, the number of inputs to a row.
        tensor (id, { rows, cols }, Part::matrix, cols);
        tensor (id + 1, { rows }, biasPart, 1);
    }

    void metadata();
    void weights();

    const LiveModelShape& shape;
    Filler fill;
    ModelPartsWriter writer;
};

void LiveWriter::metadata()
{
    const auto& s = shape;
    std::string bands;
    for (const int b : s.bands)
        bands += (bands.empty() ? "" : ",") + std::to_string (b);
    const std::pair<uint32_t, std::string> entries[] = {
        { 1, "3" }, { 3, std::to_string (s.width) }, { 4, std::to_string (s.layers) }, { 5, std::to_string (s.heads) }, { 7, std::to_string (s.fftSize) }, { 8, std::to_string (s.hop) }, { 14, "0.3" }, { 15, "0.4" }, { 16, "1.0" }, { 17, std::to_string (s.channels) }, { 18, std::to_string (s.feedForward) }, { 19, std::to_string (s.context) }, { 20, std::to_string (s.lookAhead) }, { 21, std::to_string (s.taps) }, { 22, std::to_string (s.binFeatures) }, { 23, std::to_string (s.conditionWidth) }, { 24, shortest (s.smoothing) }, { 25, s.conditioned ? "1" : "0" }, { 27, bands }
    };
    for (const auto& [key, value] : entries)
        writer.meta (key, value);
    if (!s.xhigh.empty())
        writer.meta (28, s.xhigh);
}

void LiveWriter::weights()
{
    const auto& s = shape;
    const int64_t d = s.width, F = s.feedForward, S = s.binFeatures, E = s.conditionWidth;
    for (uint32_t b = 0; b < s.bands.size(); ++b)
    {
        const int64_t n = 4 * s.bands[b];
        tensor (0x1020000 + 8 * b, { n }, Part::norm, 1);
        tensor (0x1020000 + 8 * b + 1, { n }, Part::normBias, 1);
        linear (0x1020000 + 8 * b + 2, d, n + 2);
        linear (0x1030000 + 2 * b, s.bands[b] * S, d);
    }
    for (uint32_t l = 0; l < static_cast<uint32_t> (s.layers); ++l)
    {
        // A layer has a block of 64 ids: 0 to 7 for four norm pairs, 8 to 15 for the first half
        // and 16 to 23 for the second. The second half of layer 1 thus starts at 0x1010040 + 16 =
        // 0x1010050.
        const uint32_t base = 0x1010000 + 64 * l;
        for (uint32_t k = 0; k < 8; ++k)
            tensor (base + k, { d }, k % 2 == 0 ? Part::norm : Part::normBias, 1);
        for (uint32_t half = 0; half < 2; ++half)
        {
            const uint32_t at = base + 8 + 8 * half;
            linear (at, 3 * d, d);
            linear (at + 2, d, d);
            linear (at + 4, F * d, d);
            linear (at + 6, d, F * d);
        }
    }
    tensor (0x1000030, { d }, Part::norm, 1);
    tensor (0x1000031, { d }, Part::normBias, 1);
    linear (0x1000010, s.taps * s.channels * 2, S, Part::filterBias);
    linear (0x1000012, 1, S, Part::gainBias);
    if (!s.conditioned)
        return;
    tensor (0x1000020, { E, 4 }, Part::conditioning, 4);
    tensor (0x1000021, { E }, Part::conditioning, 1);
    for (uint32_t j = 0; j < static_cast<uint32_t> (2 * s.layers); ++j)
    {
        tensor (0x1000100 + 2 * j, { 2 * d, E }, Part::conditioning, E);
        tensor (0x1000100 + 2 * j + 1, { 2 * d }, Part::conditioning, 1);
    }
}

ModelParts build (const LiveModelShape& shape, Filler fill)
{
    LiveWriter w (shape, std::move (fill));
    w.metadata();
    w.weights();
    return w.writer.parts;
}
} // namespace

std::vector<int> LiveModelShape::defaultBands()
{
    // 32 bands with 64 + 128 + 256 + 512 + 768 + 321 = 2049 bins in total, the bin count of a real
    // FFT of 4096 points.
    std::vector<int> bands;
    const std::pair<int, int> groups[] = { { 8, 8 }, { 8, 16 }, { 8, 32 }, { 4, 128 }, { 3, 256 }, { 1, 321 } };
    for (const auto& [count, bins] : groups)
        bands.insert (bands.end(), static_cast<size_t> (count), bins);
    return bands;
}

ModelParts makeLiveIdentityModel (const LiveModelShape& shape, float gainBias)
{
    // With the matrices zero, a linear step gives its bias alone whatever its input, so the filter
    // and gain come from filterBias and gainBias.
    return build (shape, [gainBias] (Part part, int64_t, int64_t index)
                  {
                      switch (part)
                      {
                          case Part::norm: return 1.0f;
                          // Tap 0 is the frame look-ahead frames back; its real part for both
                          // channels (values 0 and 2 of the tap) is 1.
                          case Part::filterBias: return index == 0 || index == 2 ? 1.0f : 0.0f;
                          case Part::gainBias: return gainBias;
                          case Part::normBias:
                          case Part::matrix:
                          case Part::bias:
                          case Part::conditioning: break;
                      }
                      return 0.0f; });
}

ModelParts makeLiveRandomModel (const LiveModelShape& shape, std::uint64_t seed)
{
    std::mt19937_64 engine (seed);
    // The top 53 bits divided by 2 to the power of 53 give 0 up to 1, stretched here to -1 up to
    // 1. Without a library distribution the sequence does not depend on the standard library in
    // use.
    auto uniform = [&engine]
    { return static_cast<float> (static_cast<double> (engine() >> 11) / 9007199254740992.0 * 2.0 - 1.0); };
    return build (shape, [&uniform] (Part part, int64_t fanIn, int64_t index)
                  {
                      switch (part)
                      {
                          case Part::norm: return 1.0f + 0.2f * uniform();
                          // Uniform values up to r in size have variance r * r / 3, so this limit
                          // gives 1 / fanIn, and a sum over fanIn independent inputs of unit
                          // variance keeps that variance. For a fan-in of 300 the limit is 0.1.
                          case Part::matrix: return uniform() * std::sqrt (3.0f / static_cast<float> (fanIn));
                          case Part::filterBias: return (index == 0 || index == 2 ? 1.0f : 0.0f) + 0.1f * uniform();
                          // Draws no random number, so it does not shift the values drawn after
                          // it.
                          case Part::gainBias: return 2.0f;
                          case Part::conditioning: return 0.1f * uniform();
                          case Part::normBias:
                          case Part::bias: break;
                      }
                      return 0.1f * uniform(); });
}
} // namespace rvb
