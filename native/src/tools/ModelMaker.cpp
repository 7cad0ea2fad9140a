/*
 * Builds band-split network models in memory, with either random weights or constant masks. The
 * shape functions set the sizes, and addShape walks a shape in a fixed order, asks a filler for
 * the values and hands each finished tensor to ModelPartsWriter. The random and pass-through
 * makers run the same walk with different fillers, so one shape gives the same tensor ids and dims
 * in both. The writer gathers manifest, metadata and weights in one ModelParts, which is returned
 * when the walk ends.
 */
#include "native/src/tools/ModelMaker.h"

#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>

namespace rvb
{
namespace
{
constexpr int modelWidth = 256;
constexpr int hidden = 1024;
constexpr int strengthWidth = 64;

// std::accumulate works in the type of its start value, so the 64-bit 1 keeps large products from
// overflowing an int. Empty dims give 1.
int64_t product (const std::vector<int64_t>& dims)
{
    return std::accumulate (dims.begin(), dims.end(), static_cast<int64_t> (1), std::multiplies<>());
}

/** Fills every tensor of a shape; `value` gets the tensor's role and the value's flat index. */
enum class Role
{
    norm,
    matrix,
    bias,
    gateBias,
    valueBias,
    strength
};

using Filler = std::function<float (Role, int64_t fanIn, int64_t index, int64_t width)>;

// The order of the tensors matters: the random filler draws one number per value, so moving,
// adding or resizing a tensor changes the weights drawn after it for the same seed.
void addShape (ModelPartsWriter& w, const ModelShape& s, const Filler& fill)
{
    const int64_t D = modelWidth;
    const int64_t H = s.heads;
    auto tensor = [&] (uint32_t id, std::vector<int64_t> dims, Role role, int64_t fanIn, int64_t width = 0)
    {
        std::vector<float> values (static_cast<size_t> (product (dims)));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = fill (role, fanIn, static_cast<int64_t> (i), width);
        w.add (id, dims, values);
    };

    w.meta (1, std::to_string (s.kind));
    w.meta (3, std::to_string (modelWidth));
    w.meta (4, std::to_string (s.depth));
    w.meta (5, std::to_string (s.heads));
    w.meta (6, std::to_string (s.headWidth));
    w.meta (7, "2048");
    w.meta (8, "512");
    w.meta (9, std::to_string (s.chunk));
    if (s.conditioned)
    {
        w.meta (12, "1");
        w.meta (14, "0.25");
        w.meta (15, "0.5");
        w.meta (16, "0.75");
        w.meta (28, "1");
    }

    tensor (16, { D }, Role::norm, 1);
    if (s.conditioned)
    {
        tensor (32, { strengthWidth, 4 }, Role::strength, 4);
        tensor (33, { strengthWidth }, Role::strength, 1);
    }
    // Each unit of depth makes two blocks. The clamp turns a negative depth into no blocks;
    // without it the cast to unsigned would make a huge count.
    for (uint32_t t = 0; t < static_cast<uint32_t> (2 * std::max (s.depth, 0)); ++t)
    {
        if (s.conditioned)
        {
            tensor (256 + 2 * t, { 2 * D, strengthWidth }, Role::strength, strengthWidth);
            tensor (257 + 2 * t, { 2 * D }, Role::strength, 1);
        }
        // Blocks start 16 ids apart and use offsets up to 13, so they can't collide: t = 1 starts
        // at 65552.
        const uint32_t base = 65536 + 16 * t;
        tensor (base, { D }, Role::norm, 1);
        tensor (base + 2, { 1536, D }, Role::matrix, D);
        tensor (base + 4, { H, D }, Role::matrix, D);
        tensor (base + 5, { H }, Role::bias, 1);
        tensor (base + 6, { D, 512 }, Role::matrix, 512);
        tensor (base + 8, { D }, Role::norm, 1);
        tensor (base + 10, { hidden, D }, Role::matrix, D);
        tensor (base + 11, { hidden }, Role::bias, 1);
        tensor (base + 12, { D, hidden }, Role::matrix, hidden);
        tensor (base + 13, { D }, Role::bias, 1);
    }
    for (uint32_t g = 0; g < s.groups.size(); ++g)
    {
        const int64_t C = s.groups[g].bands;
        const int64_t W = 4 * s.groups[g].bins;
        // Per-band matrices have their input size before their output size, the reverse of the
        // block matrices above. The fan-in is therefore the middle dim: W here, D and then hidden
        // in the estimators.
        tensor (131072 + 8 * g, { C, W, D }, Role::matrix, W);
        tensor (131072 + 8 * g + 1, { C, D }, Role::bias, 1);
        tensor (131072 + 8 * g + 2, { C, W }, Role::norm, 1);
    }
    for (uint32_t k = 0; k < static_cast<uint32_t> (s.estimators); ++k)
    {
        for (uint32_t g = 0; g < s.groups.size(); ++g)
        {
            const int64_t C = s.groups[g].bands;
            const int64_t W = 4 * s.groups[g].bins;
            // Estimators are 256 ids apart and groups 8, which leaves room for 32 groups per
            // estimator. For k = 1 and g = 2 the base is 196880.
            const uint32_t base = 196608 + 256 * k + 8 * g;
            tensor (base, { C, D, hidden }, Role::matrix, D);
            tensor (base + 1, { C, hidden }, Role::bias, 1);
            tensor (base + 2, { C, hidden, 2 * W }, Role::matrix, hidden);
            // Biases of the value half come first, then those of the gate half.
            std::vector<float> biases (static_cast<size_t> (C * 2 * W));
            // The role changes within a row, so this tensor can't go through the helper above. The
            // fan-in argument carries the estimator's number instead, and the index restarts at
            // each band. With 2 bins per band W is 8: indices 0 to 7 are value biases, 8 to 15
            // gate biases.
            for (int64_t i = 0; i < C * 2 * W; ++i)
                biases[static_cast<size_t> (i)] = fill ((i % (2 * W)) < W ? Role::valueBias : Role::gateBias,
                                                        static_cast<int64_t> (k), i % (2 * W), W);
            w.add (base + 3, { C, 2 * W }, biases);
        }
    }
}

/** Random numbers that are the same on every platform (the standard distributions are not). */
class Uniform
{
public:
    explicit Uniform (uint64_t seed)
        : engine (seed)
    {
    }
    /** The next value, uniform in [-1, 1). */
    float next() { return static_cast<float> (static_cast<double> (engine() >> 11) / 9007199254740992.0 * 2.0 - 1.0); }

private:
    std::mt19937_64 engine;
};
} // namespace

std::vector<BandGroupShape> standardBandLayout()
{
    // 48 + 48 + 96 + 192 + 384 + 256 + 1 = 1025 bins.
    return { { 24, 2 }, { 12, 4 }, { 8, 12 }, { 8, 24 }, { 8, 48 }, { 2, 128 }, { 1, 1 } };
}

std::vector<BandGroupShape> coarseBandLayout()
{
    return { { 5, 205 } };
}

ModelShape separationShape (int depth)
{
    ModelShape s;
    s.kind = 0;
    s.depth = depth;
    s.chunk = 588800;
    s.estimators = 6;
    return s;
}

ModelShape dereverbShape (int depth)
{
    ModelShape s;
    s.kind = 2;
    s.depth = depth;
    s.chunk = 261120;
    s.estimators = 1;
    // Makes addShape write the strength tensors and their extra metadata.
    s.conditioned = true;
    return s;
}

void ModelPartsWriter::add (uint32_t id, const std::vector<int64_t>& dims, const std::vector<float>& values)
{
    if (static_cast<int64_t> (values.size()) != product (dims))
        throw std::logic_error ("tensor values don't match its dims");
    // A manifest line holds id, byte offset, value count, number of dims and the dims. The offset
    // is the size of the weights so far, so the line must be built before the values are appended.
    // The first tensor of a shape gives "16 0 256 1 256", and the next one starts at byte 1024.
    parts.manifest += std::to_string (id) + ' ' + std::to_string (parts.weights.size() * 4) + ' '
                      + std::to_string (values.size()) + ' ' + std::to_string (dims.size());
    for (const auto d : dims)
        parts.manifest += ' ' + std::to_string (d);
    parts.manifest += '\n';
    parts.weights.insert (parts.weights.end(), values.begin(), values.end());
}

void ModelPartsWriter::meta (uint32_t key, const std::string& value)
{
    parts.metadata += std::to_string (key) + ' ' + value + '\n';
}

ModelParts makeRandomModel (const ModelShape& shape, uint64_t seed)
{
    Uniform u (seed);
    ModelPartsWriter w;
    addShape (w, shape, [&u] (Role role, int64_t fanIn, int64_t, int64_t)
              {
                  switch (role)
                  {
                      case Role::norm: return 1.0f + 0.2f * u.next();
                      // A uniform value in [-1, 1) has variance 1/3, so this scale gives variance
                      // 1/fanIn, and a sum of fanIn products with unit-variance inputs keeps
                      // variance 1. For a fan-in of 256 the factor is about 0.108.
                      case Role::matrix: return u.next() * std::sqrt (3.0f / static_cast<float> (fanIn));
                      case Role::strength: return 0.1f * u.next();
                      case Role::bias:
                      case Role::gateBias:
                      case Role::valueBias: break;
                  }
                  return 0.1f * u.next(); });
    return w.parts;
}

ModelParts makePassThroughModel (const ModelShape& shape, const std::vector<float>& shares)
{
    // The filler indexes the shares by estimator without a bounds check, so the count has to match
    // before the walk starts.
    if (shares.size() != static_cast<size_t> (shape.estimators))
        throw std::logic_error ("one share per estimator");
    ModelPartsWriter w;
    addShape (w, shape, [&shares] (Role role, int64_t estimator, int64_t index, int64_t)
              {
                  switch (role)
                  {
                      case Role::norm: return 1.0f;
                      // sigmoid (30) is 1 in 32-bit floats, so the gate lets the value through whole.
                      case Role::gateBias: return 30.0f;
                      // Values come four per bin: real and imaginary of left, then of right.
                      case Role::valueBias: return index % 2 == 0 ? shares[static_cast<size_t> (estimator)] : 0.0f;
                      // Zero matrices remove the audio's influence, so the estimators' final
                      // biases alone decide the mask. A share of 1/6 gives each bin 1/6, 0, 1/6,
                      // 0.
                      case Role::matrix:
                      case Role::bias:
                      case Role::strength: break;
                  }
                  return 0.0f; });
    return w.parts;
}
} // namespace rvb
