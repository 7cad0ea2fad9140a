/*
 * Checks what a processor writes into its state and what it takes back, from a full round trip
 * with identical audio to legacy, damaged and partial states. Instances come from plugIn(),
 * customise() moves one away from its defaults, stateOf() and restore() carry its bytes to
 * another, and expectSameSettings() and playResult() compare the two. Other states are built by
 * hand as value trees packed by framed(), or by patching bytes of a good state. Customised
 * instances that are compared must share one ResultFolder, because a room's identifier holds the
 * full path of its file.
 */
#include "processor/tests/ProcessorTestSupport.h"

#include "core/logging/Logger.h"
#include "core/scene/EqTree.h"
#include "core/scene/LegacyAttribute.h"
#include "core/words/EqBand.h"
#include "testing/Waits.h"

using rev::CorvaneProcessor;
using rev::EqSet;
using rev::EqType;
using rev::testing::makeProcessorFor;
using rev::testing::renderThrough;
using rev::testing::ResultFolder;
using rev::testing::TestPlayHead;

namespace
{
// Room files, results and playback all use this one rate.
constexpr double rate = 48000.0;

std::unique_ptr<CorvaneProcessor> plugIn()
{
    return makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
}

juce::MemoryBlock stateOf (CorvaneProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** The state's bytes as JUCE frames a tree's XML. */
juce::MemoryBlock framed (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    // An invalid tree gives no XML, and the block then stays empty.
    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

void restore (CorvaneProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Two bands that differ from the flat set: a low shelf chosen by the caller and a fixed high cut.
// The other bands stay flat.
rev::EqBands shelfAt (float freq, float gain)
{
    auto bands = rev::flatEqBands();
    bands[0] = rev::usedEqBand (EqType::lowShelf, freq, gain, 0.7071f, 12);
    bands[1] = rev::usedEqBand (EqType::highCut, 9000.0f, 0.0f, 0.7071f, 24);
    return bands;
}

/** Sets parameters, rooms, presets, both EQs and every switch to values away from the defaults. */
void customise (CorvaneProcessor& processor, ResultFolder& folder)
{
    auto& scene = *processor.scene();
    // Multiplying by 37 modulo 100 gives 0.00, 0.37, 0.74, 0.11 and so on. As 37 and 100 share no
    // factor, the first hundred parameters get different values, so two that were swapped on
    // restoring would show up.
    int i = 0;
    for (auto* parameter : processor.parameterTree().processor.getParameters())
    {
        // A switch keeps what it was given, but the state holds only its on or off.
        const auto value = static_cast<float> ((i++ * 37) % 100) / 100.0f;
        // Rounding makes a switch exactly 0 or 1, for example 0.37 becomes 0 and 0.74 becomes 1.
        // Otherwise the exact comparison after a restore would fail on it.
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        parameter->setValueNotifyingHost (isSwitch ? std::round (value) : value);
    }
    // Set after the loop, so that the value doesn't depend on where the parameter stands in the
    // list.
    processor.parameterTree().getParameter ("limiter")->setValueNotifyingHost (0.0f);
    // Every part stays audible, so that the audio comparison hears them all.
    for (const auto* id : { "output", "roomson", "roomsmix" })
        processor.parameterTree().getParameter (id)->setValueNotifyingHost (processor.parameterTree().getParameter (id)->getDefaultValue());
    for (int part = 0; part < rev::kPartCount; ++part)
        for (const int row : { rev::StemRow::level, rev::StemRow::mute, rev::StemRow::solo })
            processor.partParam (part, row)->setValueNotifyingHost (processor.partParam (part, row)->getDefaultValue());
    processor.parameterTree().getParameter ("compare")->setValueNotifyingHost (0.0f);
    for (int part = 0; part < rev::kPartCount; ++part)
    {
        // Length and seed both depend on the part: part 0 gets 0.10 s with seed 3, part 4 gets
        // 0.30 s with seed 7. Calling this again with the same folder finds the same files, so it
        // yields the same identifiers.
        scene.setRoomName (part, folder.room (rate, 0.1 + 0.05 * part, static_cast<std::uint32_t> (part + 3)));
        // Odd parts keep an empty preset name, so the round trip covers both a set and an empty
        // one.
        if (part % 2 == 0)
            scene.setPresetName (part, "Preset " + juce::String (part));
        // The two EQ sets get different values, so mixing them up would be noticed: part 2 has its
        // room shelf at 200 Hz and +4, its part shelf at 320 Hz and -3.
        scene.setEqBands (part, shelfAt (100.0f + 50.0f * part, 2.0f + part), EqSet::room);
        scene.setEqBands (part, shelfAt (300.0f + 10.0f * part, -3.0f), EqSet::part);
        // Each switch is off for a different part, which exposes a state that confuses either the
        // parts or the switches.
        scene.setRoomEqOn (part, part != 2);
        scene.setPartEqOn (part, part != 3);
        scene.setShaperOn (part, part != 4);
    }
}

// Compares values exactly, with no tolerance. The assertion on the sizes leaves only this
// function, not the calling test, and keeps the loop below from indexing past the shorter list.
void expectSameSettings (CorvaneProcessor& a, CorvaneProcessor& b)
{
    const auto& pa = a.parameterTree().processor.getParameters();
    const auto& pb = b.parameterTree().processor.getParameters();
    ASSERT_EQ (pa.size(), pb.size());
    for (int i = 0; i < pa.size(); ++i)
        EXPECT_EQ (pa[i]->getValue(), pb[i]->getValue()) << pa[i]->getName (64);
    auto& sa = *a.scene();
    auto& sb = *b.scene();
    for (int part = 0; part < rev::kPartCount; ++part)
    {
        SCOPED_TRACE (part);
        const auto index = static_cast<size_t> (part);
        for (int row = 0; row < rev::Scene::kRows; ++row)
            EXPECT_EQ (sa.param (part, row), sb.param (part, row)) << "row " << row;
        EXPECT_EQ (sa.roomName (part), sb.roomName (part));
        EXPECT_EQ (sa.presetName (part), sb.presetName (part));
        EXPECT_TRUE (rev::sameEqBands (sa.eqBands (part, EqSet::room), sb.eqBands (part, EqSet::room)));
        EXPECT_TRUE (rev::sameEqBands (sa.eqBands (part, EqSet::part), sb.eqBands (part, EqSet::part)));
        EXPECT_EQ (sa.isRoomEqOn (index), sb.isRoomEqOn (index));
        EXPECT_EQ (sa.isPartEqOn (index), sb.isPartEqOn (index));
        EXPECT_EQ (sa.isShaperOn (index), sb.isShaperOn (index));
    }
    EXPECT_EQ (sa.roomsMix(), sb.roomsMix());
    EXPECT_EQ (sa.isRoomsOn(), sb.isRoomsOn());
}

// Renders one second of a quiet tone in blocks of 512 frames, 93 full ones and a last one of 384,
// with the given result published. Two processors with equal settings must go through the same
// steps in the same order for their outputs to be comparable.
juce::AudioBuffer<float> playResult (CorvaneProcessor& processor, const std::shared_ptr<const rev::StemSource>& result)
{
    TestPlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (rate, 512);
    // Rooms have to be ready before the first block, or the output would depend on when they
    // arrive. This expects rather than asserts because a fatal assertion can't return from a
    // function with a result.
    EXPECT_TRUE (processor.mixer().waitForRooms (rev::testing::realWorkTimeoutMs));
    processor.session().sourceSlot().publish (result);
    auto output = renderThrough (processor, head, rev::testing::testTone (48000, 97.0, 0.2f, rate), { 512 });
    // The play head is a local, so the processor must let go of it before this function returns.
    processor.setPlayHead (nullptr);
    return output;
}
} // namespace

TEST (ProcessorState, AStateRestoredIntoAFreshInstanceGivesTheSameSettingsAndTheSameAudio)
{
    ResultFolder folder;
    const auto original = plugIn();
    customise (*original, folder);
    const auto saved = stateOf (*original);

    const auto copy = plugIn();
    restore (*copy, saved);
    expectSameSettings (*original, *copy);
    EXPECT_TRUE (copy->scene()->presetName (1).isEmpty());

    // Two seconds of material for one second of playback, so the result doesn't run out during the
    // comparison.
    const auto result = folder.make (rate, 96000, { 0, 1, 2, 3, 4, 5 });
    const auto a = playResult (*original, result);
    const auto b = playResult (*copy, result);
    // Two silent outputs would also be equal, so the first must be audible.
    EXPECT_GT (rev::testing::peakOf (a, 0, a.getNumSamples()), 0.02f);
    EXPECT_EQ (rev::testing::largestDifference (a, b), 0.0f);
}

TEST (ProcessorState, AStateWithoutEqTreesReadsTheRoomEqsFromItsLegacyParameters)
{
    juce::ValueTree params ("PARAMS");
    const auto addParam = [&params] (const char* id, const juce::var& value)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        param.setProperty ("value", value, nullptr);
        params.appendChild (param, nullptr);
    };
    // An identifier joins the part's word and the attribute's name. One value is a usable number,
    // one is text, and the others test how the bands are filled.
    addParam ("vocals_lowcut", 80.0);
    addParam ("drums_highshelf", "not a number");
    addParam ("bass_lowshelf", -4.0);

    // The last argument is the fallback, returned when the parameter is missing or isn't a number.
    // Part 9 becomes "other", which has no low cut here, so 7 comes back; part -3 becomes the
    // vocals and finds 80.
    EXPECT_FLOAT_EQ (rev::readLegacyAttribute (params, 0, "lowcut", 20.0f), 80.0f);
    EXPECT_FLOAT_EQ (rev::readLegacyAttribute (params, 1, "highshelf", 1.5f), 1.5f) << "no number";
    EXPECT_FLOAT_EQ (rev::readLegacyAttribute (params, 9, "lowcut", 7.0f), 7.0f) << "part clamped to other";
    EXPECT_FLOAT_EQ (rev::readLegacyAttribute (params, -3, "lowcut", 7.0f), 80.0f) << "part clamped to vocals";
    EXPECT_FLOAT_EQ (rev::readLegacyAttribute (juce::ValueTree(), 0, "lowcut", 7.0f), 7.0f);

    // The same parameters inside a whole state that has no EQ children.
    juce::ValueTree older ("CORVANE");
    older.setProperty ("version", 1, nullptr);
    older.appendChild (params, nullptr);
    const auto processor = plugIn();
    restore (*processor, framed (older));
    const auto vocals = processor->scene()->eqBands (0, EqSet::room);
    EXPECT_TRUE (vocals[0].used);
    EXPECT_EQ (vocals[0].type, EqType::lowCut);
    EXPECT_FLOAT_EQ (vocals[0].freq, 80.0f);
    // Band 0 is a low cut for the vocals but a low shelf for the bass, so a band's type isn't tied
    // to its index.
    EXPECT_EQ (processor->scene()->eqBands (2, EqSet::room)[0].type, EqType::lowShelf);
    // The drums' only value is unreadable, so their EQ stays unused.
    EXPECT_FALSE (processor->scene()->eqBands (1, EqSet::room)[0].used);
    EXPECT_TRUE (rev::sameEqBands (processor->scene()->eqBands (0, EqSet::part), rev::flatEqBands()));
}

TEST (ProcessorState, DamagedStatesAreIgnoredOrFallBackAndTheInstanceKeepsWorking)
{
    ResultFolder folder;
    const auto reference = plugIn();
    customise (*reference, folder);
    const auto good = stateOf (*reference);
    // Copies the good state, changes single bytes and then cuts it to size. The changes come
    // before the cut, so their offsets must lie within the good state.
    const auto bytesOf = [&good] (std::initializer_list<std::pair<size_t, std::uint8_t>> changes, size_t size)
    {
        juce::MemoryBlock block (good);
        for (const auto& [at, value] : changes)
            static_cast<std::uint8_t*> (block.getData())[at] = value;
        block.setSize (size);
        return block;
    };
    juce::MemoryBlock notXml;
    // The length is passed explicitly because the data contains zeros: four bytes of magic, four
    // holding the length 5, then four characters and a closing zero make 13.
    notXml.append ("\x56\x43\x32\x21\x05\x00\x00\x00<<<<\x00", 13);

    struct Ignored
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    // Bytes 4 to 7 hold the length, lowest byte first, so 0x80 in byte 7 alone means 2^31, one
    // above the largest accepted value.
    const Ignored ignored[] = {
        { "shorter than 9 bytes", bytesOf ({}, 8) },
        { "another magic", bytesOf ({ { 0, 0x57 } }, good.getSize()) },
        { "a length of 0", bytesOf ({ { 4, 0 }, { 5, 0 }, { 6, 0 }, { 7, 0 } }, good.getSize()) },
        { "a length above 2^31 - 1", bytesOf ({ { 4, 0 }, { 5, 0 }, { 6, 0 }, { 7, 0x80 } }, good.getSize()) },
        { "text that is not XML", notXml },
        { "XML of another tree", framed (juce::ValueTree ("OTHER")) },
    };
    // Each instance starts out customised like the reference, so any setting that a refused state
    // changed or reset would differ from it.
    for (const auto& c : ignored)
    {
        SCOPED_TRACE (c.name);
        const auto processor = plugIn();
        customise (*processor, folder);
        restore (*processor, c.bytes);
        expectSameSettings (*reference, *processor);
        EXPECT_TRUE (rev::recentLogText().contains ("D 0x0105 " + juce::String (static_cast<int> (c.bytes.getSize())) + " 0 0 0"));
    }

    // A tree whose children are missing, unknown or doubled falls back part by part.
    juce::ValueTree sparse ("CORVANE");
    juce::ValueTree rooms ("ROOMS");
    rooms.setProperty ("vocals", "Halls/Big Hall", nullptr);
    sparse.appendChild (rooms, nullptr);
    juce::ValueTree partEqs ("PARTEQS");
    // The first pair names its type because the plain braces after it give the compiler nothing to
    // deduce one from. The drums appear twice to test which child counts, and "kazoo" is no known
    // part, so its 600 Hz must not turn up anywhere.
    for (const auto& [stem, freq] : { std::pair<const char*, float>{ "drums", 200.0f }, { "drums", 400.0f }, { "kazoo", 600.0f } })
    {
        auto eq = rev::writeEqTree (shelfAt (freq, 1.0f));
        eq.setProperty ("stem", stem, nullptr);
        eq.setProperty ("on", false, nullptr);
        partEqs.appendChild (eq, nullptr);
    }
    sparse.appendChild (partEqs, nullptr);
    const auto processor = plugIn();
    customise (*processor, folder);
    // Read after customising and before restoring, as the value that must survive.
    const auto drumsMix = processor->parameterTree().getParameter ("drums_mix")->getValue();
    restore (*processor, framed (sparse));
    auto& scene = *processor->scene();
    EXPECT_EQ (processor->parameterTree().getParameter ("drums_mix")->getValue(), drumsMix) << "no PARAMS: parameters stay";
    EXPECT_EQ (scene.roomName (0), "Halls/Big Hall");
    EXPECT_TRUE (scene.roomName (1).isEmpty());
    EXPECT_TRUE (scene.presetName (0).isEmpty());
    EXPECT_FLOAT_EQ (scene.eqBands (1, EqSet::part)[0].freq, 400.0f) << "the later child wins";
    EXPECT_FALSE (scene.isPartEqOn (1));
    // Customising had switched off the room EQ of part 2, the part EQ of part 3 and the shaper of
    // part 4, so finding them on proves that missing entries are reset rather than kept.
    for (int part = 0; part < rev::kPartCount; ++part)
    {
        EXPECT_TRUE (rev::sameEqBands (scene.eqBands (part, EqSet::room), rev::flatEqBands()));
        EXPECT_TRUE (scene.isRoomEqOn (part));
        EXPECT_TRUE (scene.isShaperOn (part));
        if (part != 1)
        {
            EXPECT_TRUE (rev::sameEqBands (scene.eqBands (part, EqSet::part), rev::flatEqBands()));
            EXPECT_TRUE (scene.isPartEqOn (part));
        }
    }

    // The instance keeps working.
    TestPlayHead head;
    processor->setPlayHead (&head);
    processor->prepareToPlay (rate, 512);
    const auto out = renderThrough (*processor, head, rev::testing::testTone (4096, 440.0, 0.2f, rate), { 512 });
    EXPECT_GT (rev::testing::peakOf (out, 0, 4096), 0.1f);
    // The head is declared after the processor and so destroyed before it; the pointer must be
    // cleared first.
    processor->setPlayHead (nullptr);
}

TEST (ProcessorState, OnlyAPlugInNotBoundToAraWritesItsSessionAndTheStandaloneIgnoresAnyState)
{
    const auto processor = plugIn();
    const auto saved = stateOf (*processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    // The comparison includes the order of the children, not just their presence.
    const juce::StringArray expected{ "PARAMS", "ROOMS", "EQS", "PARTEQS", "SESSION" };
    juce::StringArray children;
    for (auto* child : xml->getChildIterator())
        children.add (child->getTagName());
    EXPECT_EQ (children, expected);

    const auto app = makeProcessorFor (juce::AudioProcessor::wrapperType_Standalone);
    // A name the saved state doesn't contain, so it would be lost if the state were applied.
    app->scene()->setRoomName (2, "Rooms/Small");
    restore (*app, saved);
    EXPECT_EQ (app->scene()->roomName (2), "Rooms/Small");
}

TEST (ProcessorState, AMixInstanceInLiveSavesTheSameStateAfterAReloadAndKeepsItsPart)
{
    ResultFolder folder;
    auto original = plugIn();
    original->session().setWorkingMode (rev::Session::WorkingMode::live);
    original->scene()->setRoomName (0, folder.room (rate, 0.2));
    // Preconditions: the instance works on the whole mix and its part is the vocals, which the
    // checks after each reload rely on.
    ASSERT_FALSE (original->session().analysisOptions().single);
    ASSERT_EQ (original->session().partKind(), 0);
    const auto saved = stateOf (*original);
    original.reset(); // the reloaded instance takes the session's id back

    const auto reloaded = plugIn();
    restore (*reloaded, saved);
    EXPECT_EQ (reloaded->session().partKind(), 0) << "Live goes on working on the vocals";
    EXPECT_TRUE (reloaded->scene()->roomName (rev::kPartCount - 1).isEmpty()) << "the last part listed gets no room";
    // Saving again must give the same bytes, so restoring may neither lose nor add anything that
    // is written.
    EXPECT_EQ (stateOf (*reloaded), saved);

    // A host's preset change into an instance that had picked a part brings the mix's part back too.
    const auto picked = plugIn();
    // Picks another part first, so that a restore which left the session alone would still report
    // part 2.
    picked->session().setPart (2);
    restore (*picked, saved);
    EXPECT_EQ (picked->session().partKind(), 0);
    EXPECT_FALSE (picked->session().analysisOptions().single);
}
