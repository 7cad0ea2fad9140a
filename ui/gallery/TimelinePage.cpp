/*
 * Builds a board of timelines in the states that a standalone app, a plug-in and an ARA host bring
 * about. The cells go through the same steps: addCell() puts one on the board, its model is
 * scripted, and start() builds the timeline, after which some cells change the view, feed peaks or
 * use a synthetic mouse and tick again. Where a cell has audio, song() supplies envelopes computed
 * by formula, so no file is read.
 */
#include "ui/gallery/GalleryPage.h"

#include "jobs/tests/StemSourceTestAccess.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/timeline/Timeline.h"

#include <cmath>

namespace rev::ui::gallery
{
namespace
{
using State = SourceState::State;

/** A timeline over a model of its own, so that each cell shows one shape of the editor. */
struct TimelineCell : juce::Component
{
    FakeModel model{ FakeModel::Backing::scene };
    std::unique_ptr<Timeline> timeline;

    /** Builds the timeline once the model is scripted and lets it take one look. */
    Timeline& start()
    {
        timeline = std::make_unique<Timeline> (model);
        addAndMakeVisible (*timeline);
        // The cell has no resized() of its own, so the timeline takes its size here once: the cell
        // must already be on the board.
        timeline->setBounds (getLocalBounds());
        timeline->tick();
        return *timeline;
    }
};

/** Forty seconds of a song: vocals that swell and fall with a room around them, over a steady rest. */
std::shared_ptr<const StemSource> song (bool processed)
{
    auto source = std::make_shared<StemSource>();
    auto& contents = StemSourceTestAccess::contents (*source);
    contents.sampleRate = 48000.0;
    contents.length = 40 * 48000;
    // Rounds up, so that a last block only partly filled still gets a value: 10 samples in blocks
    // of 4 would give (10 + 3) / 4 = 3.
    const auto n = static_cast<size_t> ((contents.length + StemSource::envelopeBlock - 1) / StemSource::envelopeBlock);
    auto& e = contents.envelopes;
    e.original.resize (n);
    e.rest.resize (n);
    e.dry[0].resize (n);
    e.room[0].resize (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / static_cast<double> (n);
        // t runs from 0 to just under 1 over the whole song, not in seconds. The cubed sine gives
        // a little over seven swells (23 / pi is about 7.3), scaled by 0.6 to 1.0, so the value
        // stays between 0.15 and 0.50, and original, with the rest added, between 0.20 and 0.55.
        const auto swell = static_cast<float> (0.15 + 0.35 * std::pow (std::abs (std::sin (t * 23.0)), 3.0) * (0.6 + 0.4 * std::sin (t * 3.0)));
        e.dry[0][i] = swell;
        e.room[0][i] = 0.4f * swell;
        e.rest[i] = 0.05f;
        e.original[i] = swell + 0.05f;
    }
    contents.processed = processed;
    // With processed false the first part is marked absent, although its envelopes are filled
    // above; the processing cell uses this for its unprocessed take.
    contents.present[0] = processed;
    contents.envelopesReady = true;
    return source;
}

constexpr int cellWidth = 900, cellHeight = 170;

// Returns a cell without a timeline: the caller scripts cell.model and then calls start(), and
// until then cell.timeline is null.
TimelineCell& addCell (Board& board, const juce::String& caption)
{
    auto& cell = board.add (std::make_unique<TimelineCell>(), cellWidth, cellHeight, caption);
    return cell;
}

void addStandalone (Board& board)
{
    board.heading ("Timeline, standalone");
    auto& empty = addCell (board, "empty");
    empty.model.values.acceptsFiles = true;
    empty.model.values.hasTransport = true;
    empty.start();

    auto& reading = addCell (board, "reading, 40 %");
    reading.model.values.acceptsFiles = true;
    reading.model.values.hasTransport = true;
    reading.model.values.source.state = State::reading;
    reading.model.values.source.status = "Reading the file";
    reading.model.values.source.progress = 0.4f;
    reading.start();

    auto& looped = addCell (board, "processed, playing, loop");
    looped.model.values.acceptsFiles = true;
    looped.model.values.hasTransport = true;
    looped.model.values.usesProcessPanel = true;
    looped.model.values.isPlaying = true;
    looped.model.values.playheadSeconds = 14.3;
    looped.model.values.loopRange = { 10.0, 18.0 };
    looped.model.values.source.state = State::processed;
    looped.model.values.source.result = song (true);
    looped.start();

    auto& zoomed = addCell (board, "processed, comparing, zoomed");
    zoomed.model.values.hasTransport = true;
    zoomed.model.values.isComparing = true;
    zoomed.model.values.source.state = State::processed;
    zoomed.model.values.source.result = song (true);
    // The view can only be set once start() has made the timeline, and start() has already ticked,
    // hence the second tick.
    zoomed.start().setView (8.0, 16.0);
    zoomed.timeline->tick();
}

void addPlugIn (Board& board)
{
    board.heading ("Timeline, plug-in and ARA");
    auto& armed = addCell (board, "armed");
    armed.model.values.canRecord = true;
    armed.model.values.source.state = State::armed;
    armed.start();

    auto& recording = addCell (board, "recording");
    recording.model.values.canRecord = true;
    recording.model.values.source.state = State::recording;
    recording.model.values.source.recordedSeconds = 72.0;
    recording.start();
    // One peak for each tick. The peaks run between 0.2 and 0.8 and swell about every 15 ticks (pi
    // / 0.21), so 300 ticks give about 20 swells.
    for (int i = 0; i < 300; ++i)
    {
        recording.model.values.inputPeak = static_cast<float> (0.2 + 0.6 * std::abs (std::sin (i * 0.21)));
        recording.timeline->tick();
    }

    auto& processing = addCell (board, "processing over the unprocessed take");
    processing.model.values.canRecord = true;
    processing.model.values.source.state = State::processing;
    processing.model.values.source.status = "Separating the parts";
    processing.model.values.source.progress = 0.62f;
    processing.model.values.source.remainingSeconds = 42.0;
    processing.model.values.source.result = song (false);
    processing.start();

    auto& ara = addCell (board, "ARA Studio: clips, processed stretch, selection");
    ara.model.values.isAra = true;
    ara.model.values.title = "Lead vocal";
    ara.model.values.clipRanges = { { 2.0, 20.0 }, { 22.0, 38.0 } };
    ara.model.values.processedRanges = { { 4.0, 12.0 } };
    ara.model.values.source.state = State::processed;
    ara.model.values.source.result = song (true);
    ara.start();
    testing::SyntheticMouse mouse (*ara.timeline);
    // Drags from 24 to 31 seconds, inside the second clip and clear of the processed stretch.
    // timeToX() is asked after start(), when the timeline has its width.
    mouse.press ({ ara.timeline->timeToX (24.0), 90.0f });
    mouse.drag ({ ara.timeline->timeToX (31.0), 90.0f });
    mouse.release ({ ara.timeline->timeToX (31.0), 90.0f });
    ara.timeline->tick();

    auto& failed = addCell (board, "ARA failed");
    failed.model.values.isAra = true;
    failed.model.values.source.state = State::failed;
    failed.model.values.source.error = "The host stopped sharing the audio while it was read. (error 302)";
    failed.model.values.source.status = "Lead vocal";
    failed.start();

    auto& live = addCell (board, "Live, overloaded");
    live.model.values.canRecord = true;
    live.model.values.mode = 0;
    live.model.values.liveOverloaded = true;
    live.start();
}
} // namespace

std::unique_ptr<juce::Component> timelinePage (GalleryContext&)
{
    auto board = std::make_unique<Board> (2 * cellWidth + 48);
    addStandalone (*board);
    addPlugIn (*board);
    return board;
}
} // namespace rev::ui::gallery
