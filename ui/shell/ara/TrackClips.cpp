/*
 * Turns a track's clips into a text that shows whether anything about them changed, and into the
 * lists of pieces a track preview is combined from. Both read the sources at the time of the call,
 * so the two describe the same layout only if nothing changes in between.
 */
#include "ui/shell/ara/TrackClips.h"

#include "ara/CorvaneModel.h"

#include <charconv>
#include <cmath>

namespace rev::ui
{
namespace
{
/** The shortest text that reads back as the same number, so that any move shows. */
juce::String exactText (double value)
{
    // The shortest text of a double has at most 24 characters, so the buffer is large enough.
    char text[32];
    const auto written = std::to_chars (text, text + sizeof (text), value);
    return juce::String (text, static_cast<size_t> (written.ptr - text));
}
} // namespace

juce::String clipSignature (const std::vector<TrackClip>& clips)
{
    juce::String signature;
    for (const auto& clip : clips)
    {
        signature << juce::String::toHexString (reinterpret_cast<juce::pointer_sized_int> (clip.region)).toLowerCase()
                  << ":" << clip.source->serial()
                  << ":" << exactText (clip.start) << ":" << exactText (clip.duration) << ":" << exactText (clip.offset)
                  << ":" << clip.source->revision() << ":" << static_cast<int> (clip.source->state()) << ";";
    }
    return signature;
}

TrackPreview trackPreview (const std::vector<TrackClip>& clips, double trackStart, double trackEnd, double rate)
{
    TrackPreview preview;
    preview.rate = rate;
    preview.length = static_cast<std::int64_t> (std::llround ((trackEnd - trackStart) * rate));
    for (const auto& clip : clips)
    {
        if (std::abs (clip.source->getSampleRate() - rate) > 0.5)
            continue;
        auto result = clip.source->result();
        if (result == nullptr)
            continue;
        // origin is where the source's own beginning falls on the track and may be negative:
        // clip.start 7, trackStart 4 and offset 10 at 48000 Hz give -336000, while start is
        // 144000. Pieces are placed from it too, so they stay aligned with the original.
        const auto origin = std::llrint ((clip.start - trackStart - clip.offset) * rate);
        const auto start = std::llrint ((clip.start - trackStart) * rate);
        const auto end = std::llrint ((clip.start - trackStart + clip.duration) * rate);
        preview.originals.push_back ({ std::move (result), origin, start, end });
        for (const auto& piece : clip.source->pieces())
            preview.pieces.push_back ({ piece.result, origin + piece.offset, std::max<std::int64_t> (start, origin + piece.start),
                                        std::min<std::int64_t> (origin + piece.end, end) });
    }
    return preview;
}
} // namespace rev::ui
