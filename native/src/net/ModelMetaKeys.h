#pragma once

#include <cstdint>

namespace rvb
{
/** The keys of a network model's integer metadata, as the model files number them. */
struct ModelMetaKey
{
    static constexpr uint32_t kind = 1; // modelKindDereverb for the de-reverb network
    static constexpr uint32_t dimension = 3;
    static constexpr uint32_t depth = 4;
    static constexpr uint32_t heads = 5;
    static constexpr uint32_t headWidth = 6;
    static constexpr uint32_t fftLength = 7;
    static constexpr uint32_t hopLength = 8;
    static constexpr uint32_t chunk = 9;
    static constexpr uint32_t windowOverlap = 10;
    static constexpr uint32_t windowGroup = 11;
    static constexpr uint32_t isConditioned = 12;
};

/** The model kind value of the de-reverb network. */
inline constexpr int32_t modelKindDereverb = 2;
} // namespace rvb
