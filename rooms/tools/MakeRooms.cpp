// corvane_make_rooms: synthesises the default room pack (catalogue.json and one FLAC file a room).
//
//   corvane_make_rooms [--out <folder>] [--seed <n>] [--only <family/name>]... [--threads <n>]
//
// The folder defaults to the installed pack, "Ostrand Works/Corvane/Rooms" in the machine-wide data
// folder (the first entry of $XDG_DATA_DIRS, else /usr/local/share). The same seed gives the same
// bytes. Every room's measured decay is checked against its reference decay before anything is
// written; a room outside the tolerance fails the run and leaves the folder as it was.
#include "rooms/tools/RoomPackMaker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr const char* usage = "corvane_make_rooms [--out <folder>] [--seed <n>] [--only <family/name>]... [--threads <n>]";

bool readNumber (const juce::String& text, juce::int64& value)
{
    if (text.isEmpty() || !text.containsOnly ("0123456789"))
        return false;
    value = text.getLargeIntValue();
    return true;
}

int fail (const juce::String& message)
{
    std::fprintf (stderr, "corvane_make_rooms: %s\n", message.toRawUTF8());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::File folder = rev::roomPackFolder();
    rev::RoomPackOptions options;
    options.progress = [] (const juce::String& line)
    { std::printf ("%s\n", line.toRawUTF8()); };
    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        if (option == "--help" || option == "-h")
        {
            std::puts (usage);
            return 0;
        }
        const bool takesValue = option == "--out" || option == "--seed" || option == "--only" || option == "--threads";
        if (!takesValue)
            return fail ("unknown option " + option);
        if (i + 1 >= argc)
            return fail ("missing value for " + option);
        const juce::String value (argv[++i]);
        juce::int64 number = 0;
        if (option == "--out")
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--only")
            options.onlyRooms.add (value);
        else if (!readNumber (value, number) || (option == "--threads" && (number < 1 || number > 64)))
            return fail ("bad value for " + option + ": " + value);
        else if (option == "--seed")
            options.seed = static_cast<std::uint64_t> (number);
        else
            options.threads = static_cast<int> (number);
    }

    const auto started = std::chrono::steady_clock::now();
    const auto made = rev::makeRoomPack (folder, options);
    if (!made)
        return fail (made.error());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    const auto& summary = made.value();
    std::printf ("wrote %d rooms (%.1f MB) into %s in %.1f s; the largest decay error is %.1f %% (%s)\n", summary.roomCount,
                 static_cast<double> (summary.bytes) / 1.0e6, folder.getFullPathName().toRawUTF8(), took.count(),
                 100.0 * static_cast<double> (summary.worstDecayError), summary.worstRoom.toRawUTF8());
    return 0;
}
