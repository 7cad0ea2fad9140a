#pragma once

#include "native/src/model/LiveShape.h"
#include "native/src/model/ModelContainer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rvb
{
/** A live model's shape as the maker writes it: the network's sizes, its band layout (by default
    32 bands over the default shape's 2049 bins) and the position of "xhigh". */
struct LiveModelShape : LiveShape
{
    std::vector<int> bands = defaultBands();
    std::string xhigh; // position of "xhigh"; empty: the model has none

    /** 8 x 8, 8 x 16, 8 x 32, 4 x 128, 3 x 256 and one of 321 bins: 32 bands over 2049 bins. */
    static std::vector<int> defaultBands();
};

/** The identity live model: every weight 0 except the filter head's bias, which takes the
    current look-ahead-delayed frame whole (tap 0, real part 1), and the gain head's bias 30
    (its sigmoid is 1 in float): the network passes its input through, delayed by its latency. A
    lower gain bias scales the output by its sigmoid (0 gives half the input). */
ModelParts makeLiveIdentityModel (const LiveModelShape& shape, float gainBias = 30.0f);

/** A live model with seeded random weights of sensible scale (unit-variance products). */
ModelParts makeLiveRandomModel (const LiveModelShape& shape, std::uint64_t seed);
} // namespace rvb
