#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace rev
{
/** Measures and clears the cache folder, which may be any folder the user picked (Documents, say):
    only the product's own entries count and only they are ever moved. An own entry is a real
    folder (never a link) that holds a file "source.wav" or "meta.json", that holds nothing, or
    that lies under a folder "Tracks" as a session's instance folder (named by its id) or a take
    inside one. Clearing moves folders to the Trash and never deletes one that will not go; it
    leaves what is kept, and every folder that a live session of any process holds open (see
    rev::AnalysisFolderHold). Sizes are walked without following links.

    Thread contract: a plain object of the file system; its operations run on whichever thread
    calls them (the settings page's workers) and stop early when the cancel flag is set. */
class CacheCleaner
{
public:
    using Cancel = std::atomic<bool>;

    struct Figures
    {
        std::int64_t bytes = 0;
        std::int32_t count = 0;
    };

    struct Measurement
    {
        Figures all;   // everything of the product's, this track's folders outside the cache included
        Figures track; // this track's folders
    };

    /** What a clearing did: folders moved to the Trash, own folders the Trash refused (they stay
        where they were), and folders left because they were kept, held open or not the product's. */
    struct Clearing
    {
        int moved = 0;
        int notMoved = 0;
        int left = 0;
    };

    explicit CacheCleaner (juce::File cacheFolder);

    const juce::File& folder() const noexcept { return cache; }

    /** Calls the function with each own entry: each folder directly in the cache folder but the
        one named exactly "Tracks", and each take inside an instance folder of "Tracks". */
    void forEachEntry (const Cancel& cancel, const std::function<void (const juce::File&)>& function) const;

    /** Whether a folder is one of the product's own (the class comment says which). */
    static bool isOwnEntry (const juce::File& folder);

    /** The bytes of every regular file below the folder at any depth; links are counted as
        nothing and never followed. Returns the sum so far once the cancel flag is set. */
    static std::int64_t folderBytes (const juce::File& folder, const Cancel& cancel);

    Measurement measure (const std::vector<juce::File>& trackFolders, const Cancel& cancel) const;

    /** Moves the folders (and with `everything` every entry of the cache) to the Trash, but for
        the kept ones (a kept folder, one inside it or one holding it; paths compared ignoring
        case) and those held open. With `everything` it then removes the empty instance folders
        of "Tracks". */
    Clearing clear (std::vector<juce::File> folders, bool everything, const std::vector<juce::File>& keep, const Cancel& cancel) const;

private:
    juce::File cache;
};

/** "N folders could not be moved to the Trash" (one folder in the singular); empty for 0. */
juce::String notMovedText (int folders);
} // namespace rev
