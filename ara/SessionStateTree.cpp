/*
 * Turns a session into a value tree for saving and rebuilds it from one. The app's tree names one
 * analysis folder and the original file; a plug-in's tree lists takes, each with its recording and
 * the results made with different options. The text form of the options is the key that ties a
 * take to its result, so the options must be restored before the takes. Stored numbers and paths
 * are checked on reading, since a project can hold anything, and older trees have branches of
 * their own.
 */
#include "ara/Session.h"

#include "ara/detail/SessionPaths.h"
#include "ara/detail/StoredOptions.h"
#include "core/ErrorCode.h"
#include "core/logging/Logger.h"
#include "core/text/TreeNumbers.h"
#include "core/words/PartTable.h"

#include <limits>

namespace rev
{
namespace
{
const juce::Identifier sessionType ("SESSION");
const juce::Identifier takeType ("TAKE");
const juce::Identifier resultType ("RESULT");

/** A stored path, normalised the way juce::File holds absolute paths; "" for anything else. */
juce::String storedPathText (const juce::ValueTree& tree, const juce::Identifier& key)
{
    return detail::fileFromStoredPath (tree.getProperty (key).toString()).getFullPathName();
}

double storedDouble (const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    return treeNumber (tree, key).value_or (fallback);
}

/** Host seconds of a take: a day either side of zero at most, so that sample positions computed
    from it stay far inside 64 bits whatever a project holds. */
double storedStart (const juce::ValueTree& tree, const juce::Identifier& key)
{
    // 200000 becomes 86400. At 1.0e6, the highest rate storedRate lets through, that is 8.64e10
    // samples.
    constexpr double limitSeconds = 86400.0;
    return juce::jlimit (-limitSeconds, limitSeconds, storedDouble (tree, key, 0.0));
}

double storedRate (const juce::ValueTree& tree)
{
    const auto rate = storedDouble (tree, "rate", 44100.0);
    // Zero, negative rates, NaN and rates above 1.0e6 become 44100; 48000 passes unchanged.
    return rate > 0.0 && rate <= 1.0e6 ? rate : 44100.0;
}

// 1234.9 gives 1234 and 1.0e20 gives 1.0e15. The negated comparison also turns NaN into 0, which
// must not reach the integer cast.
std::int64_t storedSamples (const juce::ValueTree& tree, const juce::Identifier& key)
{
    const auto value = treeNumber (tree, key).value_or (0.0);
    // A count of samples: whole, not negative, and small enough to add positions to.
    if (!(value > 0.0))
        return 0;
    return static_cast<std::int64_t> (juce::jmin (value, 1.0e15));
}

AnalysisOptions optionsFromTree (const juce::ValueTree& tree)
{
    if (tree.hasProperty ("options"))
        return detail::storedOptionsFromText (tree.getProperty ("options").toString());
    // Trees without an options property carry the names of a mode and a stem instead. A negative
    // index from the stem lookup becomes 0.
    AnalysisOptions older;
    older.single = tree.getProperty ("mode").toString() == "single";
    older.stem = juce::jmax (0, partIndexFromName (tree.getProperty ("stem").toString()));
    older.stems = 63;
    older.strength = 2;
    return older;
}

// Writes the map key unchanged, so restoreTake can use it as a key again. The opened source is not
// stored; it is reopened from the result folder.
juce::ValueTree takeTree (const Session::Take& take)
{
    juce::ValueTree t (takeType);
    t.setProperty ("recording", take.recording.getFullPathName(), nullptr);
    t.setProperty ("start", take.start, nullptr);
    t.setProperty ("rate", take.rate, nullptr);
    t.setProperty ("length", static_cast<juce::int64> (take.length), nullptr);
    for (const auto& [key, resultFolder] : take.results)
    {
        juce::ValueTree r (resultType);
        r.setProperty ("options", key, nullptr);
        r.setProperty ("folder", resultFolder.getFullPathName(), nullptr);
        t.appendChild (r, nullptr);
    }
    return t;
}
} // namespace

juce::ValueTree Session::storeState() const
{
    juce::ValueTree tree (sessionType);
    tree.setProperty ("name", name, nullptr);
    tree.setProperty ("options", options.toText(), nullptr);
    tree.setProperty ("quality", modeName (static_cast<int> (mode.load())), nullptr);
    if (appMode)
    {
        // An unset folder is stored as empty text, which restoreStandalone reads back as an empty
        // session.
        tree.setProperty ("folder", folder.getFullPathName(), nullptr);
        tree.setProperty ("original", original.getFullPathName(), nullptr);
        return tree;
    }
    tree.setProperty ("instance", instance, nullptr);
    for (const auto& take : takes)
        tree.appendChild (takeTree (take), nullptr);
    return tree;
}

// A tree of another type leaves the session untouched. Otherwise running work is cancelled before
// the takes and options it may depend on are replaced.
void Session::restoreState (const juce::ValueTree& tree)
{
    if (!tree.isValid() || !tree.hasType (sessionType))
        return;
    cancel();
    job.reset();
    takes.clear();
    queue.clear();
    name = tree.getProperty ("name").toString();
    options = optionsFromTree (tree);
    publishOptions();
    const bool isStudio = appMode || isBestModeName (tree.getProperty ("quality", "best").toString());
    mode.store (isStudio ? WorkingMode::studio : WorkingMode::live);
    setScope ({});
    sourceStart.store (0.0);
    error = {};
    if (appMode)
        restoreStandalone (tree);
    else
        restorePlugIn (tree);
}

// Rebuilds a take without judging whether it is usable; restorePlugIn decides that. Result folders
// that are gone are left out of the map.
Session::Take Session::restoreTake (const juce::ValueTree& child) const
{
    Take take;
    take.recording = juce::File (storedPathText (child, "recording"));
    take.start = storedStart (child, "start");
    take.rate = storedRate (child);
    take.length = storedSamples (child, "length");
    for (const auto& result : child)
    {
        if (!result.hasType (resultType))
            continue;
        const auto resultFolder = detail::fileFromStoredPath (result.getProperty ("folder").toString());
        if (resultFolder.isDirectory())
            take.results[result.getProperty ("options").toString()] = resultFolder;
    }
    // Just the result for the current options is opened; the others stay as paths. If it is absent
    // or does not open, source stays null.
    if (const auto current = take.results.find (options.toText()); current != take.results.end())
        if (auto opened = StemSource::open (current->second))
            take.source = opened.value();
    return take;
}

void Session::restorePlugIn (const juce::ValueTree& tree)
{
    adoptInstanceId (tree.getProperty ("instance").toString());
    for (const auto& child : tree)
    {
        if (!child.hasType (takeType))
            continue;
        auto take = restoreTake (child);
        // A take is kept for its recording or for an opened result; a result folder for other
        // options does not count here.
        const bool hasRecording = take.recording != juce::File() && take.recording.getChildFile ("source.wav").existsAsFile();
        if (hasRecording || take.source != nullptr)
            takes.push_back (std::move (take));
    }
    if (takes.empty())
        restoreOlderLayout (tree);
    rebuildSource();
    setState (restingState());
    bumpRevision();
}

// One older folder serves as both recording and result. The options are changed to fit what the
// result contains, and if neither the result nor source.wav opens, no take is added.
void Session::restoreOlderLayout (const juce::ValueTree& tree)
{
    const auto older = detail::fileFromStoredPath (tree.getProperty ("folder").toString());
    if (older == juce::File())
        return;
    Take take;
    take.recording = older;
    take.start = storedStart (tree, "anchor");
    if (auto opened = StemSource::open (older))
    {
        const auto& result = opened.value();
        take.source = result;
        take.rate = result->sampleRate();
        take.length = result->lengthInSamples();
        if (result->isSingle())
        {
            options.single = true;
            // Counting down leaves the lowest present part: with parts 1 and 3 present, stem
            // becomes 3 and then 1.
            for (int p = kPartCount - 1; p >= 0; --p)
                if (result->isPresent (p))
                    options.stem = p;
            publishOptions();
        }
        options.strength = juce::jlimit (0, 3, static_cast<int> (result->strength()));
        publishOptions();
        // The key is built after the options have their final values; built earlier, it would not
        // match a later lookup by options.toText().
        take.results[options.toText()] = older;
        takes.push_back (std::move (take));
        return;
    }
    if (auto originalAudio = StemSource::openOriginal (older.getChildFile ("source.wav")))
    {
        take.rate = originalAudio.value()->sampleRate();
        take.length = originalAudio.value()->lengthInSamples();
        takes.push_back (std::move (take));
    }
}

// Tries a finished result, then source.wav in the same folder, then a new import of the original,
// and fails if none is there. Each step that works returns at once.
void Session::restoreStandalone (const juce::ValueTree& tree)
{
    folder = juce::File (storedPathText (tree, "folder"));
    original = juce::File (storedPathText (tree, "original"));
    if (folder == juce::File())
    {
        source.publish (nullptr);
        setState (State::empty);
        bumpRevision();
        return;
    }
    if (auto opened = StemSource::open (folder))
    {
        source.publish (opened.value());
        setState (State::ready);
        bumpRevision();
        return;
    }
    if (auto originalAudio = StemSource::openOriginal (folder.getChildFile ("source.wav")))
    {
        source.publish (originalAudio.value());
        setState (State::readyToProcess);
        bumpRevision();
        return;
    }
    if (original.existsAsFile())
    {
        // importFile sets autoProcessAfterImport to true, so the two assignments that follow must
        // stay after this call.
        importFile (original);
        // The import finishes later: it must not ask for processing then either.
        autoProcessAfterImport = false;
        autoProcess.store (false);
        return;
    }
    source.publish (nullptr);
    logEvent (LogCode::sessionAudioMissing);
    error = Failure (ErrorCode::sessionAudioMissing, "The audio for this session is no longer on this computer.");
    setState (State::failed);
    bumpRevision();
}
} // namespace rev
