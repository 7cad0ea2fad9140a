/*
 * Tests the scene's stored state and the counters that tell other code what has changed. Setters
 * clamp and compare before they store, so a counter rises only for an effective change; Counters
 * takes a snapshot of a scene and reports the rises since then. Later tests cover operations on
 * the whole scene (reset, copy and import of legacy EQ attributes), which must follow the same
 * counting. The last two cover the lock between setEqBands and tryCopyEqBands, where a reader
 * gives up instead of waiting.
 */
#include "core/scene/Scene.h"
#include "core/tests/SceneTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace rev
{
namespace
{
// Remembers a scene's counters and reports how far each has risen since. It keeps a reference, so
// the scene must outlive it, and the rises are read live at each call. Set up a scene first and
// make this object afterwards if the setup should not count.
struct Counters
{
    explicit Counters (const Scene& s)
        : scene (s)
    {
        take();
    }

    // Takes the current counters as the new starting point, so that the differences below begin at
    // 0 again.
    void take()
    {
        sceneCount = scene.revision();
        for (int p = 0; p < 6; ++p)
        {
            room[static_cast<size_t> (p)] = scene.roomCounter (p);
            roomEq[static_cast<size_t> (p)] = scene.eqCount (EqSet::room, p);
            partEq[static_cast<size_t> (p)] = scene.eqCount (EqSet::part, p);
        }
    }

    // Counts changes of any kind, whereas the three below each follow one part and one subject.
    int sceneRaised() const { return scene.revision() - sceneCount; }
    int roomRaised (int p) const { return scene.roomCounter (p) - room[static_cast<size_t> (p)]; }
    int roomEqRaised (int p) const { return scene.eqCount (EqSet::room, p) - roomEq[static_cast<size_t> (p)]; }
    int partEqRaised (int p) const { return scene.eqCount (EqSet::part, p) - partEq[static_cast<size_t> (p)]; }

    const Scene& scene;
    int sceneCount = 0;
    std::array<int, 6> room{}, roomEq{}, partEq{};
};

// A flat set in which only the first band is used. Two calls with the same finite gain give equal
// sets, which the tests of repeated writes need.
EqBands oneBand (float gain)
{
    auto bands = flatEqBands();
    bands[0].used = true;
    bands[0].gain = gain;
    return bands;
}

TEST (Scene, ANewSceneHoldsTheDefaults)
{
    Scene scene;
    for (int part = 0; part < 6; ++part)
    {
        // The expected values come from partParamSpec, the same table that gives the ranges, so a
        // changed default needs no edit here.
        for (int row = 0; row < 19; ++row)
            EXPECT_EQ (scene.param (part, row), partParamSpec (row).defaultValue);
        EXPECT_EQ (scene.roomName (part), "");
        EXPECT_FALSE (scene.hasRoom (part));
        EXPECT_TRUE (scene.isRoomEqOn (part));
        EXPECT_TRUE (scene.isPartEqOn (part));
        EXPECT_TRUE (scene.isShaperOn (part));
        EXPECT_TRUE (sameEqBands (scene.eqBands (part, EqSet::room), flatEqBands()));
    }
    EXPECT_EQ (scene.roomsMix(), 1.0f);
    EXPECT_TRUE (scene.isRoomsOn());
}

// The comparison is made with the clamped value. A level of 20 is stored as 12 and counts once;
// setting 20 again clamps to 12 and changes nothing, and neither does setting 12 directly.
TEST (Scene, ValuesAreClampedAndCountedOncePerEffectiveChange)
{
    struct Case
    {
        int row;
        float value, stored;
        // 1 for the rows that alter the room's response itself (size, decay, reverse) and 0 for
        // those that leave it as it is, such as level and mix. A room counter makes the render
        // thread work, so a needless rise costs a render.
        int roomRaised;
    };
    const Case cases[]{ { StemRow::level, 20.0f, 12.0f, 0 }, { StemRow::size, 10.0f, 50.0f, 1 }, { StemRow::decay, 150.0f, 150.0f, 1 }, { StemRow::mix, -4.0f, 0.0f, 0 }, { StemRow::reverse, 1.0f, 1.0f, 1 }, { StemRow::tsustain, -300.0f, -100.0f, 0 } };

    for (const auto& c : cases)
    {
        // A new scene for each case, so that the value starts from its default and the counters
        // from a known state.
        Scene scene;
        Counters counters (scene);

        scene.setParam (2, c.row, c.value);
        EXPECT_EQ (scene.param (2, c.row), c.stored) << partParamSpec (c.row).id;
        EXPECT_EQ (counters.sceneRaised(), 1) << partParamSpec (c.row).id;
        EXPECT_EQ (counters.roomRaised (2), c.roomRaised) << partParamSpec (c.row).id;

        scene.setParam (2, c.row, c.value);
        scene.setParam (2, c.row, c.stored);
        EXPECT_EQ (counters.sceneRaised(), 1) << partParamSpec (c.row).id;
    }
}

// NaN compares false with everything, so clamping alone would not keep it out. It must leave the
// old value and raise no counter; setRoomsMix also reports the refusal by returning false.
TEST (Scene, ANaNValueIsIgnored)
{
    Scene scene;
    Counters counters (scene);
    scene.setParam (0, StemRow::level, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE (scene.setRoomsMix (std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ (scene.param (0, StemRow::level), 0.0f);
    EXPECT_EQ (scene.roomsMix(), 1.0f);
    EXPECT_EQ (counters.sceneRaised(), 0);
}

TEST (Scene, NamesChangeOnlyWhenTheTextDiffers)
{
    Scene scene;
    Counters counters (scene);

    scene.setRoomName (1, "Rooms/Drum Room");
    EXPECT_EQ (counters.roomRaised (1), 1);
    EXPECT_EQ (counters.sceneRaised(), 1);
    EXPECT_TRUE (scene.hasRoom (1));

    // A string built separately but with the same text: the contents are compared, not the
    // objects.
    scene.setRoomName (1, juce::String ("Rooms/") + "Drum Room");
    EXPECT_EQ (counters.sceneRaised(), 1);

    // The comparison respects case, so this is a new name and the room counts again.
    scene.setRoomName (1, "rooms/drum room");
    EXPECT_EQ (counters.roomRaised (1), 2);
    EXPECT_EQ (scene.roomName (1), "rooms/drum room");

    // A preset name raises only the scene's counter, since it has no effect on the room. Two room
    // names and one preset name make 3.
    scene.setPresetName (1, "Mine");
    scene.setPresetName (1, "Mine");
    EXPECT_EQ (counters.roomRaised (1), 2);
    EXPECT_EQ (counters.sceneRaised(), 3);
    EXPECT_EQ (scene.presetName (1), "Mine");
}

TEST (Scene, AnySoloLooksAtEveryPart)
{
    Scene scene;
    EXPECT_FALSE (anySolo (scene));
    // The last part is used, so a loop that ends too early would be noticed.
    scene.setParam (5, StemRow::solo, 1.0f);
    EXPECT_TRUE (anySolo (scene));
    // The row holds a float but acts as a switch, and 0.4 does not count as on.
    scene.setParam (5, StemRow::solo, 0.4f);
    EXPECT_FALSE (anySolo (scene));
}

// The switch is on by default, so a room name alone is enough to make the room active. Turning the
// switch off keeps the name but ends the activity.
TEST (Scene, NewRoomIsActiveOnlyWithARoomAndTheSwitchOn)
{
    Scene scene;
    EXPECT_FALSE (scene.newRoomActive (0));
    scene.setRoomName (0, "Halls/Studio Hall");
    EXPECT_TRUE (scene.newRoomActive (0));
    scene.setParam (0, StemRow::roomon, 0.0f);
    EXPECT_FALSE (scene.newRoomActive (0));
}

TEST (Scene, BandSetsCountOnlyRealDifferencesAndNaNIsAlwaysOne)
{
    Scene scene;
    Counters counters (scene);

    // A new scene already has flat bands, so writing them is no change.
    scene.setEqBands (3, flatEqBands(), EqSet::room);
    EXPECT_EQ (counters.sceneRaised(), 0);

    scene.setEqBands (3, oneBand (-3.0f), EqSet::part);
    scene.setEqBands (3, oneBand (-3.0f), EqSet::part);
    EXPECT_EQ (counters.partEqRaised (3), 1);
    EXPECT_EQ (counters.roomEqRaised (3), 0);
    EXPECT_EQ (counters.sceneRaised(), 1);

    // NaN is unequal even to itself, so a set that holds one differs from its own stored copy.
    // Both writes count, which brings the part EQ to 1 + 2 = 3, and the NaN is stored as given.
    const auto withNaN = oneBand (std::numeric_limits<float>::quiet_NaN());
    scene.setEqBands (3, withNaN, EqSet::part);
    scene.setEqBands (3, withNaN, EqSet::part);
    EXPECT_EQ (counters.partEqRaised (3), 3);
    EXPECT_TRUE (std::isnan (scene.eqBands (3, EqSet::part)[0].gain));
}

// A reset goes through the same comparison as single changes, so it counts nothing where the
// defaults already stand. With true it also gives each part its default room and the mix that
// belongs to it.
TEST (Scene, ResetAllAtDefaultsChangesNothingAndDefaultRoomsSetRoomAndMix)
{
    Scene scene;
    Counters counters (scene);
    scene.resetAll (false);
    EXPECT_EQ (counters.sceneRaised(), 0);

    scene.resetAll (true);
    EXPECT_EQ (scene.roomName (0), "Plates/Vocal Plate");
    EXPECT_EQ (scene.param (0, StemRow::mix), 11.0f);
    EXPECT_EQ (scene.roomName (1), "Rooms/Drum Room");
    EXPECT_EQ (scene.param (1, StemRow::mix), 3.0f);
    EXPECT_EQ (scene.roomName (5), "Halls/Studio Hall");
    // The room's name and the mix both changed, but only the name raises the room counter.
    EXPECT_EQ (counters.roomRaised (0), 1);

    scene.setParam (4, StemRow::decay, 300.0f);
    scene.setEqBands (4, oneBand (2.0f), EqSet::room);
    scene.setShaperOn (4, false);
    scene.setPresetName (4, "Mine");
    scene.setRoomsMix (0.5f);
    scene.resetAll (false);
    EXPECT_EQ (scene.param (4, StemRow::decay), 100.0f);
    // This is the row's own default: the plain reset also takes back the mix and the room that the
    // default rooms had set.
    EXPECT_EQ (scene.param (4, StemRow::mix), 10.0f);
    EXPECT_EQ (scene.roomName (4), "");
    EXPECT_TRUE (sameEqBands (scene.eqBands (4, EqSet::room), flatEqBands()));
    EXPECT_TRUE (scene.isShaperOn (4));
    EXPECT_EQ (scene.presetName (4), "");
    EXPECT_EQ (scene.roomsMix(), 1.0f);
}

// The source differs from the defaults in several kinds of value, so a kind left out of the copy
// would show up as a default in the target.
TEST (Scene, CopyFromCopiesEverythingAndACopyOfItselfIsNoChange)
{
    Scene source;
    source.resetAll (true);
    source.setParam (2, StemRow::width, 150.0f);
    source.setEqBands (2, oneBand (4.0f), EqSet::room);
    source.setEqBands (5, oneBand (-6.0f), EqSet::part);
    source.setPartEqOn (5, false);
    source.setPresetName (3, "Big");
    source.setRoomsMix (1.5f);
    source.setRoomsOn (false);

    Scene copy;
    copy.copyFrom (source);
    for (int part = 0; part < 6; ++part)
    {
        for (int row = 0; row < 19; ++row)
            EXPECT_EQ (copy.param (part, row), source.param (part, row));
        EXPECT_EQ (copy.roomName (part), source.roomName (part));
        EXPECT_EQ (copy.presetName (part), source.presetName (part));
        EXPECT_TRUE (sameEqBands (copy.eqBands (part, EqSet::room), source.eqBands (part, EqSet::room)));
        EXPECT_TRUE (sameEqBands (copy.eqBands (part, EqSet::part), source.eqBands (part, EqSet::part)));
        EXPECT_EQ (copy.isPartEqOn (part), source.isPartEqOn (part));
    }
    EXPECT_EQ (copy.roomsMix(), 1.5f);
    EXPECT_FALSE (copy.isRoomsOn());

    // Made after the first copy, so it sees only the two that follow. Copying equal contents and
    // copying a scene to itself must both count nothing.
    Counters counters (copy);
    copy.copyFrom (source);
    copy.copyFrom (copy);
    EXPECT_EQ (counters.sceneRaised(), 0);
}

TEST (Scene, LegacyEqImportBuildsBandsInOrderAndLeavesTheEqAloneWhenNothingCallsForOne)
{
    Scene scene;
    scene.setEqBands (0, oneBand (5.0f), EqSet::room);
    Counters counters (scene);

    // A stem without legacy attributes is no request for a flat EQ, so the 5 dB band stays.
    scene.importLegacyEqTree (0, juce::ValueTree ("STEM"));
    EXPECT_EQ (counters.sceneRaised(), 0);
    EXPECT_EQ (scene.eqBands (0, EqSet::room)[0].gain, 5.0f);

    juce::ValueTree stem ("STEM");
    stem.setProperty ("lowcut", 80, nullptr);
    stem.setProperty ("highshelf", -3.0, nullptr);
    // The import replaces the whole set: bands are filled from the first one on, without gaps, and
    // the old 5 dB band is gone.
    scene.importLegacyEqTree (0, stem);
    const auto bands = scene.eqBands (0, EqSet::room);
    EXPECT_EQ (bands[0].type, EqType::lowCut);
    EXPECT_EQ (bands[0].freq, 80.0f);
    EXPECT_EQ (bands[0].q, 0.7071f);
    EXPECT_EQ (bands[0].slope, 12);
    EXPECT_EQ (bands[1].type, EqType::highShelf);
    EXPECT_EQ (bands[1].freq, 4000.0f);
    EXPECT_EQ (bands[1].gain, -3.0f);
    for (int i = 2; i < 8; ++i)
        EXPECT_FALSE (bands[static_cast<size_t> (i)].used);
    // Two new bands are written as one set and so count once.
    EXPECT_EQ (counters.roomEqRaised (0), 1);

    // One octave wide, exdepth below zero: the Q of a one-octave band, about 1.414.
    juce::ValueTree params ("PARAMS");
    // In this form one flat list serves all parts, and the prefix of the id tells the part. The
    // vocals entry below must not reach the bass.
    params.appendChild (juce::ValueTree ("PARAM", { { "id", "bass_exdepth" }, { "value", -9.0 } }), nullptr);
    params.appendChild (juce::ValueTree ("PARAM", { { "id", "bass_exlow" }, { "value", 100.0 } }), nullptr);
    params.appendChild (juce::ValueTree ("PARAM", { { "id", "bass_exhigh" }, { "value", 200.0 } }), nullptr);
    params.appendChild (juce::ValueTree ("PARAM", { { "id", "vocals_lowcut" }, { "value", 300.0 } }), nullptr);
    scene.importLegacyEq (2, params);
    const auto cut = scene.eqBands (2, EqSet::room)[0];
    EXPECT_EQ (cut.type, EqType::bandCut);
    // The centre is the geometric mean, sqrt (100 * 200) = 141.42 Hz, and the Q is centre over
    // width: 141.42 / (200 - 100) = 1.414.
    EXPECT_NEAR (cut.freq, std::sqrt (20000.0f), 1e-3);
    EXPECT_NEAR (cut.q, 1.41421f, 1e-4);
    EXPECT_EQ (cut.gain, -9.0f);
    EXPECT_EQ (cut.slope, 24);
    EXPECT_FALSE (scene.eqBands (2, EqSet::room)[1].used);

    // A band edge below zero has no usable centre, so the depth alone creates no band.
    juce::ValueTree nonsense ("STEM", { { "exdepth", -6.0 }, { "exlow", -50.0 }, { "exhigh", 100.0 } });
    scene.importLegacyEqTree (3, nonsense);
    EXPECT_TRUE (sameEqBands (scene.eqBands (3, EqSet::room), flatEqBands()));
}

// Texts a crafted state can hold where a legacy EQ number belongs; only a finite float counts.
TEST (Scene, LegacyEqTextsThatAreNoFiniteFloatTakeTheAttributesDefault)
{
    struct
    {
        const char* text;
        // True only for a gain that is finite and not 0. The same 2.5 makes no low cut, so the
        // shelf takes the first band and the second stays unused.
        bool makesAShelf;
    } cases[] = {
        { "1e9999999999", false },
        { "inf", false },
        { "-inf", false },
        { "nan", false },
        { "1e39", false },
        { "-1e39", false },
        { "0x10", false },
        { " 1", false },
        { "1 ", false },
        { "", false },
        { "abc", false },
        { "2.5", true },
        { "-0", false },
    };
    for (const auto& c : cases)
    {
        Scene viaStem, viaParams;
        viaStem.importLegacyEqTree (0, juce::ValueTree ("STEM", { { "lowcut", c.text }, { "lowshelf", c.text } }));

        juce::ValueTree params ("PARAMS");
        for (const auto* name : { "vocals_lowcut", "vocals_lowshelf" })
            params.appendChild (juce::ValueTree ("PARAM", { { "id", name }, { "value", c.text } }), nullptr);
        viaParams.importLegacyEq (0, params);

        for (const auto* scene : { &viaStem, &viaParams })
        {
            const auto bands = scene->eqBands (0, EqSet::room);
            EXPECT_EQ (bands[0].used, c.makesAShelf) << '"' << c.text << '"';
            if (c.makesAShelf)
            {
                EXPECT_EQ (bands[0].type, EqType::lowShelf);
                EXPECT_EQ (bands[0].gain, 2.5f);
            }
            EXPECT_FALSE (bands[1].used) << '"' << c.text << '"';
        }
    }
}

// A single attempt is what an audio thread can afford. This thread holds the lock itself, so a
// copy that waited for it would hang the test.
TEST (Scene, CopyEqBandsGivesUpAtOnceWhileTheLockIsHeld)
{
    Scene scene;
    scene.setEqBands (1, oneBand (3.0f), EqSet::part);
    // A gain of -1 marks the target, so that a refused copy can be seen to leave it untouched.
    EqBands copy = oneBand (-1.0f);

    SceneTestAccess::lock (scene).lock();
    EXPECT_FALSE (scene.tryCopyEqBands (1, EqSet::part, copy.data()));
    EXPECT_EQ (copy[0].gain, -1.0f);
    SceneTestAccess::lock (scene).unlock();

    EXPECT_TRUE (scene.tryCopyEqBands (1, EqSet::part, copy.data()));
    EXPECT_EQ (copy[0].gain, 3.0f);
}

// The writer gives all bands of a set the same gain, so a copy with unequal gains must mix two
// sets. The reader copies as often as it can while the writer runs.
TEST (Scene, AReaderNeverSeesAHalfWrittenBandSet)
{
    Scene scene;
    std::atomic<bool> done{ false };
    std::thread writer ([&]
                        {
                                for (int i = 0; i < 20000; ++i)
                                {
                                    EqBands bands;
                                    for (auto& band : bands)
                                        band.gain = static_cast<float>(i);
                                    scene.setEqBands (0, bands, EqSet::room);
                                }
                                done = true; });

    int torn = 0, copies = 0;
    EqBands copy;
    // The second condition asks for at least one successful copy, so the test cannot pass without
    // having compared anything. Once the writer has ended, the lock is free and the loop can
    // finish.
    while (!done.load() || copies == 0)
    {
        if (scene.tryCopyEqBands (0, EqSet::room, copy.data()))
        {
            ++copies;
            for (const auto& band : copy)
                torn += band.gain != copy[0].gain ? 1 : 0;
        }
    }
    // The thread uses scene and done by reference, and destroying a thread that was not joined
    // ends the program.
    writer.join();
    EXPECT_EQ (torn, 0);
}
} // namespace
} // namespace rev
