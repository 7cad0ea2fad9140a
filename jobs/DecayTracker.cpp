#include "jobs/DecayTracker.h"

#include "core/logging/LogCode.h"
#include "core/logging/Logger.h"
#include "core/text/JsonValue.h"
#include "core/words/PartTable.h"
#include "jobs/StemPrefetcher.h"
#include "jobs/StemSource.h"
#include "jobs/detail/JsonFields.h"
#include "platform/files/AtomicFile.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>

namespace rev
{
namespace
{
constexpr int cacheVersion = 5;
constexpr const char* cacheFileName = "decaytrack.json";

template <typename Number>
JsonValue numberValue (Number value)
{
    if (!std::isfinite (value))
        return JsonValue::fromNumberText ("0");
    char text[64];
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    return JsonValue::fromNumberText (std::string (text, end));
}

/** Three decimals, rounded half away from zero in single precision, as the file keeps them. */
float roundedForCache (float seconds)
{
    return std::round (seconds * 1000.0f) / 1000.0f;
}

/** The folder's cache when it is a version-5 object, else a new one holding only the version. */
JsonValue readCache (const juce::File& folder)
{
    const auto file = folder.getChildFile (cacheFileName);
    auto cache = detail::readJsonObjectFile (file);
    if (detail::isJsonObject (cache) && detail::jsonInt (cache, "version", 0) == cacheVersion)
        return cache;
    auto fresh = JsonValue::makeObject();
    fresh.set ("version", numberValue (cacheVersion));
    return fresh;
}

std::optional<rvb::DecayTrack> cachedTrack (const JsonValue& cache, const char* name, const juce::String& key)
{
    const auto& member = cache.get (name);
    const auto& storedKey = member.get ("key");
    if (!detail::isJsonObject (member) || storedKey.kind() != JsonKind::string || juce::String::fromUTF8 (storedKey.asString().c_str()) != key)
        return std::nullopt;
    rvb::DecayTrack track;
    track.start = detail::jsonNumber (member, "start", 0.0);
    track.hop = detail::jsonNumber (member, "hop", 0.0);
    for (const auto& value : detail::jsonMember (member, "t60").items())
        track.t60.push_back (detail::jsonFloatValue (value, 0.0f));
    return track;
}

JsonValue cacheEntry (const juce::String& key, const rvb::DecayTrack& track)
{
    auto values = JsonValue::makeArray();
    for (const auto v : track.t60)
        values.push (numberValue (roundedForCache (v)));
    auto entry = JsonValue::makeObject();
    entry.set ("key", JsonValue::fromString (key.toStdString()));
    entry.set ("start", numberValue (track.start));
    entry.set ("hop", numberValue (track.hop));
    entry.set ("t60", std::move (values));
    return entry;
}

/** Replaces the cache whole or not at all; a failed write leaves the previous file, unreported. */
void writeCache (const juce::File& folder, const JsonValue& cache)
{
    platform::replaceFileContents (folder.getChildFile (cacheFileName).getFullPathName().toStdString(), cache.toJson(),
                                   platform::FileAccess::readableAsUmaskAllows);
}
} // namespace

juce::String decayCacheKey (const juce::File& folder, int part)
{
    const juce::String name (partWord (part));
    const auto dry = folder.getChildFile ("dry_" + name + ".wav");
    const auto room = folder.getChildFile ("room_" + name + ".wav");
    const auto modified = room.existsAsFile() ? room.getLastModificationTime().toMilliseconds() : 0;
    return juce::String (dry.getSize()) + ":" + juce::String (room.getSize()) + ":" + juce::String (modified);
}

rvb::DecayTrackOptions trackerDecayOptions()
{
    return { 1.5, 35.0, 0.25, 10.0, 1.8, 1.8, true };
}

/** The tracker's thread with its queue, flag and analysis. Destroyed only once its thread has
    left run(); a tracker that gives up waiting abandons it instead, and the thread then lets go
    of the analysis and the queue as it ends. */
class DecayTracker::Worker : public juce::Thread
{
public:
    explicit Worker (Analysis analyse)
        : juce::Thread ("Corvane room decay")
        , analysis (std::move (analyse))
    {
    }

    void add (std::weak_ptr<StemSource> source)
    {
        {
            const std::lock_guard<std::mutex> hold (mutex);
            queue.push_back (std::move (source));
        }
        notify();
    }

    void stop()
    {
        cancel = true;
        signalThreadShouldExit();
        notify();
    }

    /** True when run() had not ended: the thread then owns this object from here on. */
    bool abandon()
    {
        const std::lock_guard<std::mutex> hold (mutex);
        isAbandoned = !hasEnded;
        return isAbandoned;
    }

    void run() override
    {
        work();
        const std::lock_guard<std::mutex> hold (mutex);
        hasEnded = true;
        if (isAbandoned)
        {
            queue.clear();
            analysis = nullptr;
        }
    }

private:
    void work()
    {
        while (!threadShouldExit())
        {
            if (auto source = takeNext())
            {
                try
                {
                    measure (*source);
                }
                catch (const std::exception&)
                {
                    // Out of memory for one part's transforms: the source keeps the tracks it has,
                    // and its other parts answer from meta.json.
                }
                continue;
            }
            wait (-1);
        }
    }

    std::shared_ptr<StemSource> takeNext()
    {
        const std::lock_guard<std::mutex> hold (mutex);
        while (!queue.empty())
        {
            auto source = queue.front().lock();
            queue.pop_front();
            if (source != nullptr)
                return source;
        }
        return nullptr;
    }

    void measure (StemSource& source);

    Analysis analysis; // this thread only, until run() has ended
    std::mutex mutex;
    std::deque<std::weak_ptr<StemSource>> queue; // guarded by mutex
    bool hasEnded = false;                       // guarded by mutex: run() is over
    bool isAbandoned = false;                    // guarded by mutex: the tracker went without waiting
    std::atomic<bool> cancel{ false };           // written by the destroying thread, read by the analysis
};

DecayTracker::DecayTracker (Analysis analyse)
    : worker (std::make_unique<Worker> (std::move (analyse)))
{
}

DecayTracker::~DecayTracker()
{
    worker->stop();
    // Every stage of the analysis reads the flag, so the thread ends by itself; it is never
    // killed, as a killed thread could leave a lock held or a temporary file behind. Past the
    // limit it is left running with the state it uses: a few bytes kept for good beat a host's
    // teardown that never ends.
    if (!worker->waitForThreadToExit (stopLimitMs) && worker->abandon())
    {
        LogFields fields;
        fields.add (stopLimitMs);
        logEvent (LogCode::decayTrackerLeftRunning, fields);
        // Kept where the process can still reach it, so it is never freed and a leak check sees
        // it held rather than lost.
        static std::mutex keptLock;
        static auto* kept = new std::vector<Worker*>();
        const std::lock_guard<std::mutex> guard (keptLock);
        kept->push_back (worker.release());
        return;
    }
    // run() has ended: what is left of the thread is its own exit.
    worker->waitForThreadToExit (-1);
}

std::unique_ptr<DecayTracker> DecayTracker::createShared()
{
    auto made = std::make_unique<DecayTracker>();
    made->start (juce::Thread::Priority::low);
    return made;
}

void DecayTracker::addToInstance (std::weak_ptr<StemSource> source)
{
    SharedService<DecayTracker>::ifExists ([&source] (DecayTracker& tracker)
                                           { tracker.add (std::move (source)); });
}

void DecayTracker::add (std::weak_ptr<StemSource> source)
{
    worker->add (std::move (source));
}

void DecayTracker::start (juce::Thread::Priority priority)
{
    worker->startThread (priority);
}

juce::String DecayTracker::threadName() const
{
    return worker->getThreadName();
}

void DecayTracker::Worker::measure (StemSource& source)
{
    auto cache = readCache (source.folder());
    bool isChanged = false;
    for (int p = 0; p < kPartCount && !threadShouldExit(); ++p)
    {
        if (!source.isPresent (p) || source.hasDecayTrack (p))
            continue;
        const auto key = decayCacheKey (source.folder(), p);
        if (auto cached = cachedTrack (cache, partWord (p), key))
        {
            source.setDecayTrack (p, std::make_shared<const rvb::DecayTrack> (std::move (*cached)));
            continue;
        }

        const rvb::BlockReader dry = [&source, p] (std::int64_t s, int n, float* l, float* r)
        { source.readPart (p, StemSource::PartSignal::dry, s, n, l, r); };
        const rvb::BlockReader room = [&source, p] (std::int64_t s, int n, float* l, float* r)
        { source.readPart (p, StemSource::PartSignal::room, s, n, l, r); };
        auto track = analysis (dry, room, source.lengthInSamples(), source.sampleRate(), &cancel, trackerDecayOptions());
        if (threadShouldExit() || cancel.load())
            return; // this part's result and the pending write are dropped

        cache.set (partWord (p), cacheEntry (key, track));
        isChanged = true;
        source.setDecayTrack (p, std::make_shared<const rvb::DecayTrack> (std::move (track)));
    }
    if (isChanged)
        writeCache (source.folder(), cache);
}
} // namespace rev
