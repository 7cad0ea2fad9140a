/*
 * Draws the timeline back to front from the source state, the model and the view range. paint()
 * fills the band and the well, then hands over to one main painter for Live, reading, empty,
 * recording or result. Live ends the paint there, while the others get the playhead, the hover
 * label and the header on top. paintResult() layers wave image, marks and ruler, then lays
 * progress or a failure over them. Times become pixels through timeToX(), so these layers share
 * one zoom. Painting has side effects: paintLive() can report an overload, and playheadTime() can
 * end a pending seek.
 */
#include "ui/views/timeline/Timeline.h"

#include "core/ErrorCode.h"
#include "core/status/Diagnostics.h"
#include "jobs/EngineSpeed.h"
#include "jobs/StemSource.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"
#include "ui/views/timeline/TimeText.h"

#include <cmath>

namespace rev::ui
{
namespace
{
using State = SourceState::State;

// Shared by the reported failure and the line drawn in the well, so both keep the same wording.
const char* const liveOverloadText = "This computer can't keep up with Live.";

/** A palette colour at an alpha fraction, the byte rounded to the nearest with halves to even. */
juce::Colour tint (juce::uint32 argb, double alpha)
{
    // With the default rounding mode 0.5 gives 127.5 and so 128, while 0.7 gives 178.5 and so 178.
    // The limit keeps the value inside a byte for an alpha outside 0 to 1.
    return colour (argb, static_cast<juce::uint8> (juce::jlimit (0.0, 255.0, std::nearbyint (255.0 * alpha))));
}

/** The middle dot with its spaces that joins two texts of one line. */
juce::String separator()
{
    // The middle dot is two UTF-8 bytes, so the literal has to be passed as CharPointer_UTF8;
    // juce::String expects plain ASCII from a bare char pointer.
    return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
}

juce::Font smallFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}

juce::Rectangle<float> box (float x, float y, float w, float h)
{
    // Callers pass differences such as x1 - b.getX(), which turn negative when a mark lies outside
    // a zoomed view. Clamping the size to zero makes such a box empty instead of inverted.
    return { x, y, juce::jmax (0.0f, w), juce::jmax (0.0f, h) };
}

void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, juce::Justification j)
{
    // The last argument lets JUCE shorten text that doesn't fit with an ellipsis.
    g.drawText (s, area, j, true);
}

/** The remaining time of a run as the overlay estimates it; negative when there is no estimate. */
double remainingOf (const SourceState& s, double p)
{
    // A remaining time given by the source wins over both estimates below.
    if (s.remainingSeconds >= 0.0)
        return s.remainingSeconds;
    // r1 counts down from the expected length and stays at 0 once the run is overdue. r2
    // extrapolates from the progress so far and waits for more than 2 % and 2 seconds, as e / p
    // swings wildly before that. -1 marks an estimate that can't be made, and then the other one
    // is used alone.
    const double e = s.elapsedSeconds;
    const double r1 = s.expectedSeconds > 0.0 ? juce::jmax (s.expectedSeconds - e, 0.0) : -1.0;
    const double r2 = p > 0.02 && e > 2.0 ? e / p * (1.0 - p) : -1.0;
    if (r1 < 0.0)
        return r2;
    if (r2 < 0.0)
        return r1;
    // The weight moves from r1 to r2 between 5 % and 40 % progress. With 60 s expected, 20 s
    // elapsed and p = 0.225, r1 is 40, r2 is about 68.9 and w is 0.5, which gives about 54.4 s.
    const double w = juce::jlimit (0.0, 1.0, (p - 0.05) / 0.35);
    return (1.0 - w) * r1 + w * r2;
}
} // namespace

void Timeline::paint (juce::Graphics& g)
{
    g.fillAll (colour (Palette::band));
    const auto wellArea = well();
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (wellArea, 6.0f);
    // Drawn before the Live branch returns, so the time readout shows in Live too.
    if (model.hasTransport())
        paintTime (g);
    if (isLiveView())
    {
        paintLive (g);
        return;
    }
    // The drop highlight goes under the content, so a waveform or hint drawn later stays readable
    // on top of it.
    if (dragOver)
    {
        g.setColour (tint (Palette::accent, 0.08));
        g.fillRoundedRectangle (wellArea, 6.0f);
        g.setColour (tint (Palette::accent, 0.7));
        g.drawRoundedRectangle (wellArea.reduced (0.5f), 6.0f, 1.5f);
    }
    const auto state = source.state;
    // Armed and recording take the recording painter even when an older result exists. Reading
    // gets the progress painter only while there is no result; with one, the result stays on
    // screen. Past this branch paintResult() can count on hasResult(), which it needs because it
    // dereferences source.result.
    if (!hasResult() && state != State::armed && state != State::recording)
    {
        if (state == State::reading)
            paintProgress (g);
        else
            paintEmpty (g);
    }
    else if (state == State::armed || state == State::recording)
    {
        paintRecording (g);
    }
    else
    {
        paintResult (g);
    }
    paintPlayheadAndHover (g);
    paintHeader (g);
}

void Timeline::paintTime (juce::Graphics& g)
{
    const auto area = timeArea.toFloat();
    const auto timeFont = font (archivoSemiBold, 14.0f);
    // The column is measured from a fixed pattern, not from the current time, so the total beside
    // it doesn't shift while the digits run. From 600 seconds on, the minutes need two digits and
    // the pattern grows with them.
    const float tw = std::ceil (textWidth (timeFont, duration >= 600.0 ? "00:00.0" : "0:00.0")) + 2.0f;
    g.setFont (timeFont);
    g.setColour (colour (model.isPlaying() ? Palette::text : Palette::textSoft));
    text (g, formatTimeTenths (model.playheadSeconds()), box (area.getX(), area.getY(), tw, area.getHeight()), juce::Justification::centredRight);
    g.setFont (smallFont());
    g.setColour (colour (Palette::textDim));
    text (g, "/ " + formatTimeTenths (duration, false), box (area.getX() + tw + 5.0f, area.getY(), area.getWidth() - tw - 5.0f, area.getHeight()),
          juce::Justification::centredLeft);
}

void Timeline::paintLive (juce::Graphics& g)
{
    const auto b = waveArea().toFloat();
    const float cy = static_cast<float> (waveArea().getCentreY());
    g.setColour (tint (Palette::danger, 0.9));
    g.setFont (headingFont());
    // The box ends 4 px above the middle and the text sits at its bottom, while the second line
    // starts 6 px below the middle. The pair therefore stays centred whatever the height.
    text (g, "Live", box (b.getX(), b.getY(), b.getWidth(), b.getHeight() - std::floor (b.getHeight() / 2.0f) - 4.0f), juce::Justification::centredBottom);

    // Falling behind while tuning doesn't count as an overload; the tuning text at the end is
    // shown instead.
    const bool overload = model.liveOverloaded() && !model.liveTuning();
    // paint() runs many times during one overload, so the failure is reported only when the flag
    // changes to true. A change back to false arms it for the next overload. The flag is stored
    // before the report, so a paint that happens during it finds no change.
    if (overload != liveOverloadShown)
    {
        liveOverloadShown = overload;
        if (overload)
            diag::reportErrorDialog (Failure (ErrorCode::liveOverload, liveOverloadText), diag::Where::processing);
    }
    g.setFont (smallFont());
    const float y2 = cy + 6.0f;
    if (overload)
    {
        g.setColour (colour (Palette::warm));
        text (g, withErrorCode (liveOverloadText, ErrorCode::liveOverload), box (b.getX(), y2, b.getWidth(), 16.0f), juce::Justification::centredTop);
        g.setColour (colour (Palette::textMuted));
        text (g, "The track plays as it is when Live falls behind. Studio works on any computer.", box (b.getX(), y2 + 18.0f, b.getWidth(), 16.0f),
              juce::Justification::centredTop);
        return;
    }
    g.setColour (colour (Palette::textMuted));
    text (g,
          model.liveTuning() ? "Tuning for this computer. The track plays as it is for a moment."
                             : "Play the track and Corvane takes the room out as it plays. Your DAW makes up for the short delay.",
          box (b.getX(), y2, b.getWidth(), 16.0f), juce::Justification::centredTop);
}

// Serves two callers: paint() for a first read, where it draws on the bare well, and paintResult()
// during processing, where it lies over the finished waveform.
void Timeline::paintProgress (juce::Graphics& g)
{
    const auto w = well();
    const auto b = waveArea().toFloat();
    const double p = juce::jlimit (0.0, 1.0, static_cast<double> (source.progress));
    const float fx = w.getX() + w.getWidth() * static_cast<float> (p);
    // At zero progress there is nothing to fill. The saved state confines both clip reductions to
    // this block; without it the glow, the edge line and the panel would be cut off as well.
    if (fx > w.getX())
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (box (w.getX(), w.getY(), fx - w.getX(), w.getHeight()).getSmallestIntegerContainer());
        g.setColour (colour (Palette::accent, 26));
        g.fillRoundedRectangle (w, 6.0f);
        if (wave.image.isValid())
        {
            g.setColour (colour (Palette::accent, 158));
            g.reduceClipRegion (waveArea());
            // The final true makes JUCE use the image's alpha as a mask for the current colour, so
            // the wave appears in the accent colour up to the progress edge and not in its own
            // colours.
            g.drawImage (wave.image, wave.placement (b, viewRange()), juce::RectanglePlacement::stretchToFit, true);
        }
    }
    // The glow trails the edge by up to 48 px and is shorter near the start, so it doesn't spill
    // out of the well on the left.
    if (const float glow = juce::jmin (fx - w.getX(), 48.0f); glow > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (colour (Palette::accent, 0), fx - glow, 0.0f, colour (Palette::accent, 76), fx, 0.0f, false));
        g.fillRect (box (fx - glow, w.getY(), glow, w.getHeight()));
    }
    g.setColour (colour (Palette::accent));
    g.fillRect (box (fx - 1.0f, w.getY(), 2.0f, w.getHeight()));

    const double r = remainingOf (source, p);
    // A copy, because the time is appended to it and source.status has to stay as it is. A
    // negative r adds nothing, and below 4 seconds a plain phrase replaces a countdown that would
    // only flicker.
    auto line = source.status;
    if (r >= 0.0)
        line << separator() << (r >= 4.0 ? formatDuration (r) + " left" : juce::String ("Almost done"));
    const auto percent = juce::String (juce::roundToInt (100.0 * p)) + "%";
    // A visible cancel button makes the panel 94 px high instead of 58 and at least 120 px wide.
    // Both text rows keep to the top 58 px in either case, which leaves the lower 36 px free.
    const bool tall = cancel.isVisible();
    float width = juce::jmax (textWidth (smallFont(), line), textWidth (boldTitleFont(), percent)) + 36.0f;
    if (tall)
        width = juce::jmax (width, 120.0f);
    const float height = tall ? 94.0f : 58.0f;
    const auto panel = juce::Rectangle<float> (width, height).withCentre (w.getCentre());
    g.setColour (colour (Palette::background, 184));
    g.fillRoundedRectangle (panel, 10.0f);
    g.setFont (boldTitleFont());
    g.setColour (colour (Palette::text));
    text (g, percent, box (panel.getX(), panel.getY() + 6.0f, panel.getWidth(), juce::jmin (height, 34.0f) - 6.0f), juce::Justification::centred);
    g.setFont (smallFont());
    g.setColour (colour (Palette::textSoft));
    text (g, line, box (panel.getX(), panel.getY() + juce::jmin (height, 34.0f), panel.getWidth(), juce::jmin (height - 34.0f, 24.0f) - 6.0f),
          juce::Justification::centred);
}

void Timeline::paintEmpty (juce::Graphics& g)
{
    const bool failedWithText = source.state == State::failed && source.error.isNotEmpty();
    // In ARA without a status or an error the well stays blank, without even the placeholder wave.
    if (model.isAra() && source.status.isEmpty() && !failedWithText)
        return;
    const auto area = waveArea();
    const auto b = area.toFloat();
    const auto cy = static_cast<float> (area.getY() + area.getHeight() / 2);
    juce::Path placeholder;
    placeholder.startNewSubPath (b.getX(), cy);
    // Half the height of a made-up waveform at step i of 160. The result runs from at least 0.015
    // to at most 0.44, so it stays positive and the upper and lower outlines can't cross. At i = 0
    // it is (0.18 + 0.126) * 0.5, about 0.153.
    const auto v = [] (int i)
    {
        const double x = static_cast<double> (i) / 160.0;
        return (std::pow (std::abs (std::sin (38.0 * x)), 6.0) * 0.55 + 0.18 + std::sin (7.0 * x + 1.0) * 0.15) * 0.5;
    };
    for (int i = 0; i <= 160; ++i)
        placeholder.lineTo (b.getX() + static_cast<float> (i) * b.getWidth() / 160.0f, cy - b.getHeight() * static_cast<float> (v (i)) * 0.5f);
    // Walks back from right to left with the same values below the middle, so the closed path is a
    // mirrored shape that can be filled in one go.
    for (int i = 160; i >= 0; --i)
        placeholder.lineTo (b.getX() + static_cast<float> (i) * b.getWidth() / 160.0f, cy + b.getHeight() * static_cast<float> (v (i)) * 0.5f);
    placeholder.closeSubPath();
    g.setColour (colour (Palette::text, 6));
    g.fillPath (placeholder);

    if (failedWithText)
    {
        g.setColour (colour (Palette::warm));
        g.setFont (font (archivoRegular, 14.0f));
        // Up to two lines, set against the bottom of a box that ends 42 px above the middle. The
        // heading box starts at 40 px above it, so the two don't overlap.
        g.drawFittedText (source.error, box (b.getX() + 40.0f, cy - 78.0f, b.getWidth() - 80.0f, 36.0f).toNearestInt(), juce::Justification::centredBottom, 2);
    }
    const bool canRecord = model.canRecord();
    g.setColour (colour (Palette::text));
    g.setFont (headingFont());
    // Recording is tested before ARA, here and for the hint, so a model that reports both gets the
    // recording texts. With an error and no status the ARA heading is empty and draws nothing.
    text (g, canRecord ? juce::String ("Record the track") : model.isAra() ? source.status
                                                                           : juce::String ("Add a song"),
          box (b.getX(), cy - 40.0f, b.getWidth(), 28.0f), juce::Justification::centred);
    juce::String hint;
    if (canRecord)
        hint = "Press record, then play the track in your DAW. When you stop, Corvane removes its reverb.";
    else if (model.isAra())
        hint = failedWithText ? "Click here to clear this message, or press Process to try again." : "";
    else
        hint = "Drop a mix or a single stem here. Corvane separates the parts and removes their reverb.";
    g.setColour (colour (Palette::textMuted));
    g.setFont (smallFont());
    text (g, hint, box (b.getX(), cy - 8.0f, b.getWidth(), 16.0f), juce::Justification::centred);
}

void Timeline::paintRecording (juce::Graphics& g)
{
    const auto area = waveArea();
    const auto b = area.toFloat();
    const auto cy = static_cast<float> (area.getY() + area.getHeight() / 2);
    if (source.state == State::armed)
    {
        g.setColour (colour (Palette::danger, 191));
        g.setFont (headingFont());
        text (g, "Ready to record", box (b.getX(), b.getY(), b.getWidth(), b.getHeight() - std::floor (b.getHeight() / 2.0f) - 4.0f),
              juce::Justification::centredBottom);
        g.setColour (colour (Palette::textMuted));
        g.setFont (smallFont());
        text (g, "Press play in your DAW. Corvane records the track until you stop, then processes it.", box (b.getX(), cy + 6.0f, b.getWidth(), 16.0f),
              juce::Justification::centredTop);
        return;
    }
    g.setColour (colour (Palette::text, 15));
    g.fillRect (box (b.getX(), cy - 0.5f, b.getWidth(), 1.0f));
    g.setColour (colour (Palette::textBright, 204));
    for (size_t i = 0; i < recordedPeaks.size(); ++i)
    {
        // Peaks above 1 are cut to full height, and a silent one still gets 1 px on either side of
        // the middle, so a pause shows as a thin row. In a box 88 px high, a peak of 0.5 gives 0.5
        // * (44 - 4) = 20, a bar of 40 px.
        const float hgt = juce::jmax (1.0f, juce::jmin (recordedPeaks[i], 1.0f) * (b.getHeight() / 2.0f - 4.0f));
        // A pitch of 3 px with bars 2 px wide leaves a gap of 1 px.
        g.fillRect (box (b.getX() + 3.0f * static_cast<float> (i), cy - hgt, 2.0f, 2.0f * hgt));
    }
    g.setColour (colour (Palette::danger));
    g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre ({ b.getX() + 12.0f, b.getY() + 14.0f }));
    g.setFont (font (archivoMedium, 12.0f, 0.01f));
    text (g, "Recording  " + formatTime (source.recordedSeconds), box (b.getX() + 22.0f, b.getY() + 4.0f, b.getWidth() - 14.0f, 20.0f),
          juce::Justification::centredLeft);
}

void Timeline::paintResult (juce::Graphics& g)
{
    const auto area = waveArea();
    const auto b = area.toFloat();
    const auto cy = static_cast<float> (area.getY() + area.getHeight() / 2);
    for (const auto& clip : model.clipRanges())
    {
        const float x1 = timeToX (clip.getStart()), x2 = timeToX (clip.getEnd());
        // Clips fully outside the view are skipped. One that is partly visible is cut to the view
        // before drawing, so its rounded outline closes at the view's edge.
        if (x2 <= b.getX() || x1 >= b.getRight())
            continue;
        const auto clipBox = box (x1, b.getY() - 2.0f, x2 - x1, b.getHeight() + 4.0f)
                                 .getIntersection (box (b.getX(), b.getY() - 2.0f, b.getWidth(), b.getHeight() + 4.0f));
        g.setColour (tint (Palette::text, 0.035));
        g.fillRoundedRectangle (clipBox, 3.0f);
        g.setColour (tint (Palette::text, 0.08));
        g.drawRoundedRectangle (clipBox.reduced (0.5f), 3.0f, 1.0f);
    }
    g.setColour (tint (Palette::text, 0.06));
    g.fillRect (box (b.getX(), cy - 0.5f, b.getWidth(), 1.0f));
    // Comparing swaps the emphasis of the two labels: the original goes from 0.75 to full
    // strength, and the processed one drops from full strength to 0.6.
    const bool comparing = model.isComparing();
    if (wave.image.isValid())
    {
        paintWaveImage (g);
        g.setFont (smallFont());
        g.setColour (tint (Palette::cool, comparing ? 1.0 : 0.75));
        text (g, "Original", box (b.getX() + 14.0f, b.getY() + 4.0f, b.getWidth(), 18.0f), juce::Justification::centredLeft);
        if (source.result->isProcessed())
        {
            g.setColour (tint (Palette::accent, comparing ? 0.6 : 1.0));
            text (g, "Corvane", box (b.getX() + 14.0f, b.getBottom() - 22.0f, b.getWidth(), 22.0f), juce::Justification::centredLeft);
        }
    }
    // Has to follow the wave image, because some marks hide or dim parts of it.
    paintMarks (g);
    paintRuler (g);

    if (source.state == State::processing)
    {
        paintProgress (g);
    }
    else if (source.state == State::failed)
    {
        g.setColour (colour (Palette::background, 184));
        g.fillRoundedRectangle (well(), 6.0f);
        g.setColour (colour (Palette::warm));
        g.setFont (font (archivoRegular, 14.0f));
        g.drawFittedText (source.error, box (b.getX() + 40.0f, b.getY(), b.getWidth() - 80.0f, b.getHeight() - std::floor (b.getHeight() / 2.0f) + 4.0f).toNearestInt(),
                          juce::Justification::centredBottom, 2);
        // Only ARA gets this line, as mouseDown() clears a failure on a click only when the model
        // is ARA.
        if (model.isAra())
        {
            g.setColour (colour (Palette::textMuted));
            g.setFont (smallFont());
            text (g, "Click here to clear this message, or press Process to try again.", box (b.getX(), cy + 6.0f, b.getWidth(), 16.0f),
                  juce::Justification::centredTop);
        }
    }
}

void Timeline::paintWaveImage (juce::Graphics& g)
{
    // A zoomed page is wider than the box and drawn clipped to it.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (waveArea());
    // JUCE draws images at the opacity of the current colour. paintResult() has just used a tint
    // at 0.06 for the middle line, which would leave the wave almost invisible.
    g.setOpacity (1.0f);
    g.drawImage (wave.image, wave.placement (waveArea().toFloat(), viewRange()), juce::RectanglePlacement::stretchToFit);
}

void Timeline::paintMarks (juce::Graphics& g)
{
    const auto b = waveArea().toFloat();
    const auto cy = static_cast<float> (waveArea().getY() + waveArea().getHeight() / 2);
    const auto w = well();
    if (duration <= 0.0)
        return;
    // In recording mode only the processed stretches keep their waveform; the rest is painted over
    // with the well colour and gets its middle line back. With nothing processed yet, the whole
    // waveform stays visible.
    if (model.canRecord() && !processed.empty())
    {
        juce::RectangleList<float> unprocessed (b);
        for (const auto& r : processed)
        {
            const float x1 = timeToX (r.getStart()), x2 = timeToX (r.getEnd());
            // Widened by 1 px on both sides, so that ranges which meet don't leave a sliver of
            // cover between them.
            unprocessed.subtract (box (x1 - 1.0f, b.getY(), x2 - x1 + 2.0f, b.getHeight()));
        }
        for (const auto& rest : unprocessed)
        {
            g.setColour (colour (Palette::well));
            g.fillRect (rest);
            g.setColour (tint (Palette::text, 0.06));
            g.fillRect (box (rest.getX(), cy - 0.5f, rest.getWidth(), 1.0f));
        }
    }
    if (model.isAra() && source.result->isProcessed())
        for (const auto& r : processed)
        {
            const float x1 = timeToX (r.getStart()), x2 = timeToX (r.getEnd());
            g.setColour (tint (Palette::accent, 0.13));
            g.fillRect (box (x1, w.getY(), x2 - x1, w.getHeight()));
            g.setColour (tint (Palette::accent, 0.55));
            g.fillRect (box (x1, w.getY(), 1.5f, w.getHeight()));
            g.fillRect (box (x2 - 1.5f, w.getY(), 1.5f, w.getHeight()));
            g.setColour (tint (Palette::accent, 0.9));
            g.fillRect (box (x1, b.getBottom() + 4.0f, x2 - x1, 3.0f));
        }
    // Dims what lies outside the focus. When an edge of the focus is beyond the view, the width on
    // that side comes out negative and box() makes it empty.
    if (const auto focus = model.focusRange(); !focus.isEmpty())
    {
        const float x1 = timeToX (focus.getStart()), x2 = timeToX (focus.getEnd());
        g.setColour (tint (Palette::well, 0.62));
        g.fillRect (box (b.getX(), b.getY(), x1 - b.getX(), b.getHeight()));
        g.fillRect (box (x2, b.getY(), b.getRight() - x2, b.getHeight()));
        g.setColour (tint (Palette::text, 0.25));
        g.fillRect (box (x1, b.getY(), 1.0f, b.getHeight()));
        g.fillRect (box (x2 - 1.0f, b.getY(), 1.0f, b.getHeight()));
    }
    // During a loop drag the draft is drawn, because the model gets the new range only in
    // mouseUp().
    const auto loop = drag == DragMode::loopSelect || drag == DragMode::loopHandle ? loopDraft : model.loopRange();
    if (model.hasTransport() && !loop.isEmpty())
    {
        const float x1 = timeToX (loop.getStart()), x2 = timeToX (loop.getEnd());
        g.setColour (tint (Palette::accent, 0.1));
        g.fillRect (box (x1, w.getY(), x2 - x1, w.getHeight()));
        g.setColour (tint (Palette::accent, 0.5));
        g.fillRect (box (x1, w.getY(), 1.0f, w.getHeight()));
        g.fillRect (box (x2 - 1.0f, w.getY(), 1.0f, w.getHeight()));
        g.setColour (colour (Palette::accent));
        const float t = w.getBottom() + 1.0f;
        // A triangle under the well at both loop ends, pointing up at the edge it moves.
        // loopHandleAt() accepts a press within 8 px of that edge, a little more than the 5 px
        // drawn on either side.
        for (const float x : { x1, x2 })
        {
            juce::Path handle;
            handle.addTriangle (x - 5.0f, t + 7.0f, x + 5.0f, t + 7.0f, x, t);
            g.fillPath (handle);
        }
    }
    if (model.isAra() && !selection.isEmpty())
    {
        const float x1 = timeToX (selection.getStart()), x2 = timeToX (selection.getEnd());
        g.setColour (tint (Palette::well, 0.45));
        g.fillRect (box (b.getX(), w.getY(), x1 - b.getX(), w.getHeight()));
        g.fillRect (box (x2, w.getY(), b.getRight() - x2, w.getHeight()));
        g.setColour (tint (Palette::textBright, 0.1));
        g.fillRect (box (x1, w.getY(), x2 - x1, w.getHeight()));
        g.setColour (tint (Palette::textBright, 0.75));
        g.fillRect (box (x1, w.getY(), 1.5f, w.getHeight()));
        g.fillRect (box (x2 - 1.5f, w.getY(), 1.5f, w.getHeight()));
        // Length of the corner ticks, at most half the selection so the left and right ones don't
        // overlap: a selection 10 px wide gets ticks of 5 px, and 16 px or more gets the full 8.
        const float q = juce::jmin ((x2 - x1) / 2.0f, 8.0f);
        for (const float y : { w.getY(), w.getBottom() - 2.0f })
        {
            g.fillRect (box (x1, y, q, 2.0f));
            g.fillRect (box (x2 - q, y, q, 2.0f));
        }
    }
}

void Timeline::paintRuler (juce::Graphics& g)
{
    const auto b = waveArea().toFloat();
    if (duration <= 0.0)
        return;
    const auto shown = viewRange();
    const double a = shown.getStart(), c = shown.getEnd();
    // Labels show host time, so ticks are placed on round values of o plus the position in the
    // track, and o is taken off again for timeToX().
    const double o = model.hostStartSeconds();
    double step = 600.0;
    // Takes the smallest step that puts ticks at least 70 px apart, which leaves 10 px between
    // labels 60 px wide. For 60 s across 700 px, 5 s gives 58 px and is too tight, so 10 s with
    // 117 px is used. If none fits or the view is empty, the step stays at 600.
    for (const double candidate : { 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (c > a && candidate / (c - a) * b.getWidth() >= 70.0)
        {
            step = candidate;
            break;
        }
    g.setFont (smallFont());
    // Starts at the first multiple of the step at or after the left edge. With o = 3, a = 0 and a
    // step of 10 the first tick is 10, drawn at 7 s into the track.
    for (double t = std::ceil ((o + a) / step) * step; t < o + c; t += step)
    {
        // A tick right on the left edge is left out; the small tolerance catches one that rounding
        // has pushed just past it.
        if (t - o <= a + 0.000001)
            continue;
        const float x = timeToX (t - o);
        g.setColour (colour (Palette::text, 15));
        g.fillRect (box (x, b.getBottom() + 6.0f, 1.0f, 4.0f));
        auto label = formatTime (t);
        if (step < 1.0)
            label << "." << juce::String (static_cast<int> (std::lround ((t - std::floor (t)) * 10.0)) % 10);
        g.setColour (colour (Palette::textDim));
        text (g, label, box (x - 30.0f, b.getBottom() + 10.0f, 60.0f, 14.0f), juce::Justification::centred);
    }
    if (isZoomed())
    {
        const float d = static_cast<float> (duration);
        g.setColour (colour (Palette::text, 15));
        g.fillRoundedRectangle (box (b.getX(), b.getBottom() + 1.0f, b.getWidth(), 4.0f), 2.0f);
        // The thumb shows the view's share of the track: 50 to 100 s of 200 s across 800 px gives
        // a thumb of 200 px that starts at 200 px. It doesn't get narrower than 12 px, so deep
        // zoom keeps it visible, and the next line then stops it from running past the right end.
        const float thumb = juce::jmax (12.0f, static_cast<float> (c - a) / d * b.getWidth());
        const float x = juce::jmin (static_cast<float> (a) / d * b.getWidth() + b.getX(), b.getRight() - thumb);
        g.setColour (tint (Palette::text, drag == DragMode::scrollBar ? 0.5 : 0.28));
        g.fillRoundedRectangle (box (x, b.getBottom() + 1.0f, thumb, 4.0f), 2.0f);
    }
}

void Timeline::paintPlayheadAndHover (juce::Graphics& g)
{
    const auto b = waveArea().toFloat();
    // Goes through playheadTime() and not straight to the model, so a seek just requested shows at
    // its target before the model reports it.
    const double p = playheadTime();
    if (duration > 0.0 && p >= 0.0 && p <= duration && hasResult())
    {
        const float x = timeToX (p);
        g.setColour (colour (model.isPlaying() ? Palette::text : Palette::textSoft));
        g.fillRect (box (x - 0.5f, b.getY() - 6.0f, 1.25f, b.getHeight() + 12.0f));
        juce::Path head;
        head.addTriangle (x - 4.5f, b.getY() - 8.0f, x + 4.5f, b.getY() - 8.0f, x, b.getY() - 2.0f);
        g.fillPath (head);
    }
    // A negative hoverX means that the pointer is elsewhere. The line is also hidden during a
    // drag, when hoverX isn't updated and would stay behind the pointer.
    if (hoverX >= 0.0f && duration > 0.0 && drag == DragMode::none)
    {
        g.setColour (colour (Palette::text, 46));
        g.fillRect (box (hoverX - 0.5f, b.getY(), 1.0f, b.getHeight()));
        const double t = xToTime (hoverX) + model.hostStartSeconds();
        // Host time like the ruler, with the tenth cut off and not rounded: a fraction of 0.37
        // gives 3.
        const auto label = formatTime (t) + "." + juce::String (static_cast<int> ((t - std::floor (t)) * 10.0));
        const float width = textWidth (smallFont(), label) + 12.0f;
        // Sits 6 px right of the pointer and is pushed back at the right edge. The inner jmax
        // keeps the upper limit from falling below the lower one when the label is wider than the
        // wave area.
        const auto hoverBox = box (juce::jlimit (b.getX(), juce::jmax (b.getX(), b.getRight() - width), hoverX + 6.0f), b.getY() + 2.0f, width, 18.0f);
        g.setColour (colour (Palette::raised));
        g.fillRoundedRectangle (hoverBox, 3.0f);
        g.setColour (colour (Palette::textSoft));
        g.setFont (smallFont());
        text (g, label, hoverBox, juce::Justification::centred);
    }
}

void Timeline::paintHeader (juce::Graphics& g)
{
    const bool transport = model.hasTransport();
    auto line = box (16.0f, 4.0f, static_cast<float> (getWidth() - 32), static_cast<float> (juce::jmin (getHeight(), top - 6) - 8));
    // The line is narrowed from both sides, by the time readout on the left and a visible notice
    // on the right, before any text is drawn, so all the texts below respect both.
    if (transport)
        line = line.withLeft (static_cast<float> (timeArea.getRight() + 18));
    if (notice.isVisible())
        line = line.withRight (static_cast<float> (notice.getX() - 12));
    g.setFont (smallFont());
    // A message takes the place of the title and of the hints.
    if (message.isNotEmpty())
    {
        g.setColour (colour (Palette::text));
        text (g, message, line, juce::Justification::centredLeft);
        return;
    }
    const auto state = source.state;
    g.setColour (colour (Palette::textMuted));
    // The loop hints need a transport, a result and no run in progress; in the other cases the
    // title is shown. The selection hint is appended to the title, so an empty title drops both.
    if (!transport || !hasResult() || state == State::processing || state == State::reading)
    {
        auto title = model.title();
        if (title.isEmpty())
            return;
        if (hasResult() && state != State::processing)
            title << separator()
                  << (selection.isEmpty() ? "Drag across the waveform to process only a stretch of it" : "Process handles the selected stretch");
        text (g, title, line, juce::Justification::centredLeft);
        return;
    }
    text (g,
          model.loopRange().isEmpty() ? "Click to move the playhead. Drag across the waveform to loop a section."
                                      : "Drag the handles to change the loop. Double-click to clear it.",
          line, juce::Justification::centredLeft);
}
} // namespace rev::ui
