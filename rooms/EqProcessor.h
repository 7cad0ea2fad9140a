#pragma once

#include "core/words/EqBand.h"

#include <array>
#include <cstddef>

namespace rev
{
/** The eight-band EQ of a stem lane (the part EQ on the dry part, the room EQ on the room send).
    It follows band edits smoothly: frequency and Q glide in the log domain, gain linearly, with
    a 25 ms time constant; a changed type or slope jumps. Coefficients and filtering are in double
    precision. Audio thread only; nothing here allocates or locks. */
class EqProcessor
{
public:
    static constexpr int numBands = 8;
    static constexpr int subBlock = 32;
    static constexpr int groups = 7;
    static constexpr int sectionsPerGroup = 4;

    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1[2]{}, s2[2]{};
    };

    struct Slot
    {
        bool initialised = false;
        int type = 0;
        int slope = 24;
        float freq = 1000.0f;
        float gain = 0.0f;
        float q = 1.0f;
        bool gliding = false;
        // Group 0: the bell, shelf or cut sections; groups 1..6 the band cut's crossover.
        std::array<std::array<Section, sectionsPerGroup>, groups> sections{};
        double bandCutGain = 1.0;
        // The band the slot last took while it sat at that band's values (or inactive), and
        // whether it was active: the same band again changes nothing.
        bool isSettled = false;
        bool settledActive = false;
        EqBand settledBand{};
    };

    /** Filters both channels in place through the eight bands. */
    void process (const EqBand* bands, float* left, float* right, int n) noexcept;

    /** Clears every slot's filter state and glide. */
    void reset() noexcept;

    void setSampleRate (double rate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    /** Computes the slot's sections from its current values. */
    void designBand (int slot) noexcept;

    /** Zeroes the slot's filter state. */
    void clearBand (int slot) noexcept;

    const Slot& getSlot (int slot) const noexcept { return slots[static_cast<std::size_t> (slot)]; }

private:
    bool updateBand (int slot, const EqBand& band) noexcept;
    /** updateBand, skipped for a settled slot that is given its band again. */
    bool takeBand (int slot, const EqBand& band) noexcept;
    void filterBand (Slot& slot, float* left, float* right, int n) noexcept;
    /** The bands run[0 .. bandCount) (none of them a band cut), in that order. */
    void filterCascade (const int* run, int bandCount, float* left, float* right, int n) noexcept;

    std::array<Slot, numBands> slots{};
    double sampleRate = 48000.0;
    double glide = 0.0;
};
} // namespace rev
