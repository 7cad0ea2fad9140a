/*
 * Adds the power of the new room to an output series by convolving the energy columns with the
 * room's power profile, shifted by the pre-delay. The chooser at the end compares the size of the
 * job with a fixed limit and hands it to a plain double loop or to a convolution by transform.
 * Both add into newRoom, whose size on entry sets the number of columns, so the caller has to size
 * and fill it first.
 */
#include "ui/views/envelopes/detail/NewRoomSpread.h"

#include "rooms/LinearConvolution.h"

#include <algorithm>
#include <cstdint>

namespace rev::ui::detail
{
namespace
{
constexpr double energyFloor = 1e-16;
// Below this many multiply-adds the direct sum is quicker than three transforms.
constexpr std::int64_t directWorkLimit = 1 << 16;
} // namespace

// The inner loop checks just the upper end of newRoom, so predelayColumns has to be 0 or more.
void spreadNewRoomDirect (const std::vector<double>& energy, const std::vector<double>& profile, int predelayColumns,
                          std::vector<double>& newRoom)
{
    const auto width = static_cast<std::int64_t> (newRoom.size());
    const auto length = static_cast<std::int64_t> (profile.size());
    for (std::int64_t i = 0; i < static_cast<std::int64_t> (energy.size()); ++i)
    {
        const double e = energy[static_cast<size_t> (i)];
        // The negated comparison skips NaN as well as energy at or below the floor.
        if (!(e > energyFloor))
            continue;
        for (std::int64_t k = 0; k < length && i + predelayColumns + k < width; ++k)
            newRoom[static_cast<size_t> (i + predelayColumns + k)] += e * profile[static_cast<size_t> (k)];
    }
}

void spreadNewRoomByTransform (const std::vector<double>& energy, const std::vector<double>& profile, int predelayColumns,
                               std::vector<double>& newRoom)
{
    const auto width = static_cast<std::int64_t> (newRoom.size());
    const auto room = width - predelayColumns; // output columns the spread can reach
    if (room <= 0 || profile.empty())
        return;

    // Only the stretch between the first and last counted column enters, so the silence around it
    // stays exactly 0 instead of taking the transform's rounding noise.
    std::int64_t first = -1, last = -1;
    for (std::int64_t i = 0; i < std::min (room, static_cast<std::int64_t> (energy.size())); ++i)
        if (energy[static_cast<size_t> (i)] > energyFloor)
        {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        return;

    std::vector<double> counted (static_cast<size_t> (last - first + 1), 0.0);
    for (std::int64_t i = first; i <= last; ++i)
        if (const double e = energy[static_cast<size_t> (i)]; e > energyFloor)
            counted[static_cast<size_t> (i - first)] = e;

    // The first counted column lies below room, so start is below width and at least one output
    // column is asked for. With width 400, first 100 and a pre-delay of 5, start is 105 and 295
    // columns remain.
    const auto start = first + predelayColumns;
    const auto spread = linearConvolution (counted, profile, static_cast<size_t> (width - start));
    for (size_t t = 0; t < spread.size(); ++t)
        newRoom[static_cast<size_t> (start) + t] += std::max (spread[t], 0.0); // powers are never negative
}

void spreadNewRoom (const std::vector<double>& energy, const std::vector<double>& profile, int predelayColumns, std::vector<double>& newRoom)
{
    // Multiplied in 64 bits so that long series can't overflow. 256 columns by 256 profile values
    // give exactly 65536 and still take the direct sum.
    const auto work = static_cast<std::int64_t> (energy.size()) * static_cast<std::int64_t> (profile.size());
    if (work <= directWorkLimit)
        spreadNewRoomDirect (energy, profile, predelayColumns, newRoom);
    else
        spreadNewRoomByTransform (energy, profile, predelayColumns, newRoom);
}
} // namespace rev::ui::detail
