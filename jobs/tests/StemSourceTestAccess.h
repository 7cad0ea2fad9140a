#pragma once

#include "jobs/StemSource.h"

#include <memory>

namespace rev
{
/** Lets tests build a source by hand (a result's facts without its files, or one that no
    process-wide service knows) and give an opened source a decay track as the decay tracker
    would. Test threads only, before the source is shared. */
struct StemSourceTestAccess
{
    /** What a factory fills in; a test sets what its case needs. */
    static auto& contents (StemSource& source) { return source.contents; }

    /** The factories hand sources out read-only; every source is made writable, so the cast is
        sound. */
    static void setDecayTrack (const StemSource& source, int part, std::shared_ptr<const rvb::DecayTrack> track)
    {
        const_cast<StemSource&> (source).setDecayTrack (part, std::move (track));
    }
};
} // namespace rev
