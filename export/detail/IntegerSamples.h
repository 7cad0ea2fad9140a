#pragma once

namespace rev::detail
{
/** Float samples as JUCE's integer audio writers take them from writeFromFloatArrays: clipped at
    full scale and rounded half to even by the same double-precision sum, so that the bytes are
    the same, but in a loop the compiler vectorises. No allocation; any thread. */
void floatsToIntegerSamples (const float* source, int* destination, int count) noexcept;
} // namespace rev::detail
