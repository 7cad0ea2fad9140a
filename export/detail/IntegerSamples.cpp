#include "export/detail/IntegerSamples.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace rev::detail
{
void floatsToIntegerSamples (const float* source, int* destination, int count) noexcept
{
    constexpr double fullScale = std::numeric_limits<int>::max();
    // Adding 1.5 x 2^52 leaves the rounded integer in the low 32 bits, as juce::roundToInt does.
    constexpr double roundingSum = 6755399441055744.0;
    for (int i = 0; i < count; ++i)
    {
        const double sample = source[i];
        const int rounded = static_cast<int> (std::bit_cast<std::int64_t> (fullScale * sample + roundingSum));
        destination[i] = sample <= -1.0 ? std::numeric_limits<int>::min() : (sample >= 1.0 ? std::numeric_limits<int>::max() : rounded);
    }
}
} // namespace rev::detail
