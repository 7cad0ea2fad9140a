#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rev
{
/** Band types, stored as integers in trees and files. */
enum class EqType : std::int32_t
{
    bell = 0,
    lowShelf = 1,
    highShelf = 2,
    lowCut = 3,
    highCut = 4,
    bandCut = 5
};

/** A band's role in the simple EQ's tone dials; none is an advanced band. */
enum class EqRole : std::int32_t
{
    none = 0,
    lowCut = 1,
    low = 2,
    high = 3,
    highCut = 4
};

/** One band of an eight-band EQ. The default value is the empty band: not used, on, Bell at
    1000 Hz, 0 dB, Q 1, slope 24, no role. A plain value, safe on any thread. */
struct EqBand
{
    bool used = false;
    bool on = true;
    EqType type = EqType::bell;
    float freq = 1000.0f;
    float gain = 0.0f;
    float q = 1.0f;
    std::int32_t slope = 24;
    EqRole role = EqRole::none;
};

constexpr int kEqBandCount = 8;

/** An EQ is always exactly eight bands; a band's slot is its identity. */
using EqBands = std::array<EqBand, kEqBandCount>;

/** Fills every slot with the empty band (a flat EQ). */
inline void defaultEqBands (EqBands& bands) noexcept
{
    bands.fill (EqBand{});
}

/** A used band with the given settings. */
inline EqBand usedEqBand (EqType type, float freq, float gain, float q, std::int32_t slope,
                          EqRole role = EqRole::none, bool on = true) noexcept
{
    EqBand band;
    band.used = true;
    band.on = on;
    band.type = type;
    band.freq = freq;
    band.gain = gain;
    band.q = q;
    band.slope = slope;
    band.role = role;
    return band;
}

inline EqBands flatEqBands() noexcept
{
    return EqBands{};
}

/** Field by field over all eight bands; a NaN makes the sets differ. */
inline bool sameEqBands (const EqBands& a, const EqBands& b) noexcept
{
    for (int i = 0; i < kEqBandCount; ++i)
    {
        const auto& x = a[static_cast<std::size_t> (i)];
        const auto& y = b[static_cast<std::size_t> (i)];

        if (x.used != y.used || x.on != y.on || x.type != y.type || x.slope != y.slope || x.role != y.role
            || !(x.freq == y.freq) || !(x.gain == y.gain) || !(x.q == y.q))
            return false;
    }
    return true;
}
} // namespace rev
