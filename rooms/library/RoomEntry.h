#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace rev
{
/** One room the library knows: a room of the pack or an imported impulse-response file, with the
    measures the browser searches, orders and shows. A plain value; any thread. */
struct RoomEntry
{
    static constexpr int envelopePoints = 64;

    juce::String id; // family + "/" + name for a pack room, "file:" + full path for an imported file
    juce::String name;
    juce::String family;                          // "Imported" for imported files
    juce::String path;                            // the full path of an imported file; empty for pack rooms
    int packIndex = -1;                           // -1 for an imported file
    float length = 0.0f;                          // seconds
    float rt60 = 0.0f;                            // decay time, seconds
    float predelayMs = 0.0f;                      // time before the first strong sample
    float brightness = 0.0f;                      // spectral centroid, Hz
    float spread = 0.0f;                          // stereo width, 0 (mono) to 1 (uncorrelated)
    bool swells = false;                          // the loudest part comes late (a swelling or reversed room)
    std::array<float, envelopePoints> envelope{}; // level of 64 equal slices, dB below the loudest
    bool isEnvelopeValid = false;                 // envelope holds 64 measured values
    std::vector<float> features;                  // empty, or the 90 values of a serialised fingerprint
    juce::String searchText;                      // lower-case words the search matches

    /** A rough distance to another room from decay, brightness, envelope and family: 0 for equal
        rooms, symmetric; the fallback when a room has no fingerprint. */
    double roughDistance (const RoomEntry& other) const;
};

/** The room id of an imported impulse-response file: "file:" + its full path. */
juce::String importedIrId (const juce::File& file);

/** The search words that a room's measures and name earn it ("long big large", "bright airy",
    "reverse swell", ...), joined by single spaces; empty when none apply. */
juce::String describeRoom (const RoomEntry& entry);

/** The type a family's rooms are shown as ("Halls" gives "Hall", "Special FX" gives
    "Special effect"). */
juce::String roomTypeName (const juce::String& family);

/** A decay time as shown: "250 ms", "2.5 s", "12 s"; empty for 0 or less. */
juce::String formatDecayTime (float seconds);
} // namespace rev
