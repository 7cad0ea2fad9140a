#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace rev::detail
{
/** The rules by which a session trusts a name or a path that came back from a host's project,
    and removes its own folders. Pure functions of the file system; any thread but the audio
    thread. */

/** The name of the inter-process lock a standalone session holds while it lives, and the file
    juce::InterProcessLock keeps it in ("corvane-" + id in /var/tmp, or /tmp without it). */
juce::String instanceLockName (const juce::String& instance);
juce::File instanceLockFile (const juce::String& instance);

/** A stored path as a file: only a path that begins with "/" becomes one (no "~", nothing
    relative); anything else gives no file. */
juce::File fileFromStoredPath (const juce::String& text);

/** The folder made absolute with every link resolved, when it exists and lies strictly inside
    the resolved cache folder (never the cache folder itself or a folder above it). */
std::optional<juce::File> resolvedInsideCache (const juce::File& candidate, const juce::File& cacheFolder);

/** Whether the folder, with links resolved, is exactly cache / "Tracks" / a session id. */
bool isResolvedInstanceFolder (const juce::File& candidate, const juce::File& cacheFolder);

/** Removes the folder and everything in it without following links: a link inside it is removed
    as a link and its target stays. A link given as the folder is removed as a link. True when
    nothing is left. */
bool deleteFolderTree (const juce::File& target);
} // namespace rev::detail
