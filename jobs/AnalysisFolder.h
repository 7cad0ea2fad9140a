#pragma once

#include "core/Expected.h"
#include "core/words/AnalysisOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace rev
{
/** Analysis folders: one per processing request, holding `source.wav`, the engine's outputs and
    the job's logs. These functions run on whichever thread calls them; prepareSourceWav runs on
    an import worker and calls its callback there. */

/** Creates base / (legal name cut to 40 characters + " " + 8 hex digits) and returns it. An empty
    base means the cache folder. A failure to create is left to the writer of source.wav. */
juce::File makeAnalysisFolder (const juce::String& name, const juce::File& base);

/** What prepareSourceWav learned about the audio file. */
struct PreparedSource
{
    int channelCount = 0; // of the audio file, before it became two
};

/** Writes <folder>/source.wav (2 channels, 32-bit float, the file's rate) from an audio file,
    opened by rev::createAudioReader (by its extension, by its content, or as CAF or M4A).
    On failure the error is a user-facing text: 201 unreadable, 202 too short, 203 unwritable (a
    failed write or close included), "Canceled" when the callback said stop. The file appears
    only when complete; a failure leaves no partial file. */
Expected<PreparedSource> prepareSourceWav (const juce::File& audioFile, const juce::File& folder, std::function<bool (float)> progress);

/** True exactly for the ids a session makes for its instance folder (cache / "Tracks" / id):
    "app-" + 32 lower-case hexadecimal digits (the standalone) or the 32 digits alone (a plug-in). */
bool isSessionInstanceId (const juce::String& text);

/** The id a session makes: 32 lower-case hexadecimal digits of a new random UUID, after "app-"
    in the standalone. */
juce::String makeSessionInstanceId (bool appMode);

/** The settings key ("an_" + hex digits) of an audio file, as it is now, and a request. */
juce::String analysisKey (const juce::File& audioFile, const AnalysisOptions& options);

/** Stores the analysis folder of a file and request under its key. */
void rememberAnalysis (const juce::File& audioFile, const AnalysisOptions& options, const juce::String& folderPath);

/** The stored folder of a file and request while it still holds meta.json and source.wav; else empty. */
juce::String findCachedAnalysis (const juce::File& audioFile, const AnalysisOptions& options);
} // namespace rev
