/*
 * Lays out the result of an analysis run as JSON text and puts it on disk through a temporary
 * file. The outer object is built by hand, one member a line, while the part and timing objects
 * come from JsonLine. Building the text touches no file, so it can be checked apart from the
 * writing.
 */
#include "native/src/events/MetaJson.h"

#include "native/src/audio/WavFile.h"
#include "native/src/events/JsonFormat.h"
#include "platform/files/AtomicFile.h"

#include <stdexcept>

namespace rvb
{
std::string metaJsonText (const MetaDescription& d)
{
    const auto fixed2 = [] (double v)
    { return formatFixed (v, 2); };

    std::string text = "{\n";
    text += " \"version\": 3,\n";
    text += " \"engine\": \"native\",\n";
    text += " \"sampleRate\": " + std::to_string (d.sampleRate) + ",\n";
    text += " \"length\": " + std::to_string (d.length) + ",\n";
    // The mode, the strength and the part names are written unescaped, so they must be plain
    // words; the device text below does get escaped.
    text += " \"mode\": \"" + d.mode + "\",\n";
    text += " \"strength\": \"" + d.strength + "\",\n";
    text += std::string (" \"rest\": ") + (d.rest ? "true" : "false") + ",\n";
    // Only the exact word "mix" gives 2 stages; any other mode counts as 1.
    text += std::string (" \"stages\": ") + (d.mode == "mix" ? "2" : "1") + ",\n";
    text += " \"stems\": {\n";
    for (size_t i = 0; i < d.parts.size(); ++i)
    {
        const auto& part = d.parts[i];
        std::string spectrum = "[";
        // The array always has 30 entries: shorter spectra are padded with -120.00 and values past
        // the thirtieth are left out.
        for (size_t j = 0; j < 30; ++j)
        {
            if (j > 0)
                spectrum += ", ";
            spectrum += fixed2 (j < part.spectrum.size() ? part.spectrum[j] : -120.0);
        }
        spectrum += ']';
        const auto object = JsonLine().fixed ("t60", part.t60, 3).fixed ("roomDb", part.roomDb, 2).raw ("spectrum", spectrum).str();
        // JSON allows no comma after the last member, so the last part ends with a line feed
        // alone.
        text += "  \"" + part.name + "\": " + object + (i + 1 < d.parts.size() ? ",\n" : "\n");
    }
    text += " },\n";

    // The zero tests here and below make an empty description give 0 instead of a division by
    // zero. For example, 441000 frames at 44100 Hz are 10.00 seconds.
    const double audioSeconds = d.sampleRate > 0 ? static_cast<double> (d.length) / d.sampleRate : 0.0;
    const double dereverbPerWindow = d.dereverbWindows != 0 ? d.dereverbSeconds / static_cast<double> (d.dereverbWindows) : 0.0;
    const auto timing = JsonLine()
                            .fixed ("seconds", d.seconds, 2)
                            .text ("device", d.device)
                            .fixed ("read", d.readSeconds, 2)
                            .fixed ("load", d.loadSeconds, 2)
                            .fixed ("separate", d.separateSeconds, 2)
                            .fixed ("dereverb", d.dereverbSeconds, 2)
                            .fixed ("measure", d.measureSeconds, 2)
                            .fixed ("write", d.writeSeconds, 2)
                            .fixed ("audioSeconds", audioSeconds, 2)
                            .integer ("parts", static_cast<long long> (d.parts.size()))
                            .integer ("separatorWindows", d.separatorWindows)
                            .fixed ("separatorSecondsPerWindow", d.separatorSecondsPerWindow, 4)
                            .integer ("dereverbWindows", d.dereverbWindows)
                            .integer ("silentWindows", d.silentWindows)
                            .fixed ("dereverbSecondsPerWindow", dereverbPerWindow, 4)
                            .str();
    text += " \"timing\": " + timing + ",\n";
    // The same total also stands inside the timing object, with the same rounding.
    text += " \"seconds\": " + fixed2 (d.seconds) + "\n";
    text += "}\n";
    return text;
}

void writeMetaJson (const std::string& folder, const std::string& text)
{
    // The temporary file sits in the same folder, so the final rename stays within one file
    // system. Its name is fixed, so two runs must not write to one folder at the same time.
    const auto path = joinPath (folder, "meta.json");
    // A reader that finds meta.json must find all of it.
    rev::platform::AtomicFile file (path, rev::platform::FixedTemporary{ path + ".part" }, rev::platform::FileAccess::writableAsUmaskAllows);
    file.write (text);
    const auto status = file.commit();
    // A failed commit becomes an exception here, so a normal return means that the file is in
    // place.
    if (!status.isOk())
        throw std::runtime_error (writeFailureText ("meta.json", status));
}
} // namespace rvb
