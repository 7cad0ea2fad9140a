#pragma once

#include "core/words/PartTable.h"
#include "jobs/StemSource.h"
#include "jobs/tests/StemSourceTestAccess.h"

#include <cmath>
#include <memory>

namespace rev::ui::testing
{
/** For the benchmarks and the gallery: a processed result of `seconds` at 48 kHz with all six
    parts present and their envelopes ready, built by hand without files: each part swells and
    falls at its own pace, its room a fraction of it. Not `processed`: the same song as read and
    waiting for its processing, only its original's envelope. */
inline std::shared_ptr<const StemSource> sixPartSong (double seconds, bool processed = true)
{
    auto source = std::make_shared<StemSource>();
    auto& contents = StemSourceTestAccess::contents (*source);
    contents.sampleRate = 48000.0;
    contents.length = static_cast<std::int64_t> (seconds * contents.sampleRate);
    const auto n = static_cast<size_t> ((contents.length + StemSource::envelopeBlock - 1) / StemSource::envelopeBlock);
    auto& e = contents.envelopes;
    e.original.assign (n, 0.0f);
    e.rest.assign (n, 0.03f);
    for (int p = 0; p < kPartCount; ++p)
    {
        auto& dry = e.dry[static_cast<size_t> (p)];
        auto& room = e.room[static_cast<size_t> (p)];
        dry.resize (n);
        room.resize (n);
        for (size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double> (i) / static_cast<double> (n);
            const auto level = static_cast<float> (0.08 + 0.3 * std::pow (std::abs (std::sin (t * (17.0 + 5.0 * p))), 3.0));
            dry[i] = level;
            room[i] = 0.35f * level;
            e.original[i] += level / 3.0f;
        }
        contents.present[static_cast<size_t> (p)] = processed;
    }
    if (!processed)
        for (int p = 0; p < kPartCount; ++p)
        {
            e.dry[static_cast<size_t> (p)].clear();
            e.room[static_cast<size_t> (p)].clear();
        }
    contents.processed = processed;
    contents.envelopesReady = true;
    return source;
}
} // namespace rev::ui::testing
