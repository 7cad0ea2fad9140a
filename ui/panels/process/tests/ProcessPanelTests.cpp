/*
 * Clicks through a real ProcessPanel with synthetic mouse input and checks the requests it sends,
 * its estimate text, its closing behaviour and some drawn pixels. The fixture replaces the speed
 * service with functions that read its own fields, so a test sets estimate or measuring and the
 * panel sees it at the next query. Requests are collected by a fake model, which also logs the
 * calls made to it. Button clicks arrive through the message loop, while row and switch clicks go
 * straight to the component.
 */
#include "jobs/StemSource.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "ui/panels/process/ProcessPanel.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <gtest/gtest.h>

namespace
{
using rev::AnalysisOptions;
using rev::ui::ProcessPanel;
using rev::ui::testing::SyntheticMouse;

/** A model that keeps every request it is sent, whole. */
struct RequestModel : rev::ui::FakeModel
{
    // One copy for each call, so a test can check both how many requests were sent and what they
    // held.
    std::vector<AnalysisOptions> sent;
    void startProcessing (const AnalysisOptions& options) override
    {
        sent.push_back (options);
        // Forwarding keeps the fake model's own handling of the call in effect.
        FakeModel::startProcessing (options);
    }
};

/** A processed result holding these parts, made with this mode and strength. */
std::shared_ptr<const rev::StemSource> result (std::vector<int> parts, bool single, int strength)
{
    // Only the fields set below are filled in, through the test access; the source gets no audio.
    auto source = std::make_shared<rev::StemSource>();
    auto& contents = rev::StemSourceTestAccess::contents (*source);
    contents.processed = true;
    contents.single = single;
    contents.strength = strength;
    contents.sampleRate = 48000.0;
    for (const auto part : parts)
        contents.present[static_cast<size_t> (part)] = true;
    return source;
}

int brightness (juce::Colour c)
{
    // A plain sum of the channels, from 0 to 765; the tolerances in the tests below are in this
    // unit.
    return c.getRed() + c.getGreen() + c.getBlue();
}

/** The brightest pixel of an area of an image. */
juce::Colour brightestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    // Starting from opaque black means an empty area returns black.
    juce::Colour best (0xff000000);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (brightness (image.getPixelAt (x, y)) > brightness (best))
                best = image.getPixelAt (x, y);
    return best;
}

// The panel is declared after the model, the values its lambdas read and the look, so all of them
// are ready before it is built and are destroyed after it.
struct ProcessPanelTest : ::testing::Test
{
    RequestModel model;
    double estimate = 130.0;
    bool measuring = false;
    int measureRequests = 0;
    rev::ui::LookAndFeel look;
    // All three services are supplied, so the panel does not create a handle to the process-wide
    // speed service and no real measurement can affect a test.
    ProcessPanel panel{ model, { [this] (double, double, const AnalysisOptions&)
                                 { return estimate; },
                                 [this]
                                 { return measuring; },
                                 [this]
                                 { ++measureRequests; } } };
    SyntheticMouse mouse{ panel };

    ProcessPanelTest()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        panel.setBounds (0, 0, 1240, 818);
        panel.setVisible (false);
    }
    // JUCE keeps the default look as a pointer it does not own, so it is reset before look is
    // destroyed.
    ~ProcessPanelTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    // Needs Full Mix: in Single Track the row is empty with its centre at (0, 0), which is outside
    // the box, and the click would close the panel.
    void clickPart (int part) { mouse.click (panel.partRow (part).getCentre().toFloat()); }
    void chooseMode (int index) { SyntheticMouse (panel.modeSwitch).click (itemCentre (panel.modeSwitch, index)); }
    void chooseStrength (int index) { SyntheticMouse (panel.strengthSwitch).click (itemCentre (panel.strengthSwitch, index)); }

    // Assumes items of equal width. The strength switch is 264 wide with four items, so item 3 has
    // its centre at 66 * 3.5 = 231.
    static juce::Point<float> itemCentre (const rev::ui::Segmented& control, int index)
    {
        const auto width = static_cast<float> (control.getWidth()) / static_cast<float> (control.getNumItems());
        return { width * (static_cast<float> (index) + 0.5f), static_cast<float> (control.getHeight()) / 2.0f };
    }

    /** The pill's click as the button delivers it: only while it is enabled. */
    static void click (juce::Button& button)
    {
        // triggerClick only posts the click, so the message loop has to run before its effect can
        // be checked.
        button.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    juce::Image snapshot() { return panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f); }
};
} // namespace

TEST_F (ProcessPanelTest, SendsTheRequestOfEachModePartSetAndStrength)
{
    struct Case
    {
        const char* label;
        AnalysisOptions modelOptions;
        std::shared_ptr<const rev::StemSource> shown;
        const char* steps; // "p2": click part 2's row, "m1": choose mode 1, "s0": choose strength 0
        bool isSingle;
        int part;
        std::uint32_t mask;
        int sentStrength;
    };
    // Requests are written as mode, part, mask, strength. Unticking parts 2 and 5 takes bits 4 and
    // 32 from 63, leaving 27, or 0b011011. The mask travels along in Single Track too: with every
    // part unticked it is 0, yet the request is still sent, because one track counts as a part.
    const Case cases[] = {
        { "unprocessed mix of vocals and drums: all six parts offered", { false, 0, 0b11, 2 }, nullptr, "", false, 0, 63, 2 },
        { "a processed single drum track at Low offers it again", {}, result ({ 1 }, true, 0), "", true, 1, 63, 0 },
        { "the highest part of a single result is its part", {}, result ({ 2, 4 }, true, 3), "", true, 4, 63, 3 },
        { "a processed mix at Medium", { true, 3, 1, 2 }, result ({ 0, 1, 2 }, false, 1), "", false, 3, 63, 1 },
        { "an empty result keeps the model's request", { true, 5, 1, 0 }, result ({}, false, 3), "", true, 5, 63, 0 },
        { "bass and other unticked, X-High", {}, nullptr, "p2 p5 s3", false, 0, 0b011011, 3 },
        { "a part ticked off and on again", {}, nullptr, "p4 p4 s0", false, 0, 63, 0 },
        { "Single Track keeps the part index and the unchanged mask", { false, 2, 63, 2 }, nullptr, "p0 p1 m1 s1", true, 2, 0b111100, 1 },
        { "every part unticked, then Single Track", {}, nullptr, "p0 p1 p2 p3 p4 p5 m1", true, 0, 0, 2 },
        { "Full Mix from a single result", {}, result ({ 3 }, true, 2), "m0 p3", false, 3, 0b110111, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The model is set up before open(), which reads the request and the result once. The same
        // panel serves all the cases, so each also shows that open() drops what the previous one
        // left behind.
        model.values.analysisOptions = c.modelOptions;
        model.values.source.result = c.shown;
        model.sent.clear();
        panel.open (false);
        // An empty step string yields no tokens, so such a case sends exactly what open()
        // prepared.
        for (const auto& step : juce::StringArray::fromTokens (c.steps, false))
        {
            const auto index = step.substring (1).getIntValue();
            if (step[0] == 'p')
                clickPart (index);
            else if (step[0] == 'm')
                chooseMode (index);
            else
                chooseStrength (index);
        }
        EXPECT_EQ (panel.modeSwitch.getSelected(), c.isSingle ? 1 : 0);
        EXPECT_EQ (panel.boxBounds().getHeight(), c.isSingle ? 362 : 468);
        click (panel.processButton);
        ASSERT_EQ (model.sent.size(), 1u);
        // Compares the whole request, so a field that should have stayed untouched is checked as
        // well.
        EXPECT_EQ (model.sent[0], (AnalysisOptions{ c.isSingle, c.part, c.mask, c.sentStrength })) << model.sent[0].toText();
        EXPECT_FALSE (panel.isVisible());
        EXPECT_FALSE (model.wasCalled ("discardUnprocessed"));
    }
}

TEST_F (ProcessPanelTest, WithNoPartChosenProcessIsDisabledAndDoesNothing)
{
    panel.open (false);
    for (int part = 0; part < 6; ++part)
        clickPart (part);
    EXPECT_FALSE (panel.processButton.isEnabled());
    EXPECT_EQ (panel.estimateText(), "Choose at least one part.");
    click (panel.processButton);
    // Calling the handler directly skips the button's enabled check and reaches the guard inside
    // onProcess().
    panel.processButton.onClick(); // even a click that reached it
    EXPECT_TRUE (model.sent.empty());
    EXPECT_TRUE (panel.isVisible());

    // The line is muted and has no "Estimated time" above it; with a part chosen both are there.
    const auto area = panel.estimateBounds();
    // The same split as in painting: 17 pixels for the heading, the rest for the message.
    const auto top = area.withHeight (17), bottom = area.withTrimmedTop (17);
    auto image = snapshot();
    // The box's top pixel row serves as the reference: with no heading drawn, nothing in its line
    // may be brighter.
    EXPECT_LE (brightness (brightestIn (image, top)), brightness (brightestIn (image, panel.boxBounds().withHeight (1)))) << "no label";
    EXPECT_LE (brightness (brightestIn (image, bottom)), brightness (juce::Colour (rev::ui::Palette::textMuted)) + 6);
    EXPECT_GT (brightness (brightestIn (image, bottom)), brightness (juce::Colour (rev::ui::Palette::raised)) + 60) << "the text is drawn";

    // One ticked part is enough to enable Process and bring back the heading and the brighter
    // text.
    clickPart (2);
    EXPECT_TRUE (panel.processButton.isEnabled());
    image = snapshot();
    EXPECT_GT (brightness (brightestIn (image, top)), brightness (juce::Colour (rev::ui::Palette::raised)) + 60) << "Estimated time";
    EXPECT_GT (brightness (brightestIn (image, bottom)), brightness (juce::Colour (rev::ui::Palette::textMuted)) + 30) << "in the text colour";
}

TEST_F (ProcessPanelTest, TheEstimateLineSaysMeasuringNothingOrTheSpokenDuration)
{
    panel.open (false);
    EXPECT_EQ (measureRequests, 1) << "opening asks for a speed test when the record is stale";

    struct Case
    {
        double seconds;
        bool isMeasuring;
        const char* text;
    };
    // Measuring shows only for a negative estimate: with 42 s known, the time is given although a
    // test is running. Short times read as at least 5 seconds, and 59 and 61 both read as 1
    // minute.
    const Case cases[] = {
        { -1.0, true, "Measuring this computer's speed..." },
        { -1.0, false, "" },
        { 0.0, false, "5 seconds" },
        { 3.0, false, "5 seconds" },
        { 42.0, true, "40 seconds" },
        { 59.0, false, "1 minute" },
        { 61.0, false, "1 minute" },
        { 130.0, false, "2 minutes, 10 seconds" },
        { 900.0, false, "15 minutes" },
        { 5400.0, false, "1 hour, 30 minutes" },
        { 7200.0, false, "2 hours" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        estimate = c.seconds;
        measuring = c.isMeasuring;
        // Runs the timer's compare-and-repaint step on the new text; estimateText() itself is
        // worked out afresh on each call.
        panel.tick();
        EXPECT_EQ (panel.estimateText(), c.text);
    }
}

TEST_F (ProcessPanelTest, ClosingWithoutProcessingDiscardsTheNewAudioItWasOpenedFor)
{
    struct Case
    {
        const char* label;
        bool forNewAudio;
        // Takes the fixture as an argument so the table's lambdas need no capture.
        std::function<void (ProcessPanelTest&)> closeIt;
        int discards;
    };
    const Case cases[] = {
        { "Cancel, new audio", true, [] (ProcessPanelTest& t)
          { click (t.panel.cancelButton); },
          1 },
        { "a press outside the box, new audio", true, [] (ProcessPanelTest& t)
          { t.mouse.click ({ 10.0f, 10.0f }); },
          1 },
        { "close (Escape in the editor), new audio", true, [] (ProcessPanelTest& t)
          { t.panel.close(); },
          1 },
        { "Process, new audio", true, [] (ProcessPanelTest& t)
          { click (t.panel.processButton); },
          0 },
        { "Cancel, asked by the user", false, [] (ProcessPanelTest& t)
          { click (t.panel.cancelButton); },
          0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Clears the log so that each case counts only its own discards.
        model.clearCalls();
        panel.open (c.forNewAudio);
        // In Full Mix the box's centre lies in part 4's row, so this also unticks that part. Five
        // remain, which keeps Process enabled for the case that clicks it.
        mouse.click (panel.boxBounds().getCentre().toFloat()); // a press inside the box keeps it open
        EXPECT_TRUE (panel.isVisible());
        c.closeIt (*this);
        EXPECT_FALSE (panel.isVisible());
        EXPECT_EQ (model.countCalls ("discardUnprocessed"), c.discards) << model.callsText();
        // After Process this also proves that the new-audio flag was cleared, since a close that
        // still saw it would discard the audio.
        panel.close();
        EXPECT_EQ (model.countCalls ("discardUnprocessed"), c.discards) << "a second close discards nothing more";
    }
}

TEST_F (ProcessPanelTest, HoveringAPartRowHighlightsItWithThePointingHand)
{
    panel.open (false);
    const auto row = panel.partRow (1);
    // Near the row's top right corner, away from the check box and above the name, so the
    // highlight alone changes this pixel.
    const auto highlightPoint = juce::Point<int> (row.getRight() - 4, row.getY() + 3);
    const auto before = snapshot().getPixelAt (highlightPoint.x, highlightPoint.y);
    mouse.move (row.getCentre().toFloat());
    EXPECT_EQ (panel.hoveredPart(), 1);
    EXPECT_EQ (panel.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_GT (brightness (snapshot().getPixelAt (highlightPoint.x, highlightPoint.y)), brightness (before));
    mouse.exit();
    EXPECT_EQ (panel.hoveredPart(), -1);
    EXPECT_EQ (snapshot().getPixelAt (highlightPoint.x, highlightPoint.y), before);

    // The row's old rectangle is kept, so the pointer returns to where part 1 used to be and must
    // find nothing there.
    chooseMode (1);
    mouse.move (row.getCentre().toFloat());
    EXPECT_EQ (panel.hoveredPart(), -1) << "Single Track has no rows";
}

TEST (ProcessPanelTexts, TheLengthIsMinutesAndTwoDigitSeconds)
{
    // 59.9 would become "1:00" if seconds were rounded, and 3725 shows that minutes run past 59.
    const std::pair<double, const char*> cases[] = { { 187.6, "3:07" }, { 59.9, "0:59" }, { 60.0, "1:00" }, { 3725.0, "62:05" } };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (rev::ui::lengthText (seconds), text) << seconds;
    // 7 is outside the range and falls back to the text for High.
    EXPECT_EQ (rev::ui::strengthDescription (7), "Removes all reverb, including small drum rooms.");
}
