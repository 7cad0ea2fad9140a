/*
 * Checks how parameter values turn into text and back, how knob positions map to values, and how
 * the full parameter list is laid out. Formatting and parsing are tested with separate tables and
 * then against each other over every row, so a change to a unit's text has to be made on both
 * sides. The layout test needs a real processor to own the parameters and pins their ids and
 * order.
 */
#include "core/words/Parameters.h"

#include <gtest/gtest.h>

namespace
{
using rev::StemRow;

// Shown texts use the true minus sign, U+2212, not the hyphen. The tables are written with a
// hyphen and converted, which keeps them readable.
const juce::String minus = juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));

juce::String withMinus (const char* text)
{
    return juce::String (text).replace ("-", minus);
}

TEST (Parameters, ValuesShowTheirUnitsTexts)
{
    struct Case
    {
        int row;
        float value;
        const char* text; // "-" stands for the minus sign
    };
    // Levels at the floor show as minus infinity, and so does -59.995, while -59.98 still rounds
    // to -60.0. Values that round to zero lose their sign. Halves go to the even number: 24.5
    // gives 24% and 25.5 gives 26%. A row below the table is treated as the level, and one far
    // above it as a signed percentage.
    const Case cases[] = {
        { StemRow::level, -60.0f, "-∞ dB" },
        { StemRow::level, -59.995f, "-∞ dB" },
        { StemRow::level, -59.98f, "-60.0 dB" },
        { StemRow::level, -59.5f, "-59.5 dB" },
        { StemRow::level, 3.0f, "+3.0 dB" },
        { StemRow::level, 0.04f, "0.0 dB" },
        { StemRow::level, -0.04f, "0.0 dB" },
        { StemRow::mix, 25.0f, "25%" },
        { StemRow::mix, 24.5f, "24%" },
        { StemRow::mix, 25.5f, "26%" },
        { StemRow::predelay, 80.0f, "80 ms" },
        { StemRow::predelay, 4.5f, "4.5 ms" },
        { StemRow::predelay, 1250.0f, "1.25 s" },
        { StemRow::mute, 1.0f, "On" },
        { StemRow::mute, 0.0f, "Off" },
        { StemRow::earlylate, -30.0f, "Early 30" },
        { StemRow::earlylate, 30.0f, "Late 30" },
        { StemRow::earlylate, 0.3f, "Even" },
        { StemRow::tattack, 40.0f, "+40%" },
        { StemRow::tattack, -40.0f, "-40%" },
        { StemRow::tattack, 0.2f, "0%" },
        { -5, -60.0f, "-∞ dB" },
        { 99, 10.0f, "+10%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rev::formatPartParamValue (c.row, c.value), juce::String::fromUTF8 (c.text).replace ("-", minus))
            << "row " << c.row << " value " << c.value;

    EXPECT_EQ (rev::formatDecibels (-24.0f), withMinus ("-24.0 dB"));
}

TEST (Parameters, TypedTextsGiveClampedValues)
{
    struct Case
    {
        int row;
        juce::String text;
        float value;
    };
    // The unit is applied before the clamp: "1.5 s" is 1500 ms and ends at 500. "late 120" stops
    // at 100 and a size of 10 is raised to 50. Text without a number gives 0 unless it is a known
    // word, such as "off" for a level; "true" is not one for a switch.
    const Case cases[] = {
        { StemRow::predelay, "1.5 s", 500.0f },
        { StemRow::predelay, "250ms", 250.0f },
        { StemRow::predelay, "40", 40.0f },
        { StemRow::earlylate, "early 30", -30.0f },
        { StemRow::earlylate, "late 120", 100.0f },
        { StemRow::earlylate, "Even", 0.0f },
        { StemRow::level, withMinus ("-6 dB"), -6.0f },
        { StemRow::level, "off", -60.0f },
        { StemRow::level, "  +3.5dB ", 3.5f },
        { StemRow::level, "loud", 0.0f },
        { StemRow::mute, "yes", 1.0f },
        { StemRow::mute, "true", 0.0f },
        { StemRow::mute, "ON", 1.0f },
        { StemRow::size, "10", 50.0f },
        // The level's own floor text reads back as the floor, not as the 0 of a text without digits.
        { StemRow::level, juce::String::fromUTF8 ("−∞ dB"), -60.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (rev::parsePartParamText (c.row, c.text), c.value) << "row " << c.row << " text " << c.text;
}

TEST (Parameters, EveryShownTextReadsBackAsTheSameText)
{
    for (int row = 0; row < rev::kStemParamCount; ++row)
    {
        const auto range = rev::makePartParamRange (rev::partParamSpec (row));
        for (int step = 0; step <= 40; ++step)
        {
            // 41 evenly spaced knob positions per row, both ends included.
            const auto value = range.convertFrom0to1 (static_cast<float> (step) / 40.0f);
            const auto text = rev::formatPartParamValue (row, value);
            // Texts are compared and not values, because formatting rounds: a mix of 24.5 shows as
            // 24% and reads back as 24, which shows the same text again.
            EXPECT_EQ (rev::formatPartParamValue (row, rev::parsePartParamText (row, text)), text) << "row " << row << " step " << step;
        }
    }
}

TEST (Parameters, TheKnobCentreSitsAtTheMiddleOfTheTravel)
{
    struct Case
    {
        int row;
        float skew;
        float middle;
    };
    // The skew is ln 0.5 / ln p, where p is the share of the range that lies below the centre. For
    // the predelay p is 80 / 500 = 0.16, which gives 0.378235. A skew of 1 leaves the travel
    // linear, with the middle halfway between the ends.
    const Case cases[] = {
        { StemRow::level, 1.709512f, -12.0f },
        { StemRow::predelay, 0.378235f, 80.0f },
        { StemRow::size, 0.63093f, 100.0f },
        { StemRow::mix, 0.430677f, 20.0f },
        { StemRow::length, 1.0f, 52.5f },
        { StemRow::width, 1.0f, 100.0f },
    };
    for (const auto& c : cases)
    {
        const auto range = rev::makePartParamRange (rev::partParamSpec (c.row));
        EXPECT_NEAR (range.skew, c.skew, 1e-5f) << "row " << c.row;
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), c.middle, 1e-3f) << "row " << c.row;
        EXPECT_FALSE (range.symmetricSkew);
    }
    // A switch moves in whole steps, while an interval of 0 leaves the mix continuous.
    EXPECT_EQ (rev::makePartParamRange (rev::partParamSpec (StemRow::mute)).interval, 1.0f);
    EXPECT_EQ (rev::makePartParamRange (rev::partParamSpec (StemRow::mix)).interval, 0.0f);
}

TEST (Parameters, LayoutHoldsSixGroupsOfNineteenThenTheGlobals)
{
    auto layout = rev::makeLayout();
    // The value tree state needs a processor to attach its parameters to. Everything here but the
    // state is a stub that only satisfies the pure virtual methods.
    struct Holder : juce::AudioProcessor
    {
        explicit Holder (juce::AudioProcessorValueTreeState::ParameterLayout l)
            : state (*this, nullptr, "PARAMS", std::move (l))
        {
        }
        const juce::String getName() const override { return {}; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
        juce::AudioProcessorValueTreeState state;
    } holder (std::move (layout));

    const auto& tree = holder.getParameterTree();
    const auto groups = tree.getSubgroups (false);
    ASSERT_EQ (groups.size(), 6);
    EXPECT_EQ (groups[1]->getID(), "drums");
    EXPECT_EQ (groups[1]->getName(), "Drums");
    EXPECT_EQ (groups[1]->getSeparator(), " | ");
    ASSERT_EQ (groups[1]->getParameters (false).size(), 19);

    const auto params = holder.getParameters();
    // Six groups of 19 make 114, and six globals follow. Row r of group g has index r + 19 * g, so
    // the last grouped one is 18 + 95 = 113 and "output" comes at 114.
    ASSERT_EQ (params.size(), 120);
    // getParameters() returns the base class, which has no id, hence the cast.
    const auto id = [&] (int i)
    { return dynamic_cast<juce::RangedAudioParameter*> (params[i])->getParameterID(); };
    EXPECT_EQ (id (0), "vocals_level");
    EXPECT_EQ (id (19 + 5), "drums_predelay");
    EXPECT_EQ (id (113), "other_tsustain");
    EXPECT_EQ (id (114), "output");
    EXPECT_EQ (id (119), "limiter");
    EXPECT_EQ (params[3 + 19 * 2]->getName (64), "Bass original room");
    EXPECT_EQ (params[10 + 19 * 3]->getName (64), "Guitar early / late");
    EXPECT_EQ (params[16 + 19 * 5]->getName (64), "Other new room");
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[0])->getParameterID(), "vocals_level");
    EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (params[0])->getVersionHint(), 1);

    auto* drumsMix = holder.state.getParameter ("drums_mix");
    auto* vocalsMix = holder.state.getParameter ("vocals_mix");
    // Defaults are stored in the 0 to 1 travel of the knob and must be converted back to be read
    // as percentages. They differ from stem to stem.
    EXPECT_FLOAT_EQ (drumsMix->convertFrom0to1 (drumsMix->getDefaultValue()), 3.0f);
    EXPECT_FLOAT_EQ (vocalsMix->convertFrom0to1 (vocalsMix->getDefaultValue()), 11.0f);

    auto* output = holder.state.getParameter ("output");
    // getText takes a position from 0 to 1, not a value. The lowest output level is shown as a
    // number, unlike the stem level's minus infinity.
    EXPECT_EQ (output->getText (0.0f, 64), withMinus ("-24.0 dB"));
    EXPECT_EQ (output->getText (output->convertTo0to1 (3.0f), 64), "+3.0 dB");
    auto* roomsMix = holder.state.getParameter ("roomsmix");
    EXPECT_EQ (roomsMix->getText (0.5f, 64), "100%");
    // For a switch, a default above 0.5 means on and one below means off.
    EXPECT_GT (holder.state.getParameter ("roomson")->getDefaultValue(), 0.5f);
    EXPECT_LT (holder.state.getParameter ("compare")->getDefaultValue(), 0.5f);
    EXPECT_GT (holder.state.getParameter ("vocals_roomon")->getDefaultValue(), 0.5f);
    EXPECT_LT (holder.state.getParameter ("vocals_mute")->getDefaultValue(), 0.5f);
}
} // namespace
