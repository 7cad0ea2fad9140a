#pragma once

#include <cstdio>

namespace rev::bench
{
/** The machine's one-minute load average (/proc/loadavg), -1 where it can't be read: every timed
    figure is reported beside it, since a shared machine inflates absolute times. */
inline double loadAverage()
{
    double load = -1.0;
    if (auto* file = std::fopen ("/proc/loadavg", "r"))
    {
        if (std::fscanf (file, "%lf", &load) != 1)
            load = -1.0;
        std::fclose (file);
    }
    return load;
}
} // namespace rev::bench
