#pragma once

#include "ara/CorvaneModel.h"

namespace rev
{
/** Sets up what only the document controller's work would leave in a source (queued stretches, a
    current stretch, a read under way) and reaches its worker and host reader. */
struct CorvaneAudioSourceTestAccess
{
    static void setQueue (CorvaneAudioSource& source, std::vector<CorvaneAudioSource::SampleRange> queue) { source.queue = std::move (queue); }
    static void setCurrent (CorvaneAudioSource& source, CorvaneAudioSource::SampleRange current) { source.current = current; }
    static void setBusy (CorvaneAudioSource& source, bool busy) { source.busy.store (busy); }
    static bool hasWorker (const CorvaneAudioSource& source) { return source.worker != nullptr; }
    static std::shared_ptr<ara::ARAAudioSourceReader>& reader (CorvaneAudioSource& source) { return source.reader; }
};
} // namespace rev
