/*
 * Plays a shared test source through StemMixer and checks the samples against known tones, the
 * mixer's own taps or a second mixer. The taps come in three groups of six: a part's output at p,
 * its dry signal at 6 + p and its new room at 12 + p; subtracting the part outputs from the mix
 * leaves the bed underneath. Rooms are made on a render thread and adopted inside process, so a
 * test that needs them prepares the mixer, waits for the rooms and then measures, mostly after the
 * start-up ramps. The hand-over tests detach that thread and offer rooms themselves.
 */
#include "core/scene/ScopeMask.h"
#include "rooms/tests/MixerTestSupport.h"
#include "testing/AllocationGuard.h"
#include "testing/Waits.h"

#include <limits>

namespace rev
{
namespace
{
using namespace rev::testing;

constexpr int settle = 9600; // 200 ms: every ramp and the rooms' onsets are past

// The context holds a plain pointer; the source stays owned by the shared world. The other fields
// keep their defaults, and a test changes just those it is about.
StemMixer::RenderContext sourceRequest()
{
    StemMixer::RenderContext rq;
    rq.source = MixerWorld::get().source.get();
    return rq;
}

/** A prepared mixer whose six parts hold their default rooms. */
struct ReadyMixer
{
    // Declared before the mixer that is built on it: members are destroyed in reverse order, so
    // the mixer goes while its scene still exists.
    Scene scene;
    std::unique_ptr<StemMixer> mixer;

    explicit ReadyMixer (float mix = 50.0f, int maxBlock = 512)
    {
        MixerWorld::get();
        setDefaultRooms (scene, mix);
        mixer = std::make_unique<StemMixer> (scene);
        // Prepare empties the lanes, so the wait has to follow it. A constructor cannot use the
        // ASSERT macros, so a time-out here is recorded as a failure and the test goes on.
        mixer->prepare (mixerRate, maxBlock);
        EXPECT_TRUE (mixer->waitForRooms (rev::testing::realWorkTimeoutMs));
    }
};

std::vector<float> restSignal (int length)
{
    std::vector<float> rest (static_cast<size_t> (length));
    for (int i = 0; i < length; ++i)
        rest[static_cast<size_t> (i)] = restTone (i);
    return rest;
}

/** The 4-point Catmull-Rom value of x at position t. */
double catmullRom (const std::vector<float>& x, double t)
{
    // Reads one sample before t and two after it, so t must be at least 1 and below size - 2. For
    // t = 1000.25, k is 1000, f is 0.25 and samples 999 to 1002 are used.
    const auto k = static_cast<size_t> (t);
    const double f = t - std::floor (t);
    const double p0 = x[k - 1], p1 = x[k], p2 = x[k + 1], p3 = x[k + 2];
    // With f = 0 this is p1 itself, so a whole position returns the sample unchanged.
    return p1 + f / 2.0 * ((p2 - p0) + f * ((2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) + f * (3.0 * (p1 - p2) + p3 - p0)));
}
} // namespace

TEST (StemMixer, MixesDryAndNewRoomByTheMixLaw)
{
    struct Case
    {
        const char* name;
        float mix;
        float dryWeight;
        bool roomSounds;
    };
    // Up to mix 50 the dry part keeps its full weight while the room comes in; from there the dry
    // part gives way, until at 100 the room is alone.
    const Case cases[] = { { "mix 0", 0.0f, 1.0f, false }, { "mix 50", 50.0f, 1.0f, true }, { "mix 100", 100.0f, 0.0f, true } };
    constexpr int length = 24000;
    for (const auto& c : cases)
    {
        ReadyMixer ready (c.mix);
        TapSet taps (length);
        const auto out = renderWith (*ready.mixer, sourceRequest(), length, { 512 }, &taps);
        for (int p = 0; p < 6; ++p)
        {
            SCOPED_TRACE (juce::String (c.name) + ", part " + juce::String (p));
            EXPECT_TRUE (ready.mixer->laneHasRoom (p));
            for (int ch = 0; ch < 2; ++ch)
            {
                std::vector<float> expected (static_cast<size_t> (length));
                // The room tap is taken as it is, already weighted by the mix: at mix 0 it has to
                // be silent. The dry tap comes before the weight, which is why it is multiplied
                // here.
                for (int i = 0; i < length; ++i)
                    expected[static_cast<size_t> (i)] = c.dryWeight * taps[6 + p].getSample (ch, i) + taps[12 + p].getSample (ch, i);
                EXPECT_LT (maxDifference (taps[p].getReadPointer (ch), expected.data(), settle, length), 1.0e-5);
            }
            // The sum above would also hold with a room that never sounded, so the level of the
            // room is checked on its own.
            const double wet = rms (taps[12 + p].getReadPointer (0), settle, length);
            if (c.roomSounds)
                EXPECT_GT (wet, 1.0e-3);
            else
                EXPECT_LT (wet, 1.0e-6);
        }
        EXPECT_GT (rms (out.getReadPointer (0), settle, length), 0.05);
    }
}

TEST (StemMixer, SoloMuteAndLevelDecideWhichPartsAndWhetherTheRestSound)
{
    struct Case
    {
        const char* name;
        int row;
        int part;
        float value;
        std::array<bool, 6> sounding;
        bool restPlays;
    };
    // The rest belongs to no part: muting a part or turning it down to -60 dB leaves it playing,
    // while a solo silences it together with the other five parts.
    const Case cases[] = {
        { "mute vocals", StemRow::mute, 0, 1.0f, { false, true, true, true, true, true }, true },
        { "solo drums", StemRow::solo, 1, 1.0f, { false, true, false, false, false, false }, false },
        { "bass at -60 dB", StemRow::level, 2, -60.0f, { true, true, false, true, true, true }, true },
    };
    constexpr int length = 19200;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReadyMixer ready;
        ready.scene.setParam (c.part, c.row, c.value);
        TapSet taps (length);
        const auto out = renderWith (*ready.mixer, sourceRequest(), length, { 333 }, &taps);
        for (int p = 0; p < 6; ++p)
            EXPECT_EQ (rms (taps[p].getReadPointer (0), settle, length) > 1.0e-4, c.sounding[static_cast<size_t> (p)]) << "part " << p;

        // What is not the parts is the rest, inside the source where the mask is 1.
        const auto rest = restSignal (length);
        std::vector<float> besides (static_cast<size_t> (length));
        for (int i = 0; i < length; ++i)
        {
            float parts = 0.0f;
            for (int p = 0; p < 6; ++p)
                parts += taps[p].getSample (0, i);
            // What remains after taking away the parts and, where it should play, the rest must be
            // silence. In the solo case the rest is not subtracted, so the same check proves that
            // it is gone.
            besides[static_cast<size_t> (i)] = out.getSample (0, i) - parts - (c.restPlays ? rest[static_cast<size_t> (i)] : 0.0f);
        }
        EXPECT_LT (rms (besides.data(), settle, length), 1.0e-5);
    }
}

TEST (StemMixer, SwitchingASoloFadesTheRestWithoutAStep)
{
    // The switch lands where the rest's tone is at its crest, so a cut would jump by its whole
    // amplitude; a fade moves no faster than the tone itself does.
    constexpr int switchAt = 19204;
    // The 9600 samples after the switch leave time for the fade to end before the last 2400, where
    // the level is measured.
    constexpr int length = switchAt + 9600;
    struct Case
    {
        const char* name;
        float soloBefore, soloAfter;
    };
    const Case cases[] = { { "soloing a part", 0.0f, 1.0f }, { "ending the solo", 1.0f, 0.0f } };
    const auto rest = restSignal (length);
    // The steepest step of the tone is measured from the signal, so the limit below follows the
    // tone if it is ever changed.
    double toneStep = 0.0;
    for (int i = 1; i < length; ++i)
        toneStep = std::max (toneStep, static_cast<double> (std::abs (rest[static_cast<size_t> (i)] - rest[static_cast<size_t> (i - 1)])));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReadyMixer ready;
        ready.scene.setParam (2, StemRow::solo, c.soloBefore);
        TapSet taps (length);
        juce::AudioBuffer<float> out (2, length);
        auto rq = sourceRequest();
        for (int done = 0; done < length;)
        {
            if (done == switchAt)
                ready.scene.setParam (2, StemRow::solo, c.soloAfter);
            // Blocks are cut at switchAt so that the parameter changes exactly at a block start.
            // 37 blocks of 512 reach 18944, the next is shortened to 260 and ends at 19204, and
            // full blocks follow.
            const int n = std::min (512, (done < switchAt ? switchAt : length) - done);
            rq.position = done;
            ready.mixer->process (rq, out, done, n, &taps.table);
            done += n;
        }
        // What is not the parts is the rest.
        std::vector<float> bed (static_cast<size_t> (length));
        for (int i = 0; i < length; ++i)
        {
            float parts = 0.0f;
            for (int p = 0; p < 6; ++p)
                parts += taps[p].getSample (0, i);
            bed[static_cast<size_t> (i)] = out.getSample (0, i) - parts;
        }
        double worstStep = 0.0;
        for (int i = settle; i < length; ++i)
            worstStep = std::max (worstStep, static_cast<double> (std::abs (bed[static_cast<size_t> (i)] - bed[static_cast<size_t> (i - 1)])));
        // A fade adds a little slope of its own to the tone's, hence 5 percent and 1e-4 of
        // headroom.
        EXPECT_LT (worstStep, 1.05 * toneStep + 1.0e-4) << "the tone moves by " << toneStep << " a sample at most";
        // The second window starts 7200 samples after the switch, which is 150 ms.
        const double restBefore = rms (bed.data(), settle, switchAt), restAfter = rms (bed.data(), length - 2400, length);
        // The rest is heard on the side without the solo: after the switch when the solo ends,
        // before it when the solo begins. The other side must be silent, so a mixer that never
        // switched would fail.
        EXPECT_GT (c.soloBefore > 0.5f ? restAfter : restBefore, 0.03);
        EXPECT_LT (c.soloBefore > 0.5f ? restBefore : restAfter, 1.0e-5);
    }
}

TEST (StemMixer, PlaysTheOriginalOutsideTheScopeMaskAndNothingOutsideTheRange)
{
    ScopeMask mask;
    mask.normalise ({ { 0.5, 1.0 } });
    enum class Bed
    {
        original,
        rest,
        none
    };
    struct Case
    {
        const char* name;
        bool withMask, rangeOn;
        double atSeconds;
        Bed bed; // besides the parts (whose rooms ring on after a range)
    };
    // A mask swaps the bed between original and rest, while a played range removes the bed
    // throughout, inside the range as well. The times lie before, within and after the 0.5 to 1.0
    // s that both use.
    const Case cases[] = {
        { "before the masked range", true, false, 0.3, Bed::original },
        { "inside the masked range", true, false, 0.75, Bed::rest },
        { "after the masked range", true, false, 1.3, Bed::original },
        { "before the played range", false, true, 0.3, Bed::none },
        { "inside the played range", false, true, 0.75, Bed::none },
        { "after the played range", false, true, 1.3, Bed::none },
    };
    constexpr int length = 72000;
    std::vector<float> original (static_cast<size_t> (length)), right (static_cast<size_t> (length));
    MixerWorld::get().source->readOriginal (0, length, original.data(), right.data());
    const auto rest = restSignal (length);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReadyMixer ready;
        auto rq = sourceRequest();
        rq.scopeMask = c.withMask ? &mask : nullptr;
        rq.rangeOn = c.rangeOn;
        // The range is filled in for the mask cases too, where rangeOn is false and it must have
        // no effect.
        rq.rangeStart = 0.5;
        rq.rangeEnd = 1.0;
        TapSet taps (length);
        const auto out = renderWith (*ready.mixer, rq, length, { 512 }, &taps);
        // Each case looks at 50 ms: 0.3 s gives samples 14400 to 16800, and 1.3 s gives 62400 to
        // 64800, still inside the 72000 rendered.
        const int from = static_cast<int> (c.atSeconds * mixerRate);
        const int to = from + 2400;
        std::vector<float> expected (static_cast<size_t> (length), 0.0f);
        double parts = 0.0;
        for (int i = from; i < to; ++i)
        {
            const auto k = static_cast<size_t> (i);
            for (int p = 0; p < 6; ++p)
                expected[k] += taps[p].getSample (0, i);
            // Summed over 2400 samples, so the limit of 1 below asks for an average of little more
            // than 4e-4, low enough for a room that is dying away.
            parts += std::abs (expected[k]);
            expected[k] += c.bed == Bed::original ? original[k] : c.bed == Bed::rest ? rest[k]
                                                                                     : 0.0f;
        }
        EXPECT_LT (maxDifference (out.getReadPointer (0), expected.data(), from, to), 1.0e-5);
        if (c.atSeconds < 0.5)
            EXPECT_LT (parts, 1.0e-6) << "no part plays before its range";
        else
            EXPECT_GT (parts, 1.0) << "the parts play, or their rooms ring on";
    }
}

TEST (StemMixer, CompareCrossfadesToTheTrimmedOriginalAndTheOutputGainRamps)
{
    constexpr int length = 9600;
    std::vector<float> original (static_cast<size_t> (length)), right (static_cast<size_t> (length));
    MixerWorld::get().source->readOriginal (0, length, original.data(), right.data());

    ReadyMixer ready;
    auto rq = sourceRequest();
    rq.compare = true;
    rq.trimDb = -6.0f;
    const auto compared = renderWith (*ready.mixer, rq, length, { 256 });
    std::vector<float> trimmed (original);
    for (auto& x : trimmed)
        x *= juce::Decibels::decibelsToGain (-6.0f);
    EXPECT_LT (maxDifference (compared.getReadPointer (0), trimmed.data(), 1440, length), 1.0e-5) << "after the 30 ms crossfade";

    // Without a source the host's input plays at the output gain, which ramps over 20 ms.
    juce::AudioBuffer<float> input (2, 1920);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (input.getWritePointer (ch), 1.0f, 1920);
    // A new context, so compare and trim are back at their defaults and nothing but the host's
    // input can sound.
    StemMixer::RenderContext hostOnly;
    hostOnly.input = &input;
    juce::AudioBuffer<float> out (2, 1920);
    ready.mixer->process (hostOnly, out, 0, 960, nullptr);
    // The gain changes between two blocks, and the ramp fills the second one: 960 samples are 20
    // ms.
    hostOnly.outputDb = -6.0f;
    ready.mixer->process (hostOnly, out, 960, 960, nullptr);
    const float target = juce::Decibels::decibelsToGain (-6.0f);
    EXPECT_NEAR (out.getSample (0, 959), 1.0f, 1.0e-6f);
    // The 480th of 960 ramp samples is half way: with a target of about 0.501 the expected value
    // is 1 - 0.499 / 2, about 0.75. The end of the ramp alone would not tell a ramp from a jump.
    EXPECT_NEAR (out.getSample (1, 960 + 479), 1.0f + (target - 1.0f) * 480.0f / 960.0f, 1.0e-3f);
    EXPECT_NEAR (out.getSample (0, 1919), target, 1.0e-5f);
}

TEST (StemMixer, DuckingLowersTheNewRoomWhileThePartPlays)
{
    constexpr int length = 24000;
    std::array<double, 2> wet{};
    for (int k = 0; k < 2; ++k)
    {
        ReadyMixer ready (100.0f);
        // The two runs differ in the duck amount alone, so the ratio of their room levels is the
        // attenuation itself, whatever the room's own gain.
        ready.scene.setParam (0, StemRow::duck, k == 0 ? 0.0f : 100.0f);
        TapSet taps (length);
        renderWith (*ready.mixer, sourceRequest(), length, { 512 }, &taps);
        wet[static_cast<size_t> (k)] = rms (taps[12].getReadPointer (0), settle, length);
    }
    // A sine of amplitude 0.2 holds the follower above -20 dB: the full 20 dB of attenuation.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (wet[1] / wet[0]), -20.0, 1.0);
}

TEST (StemMixer, VarispeedReadsFollowTheSourceAtEverySpeed)
{
    const auto& world = MixerWorld::get();
    Scene scene;
    StemMixer mixer (scene);
    mixer.prepare (mixerRate, 512);
    // Opens the original without its parts, so the output is the interpolated file and nothing
    // else. That is why this mixer need not wait for rooms.
    auto original = StemSource::openOriginal ((world.temp / "analysis").getChildFile ("source.wav"));
    ASSERT_TRUE (original) << original.error();
    std::vector<float> left (static_cast<size_t> (world.source->lengthInSamples())), right (left.size());
    original.value()->readOriginal (0, static_cast<int> (left.size()), left.data(), right.data());

    for (const double speed : { 0.5, 1.0, 2.0, 6.0 })
    {
        // A whole start at speed 1 reads the samples themselves; 1000.25 makes the interpolation
        // work at every speed.
        for (const double start : { 1000.0, 1000.25 })
        {
            SCOPED_TRACE ("speed " + juce::String (speed) + " from " + juce::String (start));
            StemMixer::RenderContext rq;
            rq.source = original.value().get();
            rq.position = start;
            rq.speed = speed;
            constexpr int length = 2048;
            const auto out = renderWith (mixer, rq, length, { 512 });
            double worst = 0.0;
            // Compared from the first sample on, without a settling time: a jump to a new position
            // or speed must be exact at once. Speeds above 1 are expected to be interpolated too,
            // with no filtering before.
            for (int i = 0; i < length; ++i)
                worst = std::max (worst, std::abs (out.getSample (0, i) - catmullRom (left, start + i * speed)));
            EXPECT_LT (worst, 1.0e-5);
            // The position reported is the end of the last block, cut to a whole sample. From
            // 1000.25 at speed 0.5 the last block starts at 1768.25 and ends at 2024.25, so 2024
            // is expected. The sum is written in the two steps in which the blocks advance.
            EXPECT_EQ (original.value()->playPosition(), static_cast<std::int64_t> (start + (length - 512) * speed + 512 * speed));
        }
    }
}

TEST (StemMixer, PrepareTwiceAtOneRateKeepsTheRooms)
{
    ReadyMixer ready;
    for (int p = 0; p < 6; ++p)
        ASSERT_TRUE (ready.mixer->laneHasRoom (p));
    ready.mixer->prepare (mixerRate, 512);
    for (int p = 0; p < 6; ++p)
        EXPECT_FALSE (ready.mixer->laneHasRoom (p)) << "prepare empties the lanes";
    ASSERT_TRUE (ready.mixer->waitForRooms (rev::testing::realWorkTimeoutMs)) << "the render thread renders every part again";
    for (int p = 0; p < 6; ++p)
        EXPECT_TRUE (ready.mixer->laneHasRoom (p));

    // A delivery rendered before a prepare (an earlier preparation) is never adopted.
    StemMixerTestAccess::detach (*ready.mixer);
    // Read before the next prepare, which starts a new preparation and so makes this number out of
    // date. With the render thread detached, no other delivery can fill the lane.
    const auto before = StemMixerTestAccess::preparation (*ready.mixer);
    ready.mixer->prepare (mixerRate, 512);
    // The slot takes over the room, hence the release. 99 is a marker by which an adopted room can
    // be told from one of the scene's.
    StemMixerTestAccess::offer (*ready.mixer, 0, handMadeRoom (mixerRate, 0.5, 99, before).release());
    juce::AudioBuffer<float> out (2, 256);
    ready.mixer->process (sourceRequest(), out, 0, 256, nullptr);
    EXPECT_FALSE (ready.mixer->laneHasRoom (0));
    EXPECT_NE (ready.mixer->adoptedRoomCounter (0), 99);
    // The same room with the current preparation is adopted in a single block, which shows that
    // the number alone made the difference.
    StemMixerTestAccess::offer (*ready.mixer, 0, handMadeRoom (mixerRate, 0.5, 99, StemMixerTestAccess::preparation (*ready.mixer)).release());
    ready.mixer->process (sourceRequest(), out, 0, 256, nullptr);
    EXPECT_TRUE (ready.mixer->laneHasRoom (0));
    EXPECT_EQ (ready.mixer->adoptedRoomCounter (0), 99);
}

TEST (StemMixer, AFullRetiredRingKeepsADeliveryPendingUntilThereIsRoom)
{
    MixerWorld::get();
    Scene scene;
    StemMixer mixer (scene);
    mixer.prepare (mixerRate, 512);
    StemMixerTestAccess::detach (mixer);
    // Emptied after the detach, so that the count below starts from an empty ring and nobody else
    // adds to it.
    mixer.collectRetired();
    int held = 0;
    // The state is let go only after the ring has accepted it. The one that is refused ends the
    // loop while still owned by its unique_ptr, which frees it.
    for (auto state = std::make_unique<RoomState>(); StemMixerTestAccess::retire (mixer, state.get()); state = std::make_unique<RoomState>())
    {
        (void) state.release(); // the ring owns it now
        ++held;
    }
    // The ring holds one state fewer than it has slots.
    EXPECT_EQ (held, StemMixer::retiredSlots - 1);

    const auto preparation = StemMixerTestAccess::preparation (mixer);
    StemMixerTestAccess::offer (mixer, 2, handMadeRoom (mixerRate, 1.0, 7, preparation).release());
    juce::AudioBuffer<float> out (2, 128);
    // Three blocks, since a delivery that could not be adopted must survive repeated attempts and
    // not just the first.
    for (int block = 0; block < 3; ++block)
        mixer.process (sourceRequest(), out, 0, 128, nullptr);
    EXPECT_TRUE (StemMixerTestAccess::isPending (mixer, 2)) << "kept, neither lost nor freed on the audio thread";
    EXPECT_NE (mixer.adoptedRoomCounter (2), 7);

    // Collecting makes space in the ring, and the very next block takes the delivery that was
    // waiting.
    mixer.collectRetired();
    mixer.process (sourceRequest(), out, 0, 128, nullptr);
    EXPECT_FALSE (StemMixerTestAccess::isPending (mixer, 2));
    EXPECT_EQ (mixer.adoptedRoomCounter (2), 7);
    EXPECT_TRUE (mixer.laneHasRoom (2));
}

TEST (StemMixer, WaitForRoomsTimesOutUnchangedAndReturnsOnceTheRoomsAreAdopted)
{
    ReadyMixer ready;
    ready.scene.setRoomName (3, "Halls/Church");
    // A wait of 0 ms looks once and gives up: the new name has made the adopted room out of date,
    // and no block has been given time to change that.
    EXPECT_FALSE (ready.mixer->waitForRooms (0));
    EXPECT_TRUE (ready.mixer->waitForRooms (rev::testing::realWorkTimeoutMs));
    // Equal counters mean that the room in the lane answers the latest change of the scene, not an
    // earlier one.
    EXPECT_EQ (ready.mixer->adoptedRoomCounter (3), ready.scene.roomCounter (3));
    ASSERT_NE (ready.mixer->shapedIr (3), nullptr);
    EXPECT_GT (ready.mixer->tailSeconds(), ready.mixer->shapedIr (3)->lengthSeconds);

    // A name that leads to no room still has to be answered, or the wait would run into its
    // time-out; the answer takes the old room out of the lane.
    ready.scene.setRoomName (3, "No/Such Room");
    EXPECT_TRUE (ready.mixer->waitForRooms (rev::testing::realWorkTimeoutMs)) << "an unknown room is an empty delivery";
    EXPECT_FALSE (ready.mixer->laneHasRoom (3));
    EXPECT_EQ (ready.mixer->shapedIr (3), nullptr);
}

TEST (StemMixer, RoomsSwitchingEveryBlockWhilePlayingNeverClickNorTouchTheHeap)
{
    // Vocals alone, all room: the output is the room's answer to a steady tone.
    const juce::String rooms[] = { "Halls/Piano Hall", "Ambience/Spring" };
    constexpr int block = 128;
    constexpr int length = 96000;
    // A click shows as energy far above the tone: the peak of the output band-passed twice to
    // 4..16 kHz, where the steady tone through a room is more than 100 dB down.
    const auto clickPeak = [] (const juce::AudioBuffer<float>& out)
    {
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto once = bandPass (out.getReadPointer (ch), out.getNumSamples(), mixerRate, 4000.0, 16000.0);
            // The filter takes floats and returns doubles, so the first result is converted before
            // it is filtered again.
            const std::vector<float> onceFloat (once.begin(), once.end());
            const auto twice = bandPass (onceFloat.data(), out.getNumSamples(), mixerRate, 4000.0, 16000.0);
            for (size_t i = static_cast<size_t> (settle); i < twice.size(); ++i)
                worst = std::max (worst, std::abs (twice[i]));
        }
        return worst;
    };
    double steadyRms = 0.0;
    const auto play = [&, clickPeak] (bool switching, int steadyRoom, int& switches, std::int64_t& allocations)
    {
        ReadyMixer ready (100.0f);
        ready.scene.setParam (0, StemRow::solo, 1.0f);
        ready.scene.setRoomName (0, rooms[steadyRoom]);
        // Waited for again after the room is chosen, so a steady run starts with its own room and
        // counts no switch.
        EXPECT_TRUE (ready.mixer->waitForRooms (rev::testing::realWorkTimeoutMs));
        juce::AudioBuffer<float> out (2, length);
        auto rq = sourceRequest();
        auto last = ready.mixer->adoptedRoomCounter (0);
        for (int done = 0; done < length; done += block)
        {
            // Asks for the other room at each of the 750 blocks. Requests can come faster than
            // rooms are made, so adoptions are counted instead and only a handful are demanded.
            if (switching)
                ready.scene.setRoomName (0, rooms[(done / block) % 2]);
            rq.position = done;
            {
                // The guard covers the process call alone: naming a room and filling the test's
                // own buffers may use the heap. Frees count as well, since a replaced room must
                // not be deleted here.
                AllocationGuard guard;
                ready.mixer->process (rq, out, done, block, nullptr);
                allocations += guard.allocations() + guard.frees();
            }
            if (const auto now = ready.mixer->adoptedRoomCounter (0); now != last)
            {
                ++switches;
                last = now;
            }
            // Gives the render thread time to deliver; without a pause the loop could be over
            // before enough rooms had changed.
            if (switching)
                juce::Thread::sleep (1);
        }
        steadyRms = std::max (steadyRms, rms (out.getReadPointer (0), settle, length));
        return clickPeak (out);
    };

    int switches = 0;
    std::int64_t allocations = 0;
    // The louder of the two steady rooms is the baseline, as switching plays both.
    const double steady = std::max (play (false, 0, switches, allocations), play (false, 1, switches, allocations));
    // The switches start again from zero but the allocations do not, so the final check covers the
    // steady runs too.
    switches = 0;
    const double switching = play (true, 0, switches, allocations);
    EXPECT_GE (switches, 6);
    EXPECT_GT (steadyRms, 0.02);
    // A switch may double the steady peak or reach 60 dB below the level of the output, whichever
    // is more. The second limit matters when the steady peak is close to nothing.
    EXPECT_LT (switching, std::max (2.0 * steady, 1.0e-3 * steadyRms)) << "steady " << steady << ", switching " << switching << ", level " << steadyRms;
    if (AllocationGuard::isCounting())
    {
        EXPECT_EQ (allocations, 0);
    }
}

TEST (StemMixer, RenderTailsEqualsTheTailOfALongProcess)
{
    constexpr int played = 24000;
    constexpr int tail = 94 * 512;
    ReadyMixer a (60.0f), b (60.0f);
    auto rq = sourceRequest();
    const auto playedA = renderWith (*a.mixer, rq, played, { 512 });
    const auto playedB = renderWith (*b.mixer, rq, played, { 512 });
    // Shows first that two mixers with equal settings play alike, so that a later difference can
    // come only from renderTails.
    EXPECT_LT (maxDifference (playedA.getReadPointer (0), playedB.getReadPointer (0), 0, played), 1.0e-7);

    // Past the source's end the parts are silent, so processing goes on ringing the rooms out.
    rq.position = static_cast<double> (MixerWorld::get().source->lengthInSamples()) + 1000.0;
    juce::AudioBuffer<float> processed (2, tail), rung (2, tail);
    // Both mixers go on from the same state, one by processing silent parts and one by ringing out
    // its rooms, in equal blocks for a little over a second.
    for (int done = 0; done < tail; done += 512)
    {
        a.mixer->process (rq, processed, done, 512, nullptr);
        b.mixer->renderTails (rung, done, 512, false, 0.0f);
    }
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (maxDifference (processed.getReadPointer (ch), rung.getReadPointer (ch), 0, tail), 1.0e-6);
    EXPECT_GT (rms (rung.getReadPointer (0), 0, 4800), 1.0e-3) << "the rooms ring";
}

TEST (StemMixer, ALaneHoldsItsTailSpectraWhileItsPartSoundsAndAnOfflineMixerNever)
{
    // Offered once the rooms are in, taken as the parts sound, given back on reset; asked for
    // again and served by the render thread when the parts sound once more.
    ReadyMixer host (50.0f);
    EXPECT_EQ (host.mixer->lanesHoldingTailSpectra(), 0);
    EXPECT_EQ (host.mixer->lanesWithTailSpectraOffered(), StemMixer::partCount);
    renderWith (*host.mixer, sourceRequest(), 4800, { 512 });
    EXPECT_EQ (host.mixer->lanesHoldingTailSpectra(), StemMixer::partCount);
    host.mixer->reset();
    EXPECT_EQ (host.mixer->lanesHoldingTailSpectra(), 0);
    EXPECT_EQ (host.mixer->lanesWithTailSpectraOffered(), 0);
    juce::AudioBuffer<float> out (2, 512);
    auto rq = sourceRequest();
    // Plays until all lanes are served, but at most 5625 blocks, so a request that is never
    // answered ends in a failure and not in an endless loop. The pause leaves the render thread
    // time to answer.
    for (int done = 0; host.mixer->lanesHoldingTailSpectra() < StemMixer::partCount && done < 48000 * 60; done += 512)
    {
        // Goes round the first half second of the source, where the parts sound, as silent parts
        // would not ask for spectra.
        rq.position = done % 24000;
        host.mixer->process (rq, out, 0, 512, nullptr);
        juce::Thread::sleep (1);
    }
    EXPECT_EQ (host.mixer->lanesHoldingTailSpectra(), StemMixer::partCount) << "asked for and served";

    // An offline mixer convolves its sends apart: its lanes' convolvers never sound.
    StemMixer exporter (host.scene, StemMixer::Rendering::offline);
    // Given the same scene and time to get its rooms, so the zeros below do not come from empty
    // lanes.
    exporter.prepare (mixerRate, 4096);
    ASSERT_TRUE (exporter.waitForRooms (rev::testing::realWorkTimeoutMs));
    renderWith (exporter, sourceRequest(), 24000, { 4096 });
    EXPECT_EQ (exporter.lanesWithTailSpectraOffered(), 0);
    EXPECT_EQ (exporter.lanesHoldingTailSpectra(), 0);
}

TEST (StemMixer, ARenderThatIsNotRealTimeWaitsForTheTailSpectraItsLanesAskFor)
{
    // A host's offline bounce plays far faster than the render thread answers: with nothing
    // offered ahead, its tails still hear the song from its first sample.
    constexpr int length = 48000;
    ReadyMixer offered (50.0f, 4096), bounced (50.0f, 4096);
    const auto expected = renderWith (*offered.mixer, sourceRequest(), length, { 512, 4096 });
    // The reset gives the offered spectra back, so this mixer has to ask for them while it is
    // already playing.
    bounced.mixer->reset();
    ASSERT_EQ (bounced.mixer->lanesWithTailSpectraOffered(), 0);
    auto rq = sourceRequest();
    // Lets process hold up its caller until the spectra are there. Without it the first blocks
    // would go on without them and the tails would miss the start of the song.
    rq.mayWait = true;
    const auto out = renderWith (*bounced.mixer, rq, length, { 512, 4096 });
    EXPECT_EQ (bounced.mixer->lanesHoldingTailSpectra(), StemMixer::partCount);
    // Two silent outputs would agree as well, so the reference has to sound.
    EXPECT_GT (rms (expected.getReadPointer (0), length / 2, length), 1.0e-3);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (maxDifference (expected.getReadPointer (ch), out.getReadPointer (ch), 0, length), 1.0e-6);
}

TEST (StemMixer, OfflineAndRealTimeRenderingOfOneSongGiveTheSameSamples)
{
    constexpr int length = 48000;
    // The two are built alike apart from their largest block, and the settings below are the same
    // for both, so the block sizes are what is compared.
    ReadyMixer offline (40.0f, 4096), host (40.0f, 512);
    for (auto* scene : { &offline.scene, &host.scene })
    {
        scene->setParam (1, StemRow::predelay, 30.0f);
        scene->setParam (2, StemRow::duck, 40.0f);
        scene->setParam (3, StemRow::width, 160.0f);
    }
    // Waited for once more, as the settings were changed after the first wait and both mixers must
    // start with finished rooms.
    ASSERT_TRUE (offline.mixer->waitForRooms (rev::testing::realWorkTimeoutMs));
    ASSERT_TRUE (host.mixer->waitForRooms (rev::testing::realWorkTimeoutMs));
    const auto a = renderWith (*offline.mixer, sourceRequest(), length, { 4096 });
    const auto b = renderWith (*host.mixer, sourceRequest(), length, { 128, 37, 1, 300, 64, 512 });
    // Compared from sample 0, ramps included: a ramp, delay or follower that moved by the block
    // and not by the sample would differ between blocks of 4096 and of 1 or 37.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (maxDifference (a.getReadPointer (ch), b.getReadPointer (ch), 0, length), 2.0e-6);
}
} // namespace rev

namespace rev
{
TEST (StemMixer, LiveModePlaysTheLivePartOverNoBedAndAMonoBufferGetsTheRightChannel)
{
    using namespace rev::testing;
    ReadyMixer ready (0.0f);
    // Mix 0 keeps the new room out and this lets the original room through in full, so the output
    // is simply dry plus room.
    ready.scene.setParam (2, StemRow::origroom, 100.0f);
    constexpr int length = 4800;
    juce::AudioBuffer<float> input (2, length), dry (2, length), room (2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            // A constant that is in neither of the other two buffers: if the live input leaked in
            // as a bed, the sum would be off by it.
            input.setSample (ch, i, 0.3f);
            dry.setSample (ch, i, partTone (2, ch, i));
            // Opposite signs on the two sides, so that swapped or summed channels show.
            room.setSample (ch, i, 0.01f * (ch == 0 ? 1.0f : -1.0f));
        }
    StemMixer::LiveInput live{ 2, &input, &dry, &room };
    StemMixer::RenderContext rq;
    rq.live = &live;
    juce::AudioBuffer<float> stereo (2, length), mono (1, length);
    ready.mixer->process (rq, stereo, 0, length, nullptr);
    for (int i = 2400; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_NEAR (stereo.getSample (ch, i), dry.getSample (ch, i) + room.getSample (ch, i), 1.0e-5) << "sample " << i;

    // A fresh mixer, so that its ramps start where the first one's did and both outputs can be
    // compared sample by sample.
    ReadyMixer other (0.0f);
    other.scene.setParam (2, StemRow::origroom, 100.0f);
    other.mixer->process (rq, mono, 0, length, nullptr);
    for (int i = 2400; i < length; ++i)
        ASSERT_NEAR (mono.getSample (0, i), stereo.getSample (1, i), 1.0e-6);
}

TEST (StemMixer, MetersScopeAndOddBlocksFollowWhatPlayed)
{
    using namespace rev::testing;
    {
        // A host may call before prepare. These calls have to return without lanes or buffers to
        // work on, and the scope has nothing to give.
        Scene scene;
        StemMixer unprepared (scene);
        juce::AudioBuffer<float> out (2, 64);
        out.clear();
        StemMixer::RenderContext rq;
        unprepared.process (rq, out, 0, 64, nullptr);
        unprepared.renderTails (out, 0, 64, false, 0.0f);
        float scope[16];
        EXPECT_EQ (unprepared.readScope (scope, 16), 0) << "nothing before prepare";
    }

    ReadyMixer ready;
    {
        juce::AudioBuffer<float> out (2, 64);
        auto rq = sourceRequest();
        for (const double bad : { std::nan (""), std::numeric_limits<double>::infinity() })
        {
            rq.speed = bad;
            ready.mixer->process (rq, out, 0, 64, nullptr);
            EXPECT_EQ (out.getMagnitude (0, 64), 0.0f) << "a speed that is not a number plays silence";
        }
    }
    // Chosen before the blocks are played, since the scope takes in the selected signal as it
    // passes.
    ready.mixer->setScope (1, 1);
    juce::AudioBuffer<float> out (2, 1024);
    auto rq = sourceRequest();
    // The sizes add up to 1024, with an empty block and a single sample among them; the empty one
    // must not count as a write.
    for (const int n : { 0, 1, 7, 300, 716 })
    {
        ready.mixer->process (rq, out, 0, n, nullptr);
        rq.position += n;
    }
    EXPECT_EQ (ready.mixer->scopeWrites(), 1024);
    std::vector<float> scope (2000);
    // Asks for more than was written. The newest samples stand at the end, so sample i of the 1024
    // is found at 976 + i.
    ASSERT_EQ (ready.mixer->readScope (scope.data(), 2000), 2000);
    for (int i = 0; i < 1024; ++i)
    {
        // The scope holds one channel, the mean of left and right.
        const float expected = 0.5f * (partTone (1, 0, i) + partTone (1, 1, i));
        ASSERT_NEAR (scope[static_cast<size_t> (2000 - 1024 + i)], expected, 1.0e-4) << "the drums after their flat EQ, sample " << i;
    }
    EXPECT_NEAR (ready.mixer->takeMeter (1, StemMixer::MeterTap::dry), 0.2f, 0.01f);
    // Taking a meter sets it back to zero, so a second take with no block between finds nothing.
    // The room's meter is kept apart and still holds its peak.
    EXPECT_EQ (ready.mixer->takeMeter (1, StemMixer::MeterTap::dry), 0.0f) << "taken";
    EXPECT_GT (ready.mixer->takeMeter (1, StemMixer::MeterTap::newRoom), 0.0f);
    const auto peaks = ready.mixer->takePeaks();
    EXPECT_GT (peaks[0], 0.1f);
    EXPECT_GT (peaks[1], 0.1f);
}
} // namespace rev
