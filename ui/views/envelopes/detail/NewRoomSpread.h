#pragma once

#include <vector>

namespace rev::ui::detail
{
/** Spreads each column's energy over the columns after it by a room's power profile, starting
    predelayColumns later: newRoom[i + P + k] += energy[i] * profile[k] for every column whose
    energy exceeds 1e-16; what falls past the last column is dropped. Chooses the direct sum for
    small work and the transform otherwise; both give the same values within rounding. Any thread. */
void spreadNewRoom (const std::vector<double>& energy, const std::vector<double>& profile, int predelayColumns, std::vector<double>& newRoom);

/** The direct sum, O(columns x profile length). */
void spreadNewRoomDirect (const std::vector<double>& energy, const std::vector<double>& profile, int predelayColumns,
                          std::vector<double>& newRoom);

/** The same by one linear convolution, O(N log N). */
void spreadNewRoomByTransform (const std::vector<double>& energy, const std::vector<double>& profile, int predelayColumns,
                               std::vector<double>& newRoom);
} // namespace rev::ui::detail
