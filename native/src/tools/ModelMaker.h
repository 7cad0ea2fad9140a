#pragma once

#include "native/src/model/ModelContainer.h"

#include <cstdint>
#include <vector>

namespace rvb
{
/** A run of bands of equal width: `bands` bands of `bins` frequency bins each. */
struct BandGroupShape
{
    int bands = 0;
    int bins = 0;
};

/** The engine's band layout: 63 bands over the 1025 bins, narrow at the bottom. */
std::vector<BandGroupShape> standardBandLayout();

/** Five wide bands of 205 bins: a fifth of the tokens, for models whose masks don't depend on
    the audio. */
std::vector<BandGroupShape> coarseBandLayout();

/** The depth of the engine's real networks: random models and benchmarks use it by default, so
    that their figures are the cost of a real-sized network. */
inline constexpr int kRealModelDepth = 12;

/** The sizes and options of a band-split transformer model (the runner checks them). */
struct ModelShape
{
    int kind = 0; // 2: de-reverb network
    int depth = 1;
    int heads = 8;
    int headWidth = 64;
    int chunk = 588800;
    int estimators = 1;
    bool conditioned = false;
    std::vector<BandGroupShape> groups = standardBandLayout();
};

/** The shipped shapes: six-part separation (window 588800) and conditioned de-reverb (261120). */
ModelShape separationShape (int depth);
ModelShape dereverbShape (int depth);

/** A model with seeded random weights of sensible scale (unit-variance products). */
ModelParts makeRandomModel (const ModelShape& shape, uint64_t seed);

/** A model whose masks are constant: estimator k passes `shares[k]` of every bin; a conditioned
    model's strength changes nothing. */
ModelParts makePassThroughModel (const ModelShape& shape, const std::vector<float>& shares);

/** Builds model parts tensor by tensor: the manifest, the metadata and the weights. */
class ModelPartsWriter
{
public:
    /** Appends a tensor (dims outermost first) whose values come from `values`. */
    void add (uint32_t id, const std::vector<int64_t>& dims, const std::vector<float>& values);
    void meta (uint32_t key, const std::string& value);

    ModelParts parts;
};
} // namespace rvb
