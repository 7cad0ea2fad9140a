/*
 * Checks what the timeline paints by sampling pixels of rendered images. The tests fill
 * model.values, build the timeline with make(), and read snapshot() at points taken from timeToX,
 * box() and cy(), comparing them with palette colours or with each other. Changes made after
 * make() are mostly followed by a tick() before the next snapshot, so that the timeline takes them
 * up. One test compares two whole renders instead, and the last reads the notices raised rather
 * than the pixels.
 */
#include "ui/shell/look/Palette.h"
#include "ui/shell/tests/Ink.h"
#include "ui/views/timeline/tests/TimelineTestSupport.h"

namespace rev::ui::testing
{
namespace
{
using State = SourceState::State;

// The colour expected where a translucent mark lies on an opaque background; an alpha of 0.9 gives
// nine tenths of top and one tenth of base.
juce::Colour over (juce::uint32 base, juce::uint32 top, float alpha)
{
    return juce::Colour (base).overlaidWith (juce::Colour (top).withAlpha (alpha));
}

} // namespace

TEST_F (TimelineTest, AProcessedSongShowsItsPartsAsTheOriginalAboveAndTheResultBelow)
{
    // Ten seconds of vocals, silent in the first half; no recorded room, so the level peaks at the
    // dry part and the cores stand at 0.72 of the half height.
    const int half = blocksFor (10.0) / 2;
    model.values.source.state = State::processed;
    model.values.source.result = makeResult (10.0, true, [half] (int block)
                                             { return block < half ? 0.0f : 0.5f; });
    make();
    const auto b = box();
    // The level starts at 5 s, so 2 s and 8 s lie well away from the step, where interpolation
    // between envelope values could blur the result.
    const int quiet = juce::roundToInt (timeline->timeToX (2.0)), loud = juce::roundToInt (timeline->timeToX (8.0));
    const int above = static_cast<int> (cy()) - 20, below = static_cast<int> (cy()) + 20;
    const int beyond = b.getY() + 8; // above the cores' reach (0.72 of the half height)

    auto image = snapshot();
    EXPECT_TRUE (near (image.getPixelAt (quiet, above), juce::Colour (Palette::well))) << "nothing where the part is silent";
    EXPECT_TRUE (near (image.getPixelAt (loud, beyond), juce::Colour (Palette::well))) << "the core stays within its level";
    const auto upper = image.getPixelAt (loud, above), lower = image.getPixelAt (loud, below);
    EXPECT_GT (upper.getBrightness(), 0.4f) << "the original's core";
    // Outside comparing, the result's core is filled at alpha 0.92 and the original's at 0.62; the
    // margin of 0.15 is well inside that gap yet too large for antialiasing to produce.
    EXPECT_GT (lower.getBrightness(), upper.getBrightness() + 0.15f) << "the result is the brighter half";

    // Comparing swaps the two alphas and leaves the outlines alone, so the same two pixels must
    // change places in brightness.
    model.values.isComparing = true;
    timeline->tick();
    image = snapshot();
    EXPECT_GT (image.getPixelAt (loud, above).getBrightness(), image.getPixelAt (loud, below).getBrightness() + 0.15f)
        << "comparing brightens the original";

    // Muting changes the envelope itself and not just its colours, so an image or a cached
    // envelope kept from before the mute would fail here.
    model.scene()->setParam (0, StemRow::mute, 1.0f);
    timeline->tick();
    image = snapshot();
    EXPECT_TRUE (near (image.getPixelAt (loud, above), juce::Colour (Palette::well))) << "a muted part leaves the mix";
    EXPECT_TRUE (near (image.getPixelAt (loud, below), juce::Colour (Palette::well)));
}

TEST_F (TimelineTest, AWindowThatFollowsThePlayheadDrawsWhatAFreshRenderOfItDraws)
{
    // A part that swells and falls with a recorded room, so both glows and both cores move.
    model.values.source.state = State::processed;
    model.values.source.result = makeResult (60.0, true, [] (int block)
                                             { return 0.05f + 0.45f * static_cast<float> (std::abs (std::sin (block * 0.037))); });
    // The room gets one value for each block of the 60 seconds, the same length as the dry part,
    // and stays constant while the dry level moves between 0.05 and 0.5.
    StemSourceTestAccess::contents (const_cast<StemSource&> (*model.values.source.result)).envelopes.room[0].assign (static_cast<size_t> (blocksFor (60.0)), 0.08f);
    model.values.isPlaying = true;
    make();
    timeline->setView (10.0, 20.0);
    timeline->tick();
    // The copy shares its pixel data with the timeline's image and keeps it alive, so a newly
    // allocated image cannot turn up at the same address and pass the pointer check below.
    const auto page = timeline->waveImage();
    // Fifteen seconds of play at the tick's pace: the window moves a few columns a tick and
    // passes the page's end more than once.
    for (model.values.playheadSeconds = 20.0; model.values.playheadSeconds < 35.0; model.values.playheadSeconds += 0.033)
        timeline->tick();
    ASSERT_GT (timeline->viewRange().getStart(), 14.9);
    // A full render assigns a new image, while moving the page and drawing strips work in place;
    // equal pointers therefore show that no tick fell back to a full render.
    EXPECT_EQ (timeline->waveImage().getPixelData().get(), page.getPixelData().get()) << "the page moves with the window";
    const auto followed = snapshot();

    // The loop leaves the playhead at about 35.015 s, just past the window's end at about 34.98 s.
    // If the model were still playing, the fresh timeline would follow it and show another window.
    model.values.isPlaying = false;
    const auto shown = timeline->viewRange();
    Timeline fresh (model);
    fresh.clock = timeline->clock;
    fresh.setBounds (timeline->getBounds());
    fresh.tick();
    fresh.setView (shown.getStart(), shown.getEnd());
    // This timeline has no zoomed page yet, so the whole window is drawn as one strip, which is
    // the reference for the picture pieced together over many ticks.
    fresh.tick();
    juce::Image rendered (juce::Image::ARGB, fresh.getWidth(), fresh.getHeight(), true);
    {
        juce::Graphics g (rendered);
        fresh.paintEntireComponent (g, false);
    }

    int worst = 0, inked = 0;
    const auto b = box();
    for (int y = b.getY(); y < b.getBottom(); ++y)
        for (int x = b.getX(); x < b.getRight(); ++x)
        {
            const auto p = followed.getPixelAt (x, y), q = rendered.getPixelAt (x, y);
            // Keeps the largest difference found in a single colour channel at one pixel, so one
            // bad column is enough to fail and is not averaged away.
            worst = juce::jmax (worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()));
            inked += p != juce::Colour (Palette::well) ? 1 : 0;
        }
    // Two empty pictures would also match, so at least 20 drawn pixels per column on average are
    // required.
    EXPECT_GT (inked, b.getWidth() * 20) << "a wave is drawn";
    // A strip's edge column may differ by a step or two of antialiasing; a seam differs by far more.
    EXPECT_LE (worst, 8) << "the columns rendered as the window moved join without a seam";
}

TEST_F (TimelineTest, ThePlayheadStandsAtItsTimeInTheColourOfThePlayingState)
{
    showResult (10.0);
    model.values.playheadSeconds = 4.0;
    make();
    const int x = juce::roundToInt (timeline->timeToX (4.0));
    // Four units above the box the waveform cannot cover the playhead, so its colour is read
    // against the bare well.
    const int headY = box().getY() - 4;
    EXPECT_TRUE (near (snapshot().getPixelAt (x, headY), juce::Colour (Palette::textSoft)));
    EXPECT_TRUE (near (snapshot().getPixelAt (x + 8, headY), juce::Colour (Palette::well)));
    model.values.isPlaying = true;
    timeline->tick();
    EXPECT_TRUE (near (snapshot().getPixelAt (x, headY), juce::Colour (Palette::text)));
}

TEST_F (TimelineTest, InAraTheProcessedStretchesAndTheClipsAreMarked)
{
    model.values.isAra = true;
    // The clip reaches from 1 to 5 s and the processed stretch from 2 to 4 s, so 4.5 s lies in the
    // clip alone and 7 s in neither; this tells the two marks apart.
    model.values.processedRanges = { { 2.0, 4.0 } };
    model.values.clipRanges = { { 1.0, 5.0 } };
    showResult (10.0, true);
    make();
    const auto b = box();
    const auto image = snapshot();
    const auto xAt = [this] (double t)
    { return juce::roundToInt (timeline->timeToX (t)); };
    const int bar = b.getBottom() + 5;
    EXPECT_TRUE (near (image.getPixelAt (xAt (3.0), bar), over (Palette::well, Palette::accent, 0.9f), 6));
    EXPECT_TRUE (near (image.getPixelAt (xAt (4.5), bar), juce::Colour (Palette::well))) << "outside the processed stretch";

    const int clipRow = b.getY() - 1;
    EXPECT_GT (image.getPixelAt (xAt (4.5), clipRow).getBrightness(), image.getPixelAt (xAt (7.0), clipRow).getBrightness())
        << "the clip's box is lighter than the well";
}

TEST_F (TimelineTest, WhereATakeIsProcessedInPiecesTheUnprocessedStretchesShowEmpty)
{
    model.values.canRecord = true;
    // Only 2 to 4 s counts as processed, so the wave must show at 3 s and be missing at 7 s
    // although the result covers all ten seconds.
    model.values.processedRanges = { { 2.0, 4.0 } };
    showResult (10.0, true);
    make();
    const auto image = snapshot();
    const int above = static_cast<int> (cy()) - 20;
    EXPECT_GT (image.getPixelAt (juce::roundToInt (timeline->timeToX (3.0)), above).getBrightness(), 0.4f);
    EXPECT_TRUE (near (image.getPixelAt (juce::roundToInt (timeline->timeToX (7.0)), above), juce::Colour (Palette::well)));
}

TEST_F (TimelineTest, ProgressShowsItsLeadingEdgeAtTheStartOfTheWell)
{
    model.values.source.state = State::reading;
    model.values.source.status = "Reading the file";
    make();
    const auto image = snapshot();
    // No progress value is set here, so the edge stands at the left of the box and the well is
    // still bare 60 units further on.
    EXPECT_TRUE (near (image.getPixelAt (box().getX(), static_cast<int> (cy()) + 30), juce::Colour (Palette::accent)));
    EXPECT_TRUE (near (image.getPixelAt (box().getX() + 60, static_cast<int> (cy()) + 30), juce::Colour (Palette::well)));
}

TEST_F (TimelineTest, ALiveOverloadIsReportedOncePerOnset)
{
    CapturedNotices notices;
    model.values.canRecord = true;
    model.values.mode = 0;
    make();
    ASSERT_TRUE (timeline->isLiveView());
    model.values.liveOverloaded = true;
    snapshot();
    snapshot();
    model.values.liveOverloaded = false;
    // The timeline has to see the overload end before it can report a new one; without this
    // snapshot the flag would seem to have stayed on.
    snapshot();
    model.values.liveOverloaded = true;
    snapshot();
    // Four snapshots, three of them overloaded, give two lines: one for each change from clear to
    // overloaded.
    EXPECT_EQ (notices.lines(), juce::StringArray ({ "603 1", "603 1" }));
}
} // namespace rev::ui::testing
