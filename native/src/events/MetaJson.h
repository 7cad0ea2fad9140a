#pragma once

#include <string>
#include <vector>

namespace rvb
{
/** What an analysis run produced and measured, as meta.json (version 3) tells the plug-in. */
struct MetaDescription
{
    struct Part
    {
        std::string name; // a part word
        double t60 = 0.0; // seconds
        double roomDb = -120.0;
        std::vector<double> spectrum; // 30 values; missing ones are written as -120
    };

    int sampleRate = 0;
    long long length = 0; // input frames, also the frames of every output file
    std::string mode;     // "mix" or "single"
    std::string strength; // a strength name
    bool rest = false;
    std::vector<Part> parts; // in part-table order

    double seconds = 0.0; // since the process started
    std::string device;   // the device text of the run
    double readSeconds = 0.0, loadSeconds = 0.0, separateSeconds = 0.0, dereverbSeconds = 0.0, measureSeconds = 0.0,
           writeSeconds = 0.0;
    long long separatorWindows = 0;
    double separatorSecondsPerWindow = 0.0;
    long long dereverbWindows = 0, silentWindows = 0;
};

/** The text of meta.json, byte for byte. */
std::string metaJsonText (const MetaDescription& description);

/** Writes meta.json into the folder under a temporary name and renames it into place once the
    write and close have succeeded; any failure removes the temporary file and throws
    "can't write meta.json" with the system's reason (`writeFailureText`). */
void writeMetaJson (const std::string& folder, const std::string& text);
} // namespace rvb
