/*
 * Converts the speed record and its past runs to and from the JSON text kept in the settings, and
 * limits how many runs are kept. Parsing replaces absent fields with fallbacks, drops unusable
 * runs and works out afresh whether the record is valid. Writing must use the same key names as
 * parsing, or a figure silently falls back on the next load. Pruning sorts runs into six classes
 * by mode and length and depends on the list being oldest first.
 */
#include "jobs/EngineSpeedRecord.h"

#include "jobs/detail/JsonFields.h"

#include <array>

namespace rev
{
namespace
{
double number (const JsonValue& o, const char* key, double fallback)
{
    return detail::jsonNumber (o, key, fallback);
}
std::int32_t integer (const JsonValue& o, const char* key, std::int32_t fallback)
{
    return detail::jsonInt (o, key, fallback);
}
bool boolean (const JsonValue& o, const char* key, bool fallback)
{
    return detail::jsonBool (o, key, fallback);
}
juce::String text (const JsonValue& o, const char* key)
{
    return detail::jsonText (o, key);
}
} // namespace

// Text that isn't a JSON object, such as a setting never written, gives the default result rather
// than an error.
StoredEngineSpeed parseEngineSpeed (const juce::String& stored)
{
    StoredEngineSpeed result;
    const auto parsed = detail::parseJsonObject (stored);
    if (!detail::isJsonObject (parsed))
        return result;

    auto& r = result.record;
    r.stamp = text (parsed, "stamp");
    r.device = text (parsed, "device");
    r.adapter = text (parsed, "adapter");
    // Chunk sizes fall back to 0, which fails the validity test below, while the hops fall back to
    // usable sizes. A stored text without chunks therefore can't produce estimates.
    r.sepChunk = integer (parsed, "sepChunk", 0);
    r.derChunk = integer (parsed, "derChunk", 0);
    r.sepHop = integer (parsed, "sepHop", 441728);
    r.derHop = integer (parsed, "derHop", 195968);
    r.sepLoad = number (parsed, "sepLoad", 0.0);
    r.sepWarmup = number (parsed, "sepWarmup", 0.0);
    r.derWarmup = number (parsed, "derWarmup", 0.0);
    r.sepPerWindow = number (parsed, "sepPerWindow", 0.0);
    r.derLoad = number (parsed, "derLoad", 0.0);
    r.derPerWindow = number (parsed, "derPerWindow", 0.0);
    r.resamplePerMinute = number (parsed, "resamplePerMinute", 0.0);
    r.writePerPartMinute = number (parsed, "writePerPartMinute", 0.0);
    r.measurePerPart = number (parsed, "measurePerPart", 0.0);
    r.sepSustain = number (parsed, "sepSustain", 0.0);
    r.derSustain = number (parsed, "derSustain", 0.0);
    r.launch = number (parsed, "launch", 0.4);
    r.silentMix = number (parsed, "silentMix", 0.12);
    r.silentSingle = number (parsed, "silentSingle", 0.08);
    r.provisional = boolean (parsed, "provisional", false);

    for (const auto& item : detail::jsonMember (parsed, "runs").items())
    {
        EngineSpeedRun run;
        run.audio = number (item, "audio", 0.0);
        run.actual = number (item, "actual", 0.0);
        // Both figures end up in ratios and logarithms when estimates are corrected, so they must
        // be positive; the negated form rejects NaN too.
        if (!(run.audio > 0.0 && run.actual > 0.0))
            continue;
        run.rate = number (item, "rate", 44100.0);
        run.parts = integer (item, "parts", 6);
        run.single = boolean (item, "single", false);
        result.runs.push_back (run);
    }

    // Validity isn't stored but derived from the figures, by the same conditions a finished
    // benchmark uses. A zero window time or hop makes the whole record unusable.
    r.valid = r.sepPerWindow > 0.0 && r.derPerWindow > 0.0 && r.sepChunk >= 1 && r.derChunk >= 1 && r.sepHop >= 1
              && r.derHop >= 1;
    return result;
}

juce::String engineSpeedText (const EngineSpeedRecord& r, const std::vector<EngineSpeedRun>& runs)
{
    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the new object by reference count, so nothing here deletes
    // it; the raw pointer is valid while root lives.
    juce::var root (object);
    object->setProperty ("stamp", r.stamp);
    object->setProperty ("device", r.device);
    object->setProperty ("adapter", r.adapter);
    object->setProperty ("sepChunk", static_cast<int> (r.sepChunk));
    object->setProperty ("sepHop", static_cast<int> (r.sepHop));
    object->setProperty ("derChunk", static_cast<int> (r.derChunk));
    object->setProperty ("derHop", static_cast<int> (r.derHop));
    object->setProperty ("sepLoad", r.sepLoad);
    object->setProperty ("sepWarmup", r.sepWarmup);
    object->setProperty ("derWarmup", r.derWarmup);
    object->setProperty ("sepPerWindow", r.sepPerWindow);
    object->setProperty ("derLoad", r.derLoad);
    object->setProperty ("derPerWindow", r.derPerWindow);
    object->setProperty ("resamplePerMinute", r.resamplePerMinute);
    object->setProperty ("writePerPartMinute", r.writePerPartMinute);
    object->setProperty ("measurePerPart", r.measurePerPart);
    object->setProperty ("launch", r.launch);
    object->setProperty ("silentMix", r.silentMix);
    object->setProperty ("silentSingle", r.silentSingle);
    object->setProperty ("sepSustain", r.sepSustain);
    object->setProperty ("derSustain", r.derSustain);
    object->setProperty ("provisional", r.provisional);

    juce::Array<juce::var> items;
    for (const auto& run : runs)
    {
        // Each run's object is likewise owned by the var that is added to the array.
        auto* item = new juce::DynamicObject();
        item->setProperty ("audio", run.audio);
        item->setProperty ("rate", run.rate);
        item->setProperty ("parts", static_cast<int> (run.parts));
        item->setProperty ("single", run.single);
        item->setProperty ("actual", run.actual);
        items.add (juce::var (item));
    }
    object->setProperty ("runs", items);

    // Written on a single line, with up to 15 decimal places so that small per-window times
    // survive being saved and loaded.
    return juce::JSON::toString (root, true, 15);
}

// Classes 0 to 2 are single mode and 3 to 5 the rest, each split at 30 s and 120 s. A 45 s run is
// class 1 in single mode and class 4 otherwise; exactly 120 s counts as long. The result indexes
// the six counters in pruneEngineRuns(), so a new class needs a larger array there.
int engineRunClass (const EngineSpeedRun& run)
{
    const int length = run.audio < 30.0 ? 0 : (run.audio < 120.0 ? 1 : 2);
    return length + (run.single ? 0 : 3);
}

// Keeps the last six runs of each class and leaves the survivors in order, so frequent short jobs
// can't push out the few long ones.
void pruneEngineRuns (std::vector<EngineSpeedRun>& runs)
{
    std::array<int, 6> counts{};
    for (const auto& run : runs)
        ++counts[static_cast<size_t> (engineRunClass (run))];

    std::vector<EngineSpeedRun> kept;
    kept.reserve (runs.size());
    for (const auto& run : runs)
    {
        auto& count = counts[static_cast<size_t> (engineRunClass (run))];
        // The count is how many runs of this class are left, this one included. With eight, the
        // first is dropped at 8 and the second at 7; then it stays at 6 and the rest are kept.
        if (count > 6)
            --count;
        else
            kept.push_back (run);
    }
    runs = std::move (kept);
}
} // namespace rev
