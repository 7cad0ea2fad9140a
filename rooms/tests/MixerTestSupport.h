/*
 * Builds the surroundings the mixer tests run in: a small room pack with a library over it, an
 * analysis folder of known signals opened as a source, and helpers that render a mixer in chosen
 * block sizes and measure the result. MixerWorld is made once, at the first get(), and hands its
 * library to the render thread. A test then fills a Scene through setDefaultRooms, prepares a
 * StemMixer on it and calls renderWith, comparing outputs by maxDifference or rms. The tones are
 * pure functions of part, channel and sample index, so an expected signal can be computed again
 * without reading the files.
 */
#pragma once

#include "core/scene/Scene.h"
#include "core/settings/SettingsFile.h"
#include "core/words/PartControls.h"
#include "jobs/StemSource.h"
#include "rooms/IrRenderThread.h"
#include "rooms/RoomState.h"
#include "rooms/ShapedIr.h"
#include "rooms/SharedServices.h"
#include "rooms/StemMixer.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/tests/RoomTestSignals.h"
#include "rooms/tests/StemMixerTestAccess.h"
#include "rooms/tools/RoomPackMaker.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

namespace rev::testing
{
constexpr double mixerRate = 48000.0;
constexpr double sourceSeconds = 3.0;

/** The dry signal of part p: a sine of its own frequency. */
inline float partTone (int part, int channel, std::int64_t i, double rate = mixerRate)
{
    // Part 0 sounds at 110 Hz on the left and 113 Hz on the right, part 5 at 660 and 663 Hz, so a
    // swapped part or channel shows up as a different frequency.
    const double f = 110.0 * (part + 1) + (channel == 0 ? 0.0 : 3.0);
    return static_cast<float> (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * f * static_cast<double> (i) / rate));
}

inline float restTone (std::int64_t i, double rate = mixerRate)
{
    // 3000 Hz lies well above the highest part tone of 663 Hz, which keeps the rest apart from the
    // parts in a spectrum.
    return static_cast<float> (0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * static_cast<double> (i) / rate));
}

inline void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate)
{
    // A JUCE file stream opened on an existing file continues at its end, so an old file has to go
    // first or the new data would follow it.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the released stream. It is always opened for two channels, so the
    // buffer passed in must be stereo; 32 bits means float samples here, which keep values beyond
    // 1.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    // A failed ASSERT leaves just this helper: the failure is recorded, but the caller carries on
    // with the next file.
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

/** An analysis folder as the engine leaves it: six parts (a sine each, a quiet noise room each),
    a rest and the original as their sum. */
inline void writeSixPartSource (const juce::File& folder, double rate, double seconds)
{
    folder.createDirectory();
    const int n = static_cast<int> (seconds * rate);
    // Only original is cleared, because it is summed into; rest has each of its samples set
    // further down.
    juce::AudioBuffer<float> original (2, n), rest (2, n);
    original.clear();
    const juce::StringArray words{ "vocals", "drums", "bass", "guitar", "piano", "other" };
    for (int p = 0; p < 6; ++p)
    {
        juce::AudioBuffer<float> dry (2, n);
        // The seed depends on the part, 11 for the first to 16 for the last, so the six rooms are
        // different noise and the same on each run.
        auto room = decayingNoiseRoom (rate, seconds, 1000.0, static_cast<uint32_t> (p + 11));
        room.applyGain (0.05f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                dry.setSample (c, i, partTone (p, c, i, rate));
        writeFloatWav (folder.getChildFile ("dry_" + words[p] + ".wav"), dry, rate);
        writeFloatWav (folder.getChildFile ("room_" + words[p] + ".wav"), room, rate);
        for (int c = 0; c < 2; ++c)
        {
            // The sum is built from the very buffers written out, so source.wav equals the stems
            // plus the rest up to float rounding. Six sines of 0.2 and the rest's 0.05 can reach
            // 1.25 before the rooms are added, which a float file holds without clipping.
            original.addFrom (c, 0, dry, c, 0, n);
            original.addFrom (c, 0, room, c, 0, n);
        }
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            rest.setSample (c, i, restTone (i, rate));
    for (int c = 0; c < 2; ++c)
        original.addFrom (c, 0, rest, c, 0, n);
    writeFloatWav (folder.getChildFile ("rest.wav"), rest, rate);
    writeFloatWav (folder.getChildFile ("source.wav"), original, rate);
    folder.getChildFile ("meta.json").replaceWithText (R"({"mode":"mix","strength":"high"})");
}

/** What every mixer test shares, made once: the default rooms of the six parts (and two more)
    synthesised into a pack, a room library over it for the render thread, and a six-part source. */
struct MixerWorld
{
    // Members are destroyed in reverse order, so the folder goes last, after the source and
    // library opened from it and the settings the library was built with.
    TempFolder temp;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<RoomLibrary> library;
    std::shared_ptr<const StemSource> source;

    MixerWorld()
    {
        RoomPackOptions options;
        for (int p = 0; p < 6; ++p)
            options.onlyRooms.add (defaultRoomForPart (p).room);
        options.onlyRooms.add ("Ambience/Spring");
        options.onlyRooms.add ("Halls/Church");
        options.threads = 4;
        const auto made = makeRoomPack (temp / "Rooms", options);
        EXPECT_TRUE (made) << made.error();
        settings = std::make_unique<SettingsFile> (temp / "Corvane.settings");
        library = std::make_unique<RoomLibrary> (*settings, temp / "Rooms");
        EXPECT_TRUE (library->isPackOpen()) << library->unavailableReason();
        IrRenderThread::useLibrary (library.get());

        writeSixPartSource (temp / "analysis", mixerRate, sourceSeconds);
        auto opened = StemSource::open (temp / "analysis");
        EXPECT_TRUE (opened) << opened.error();
        // If opening failed, source stays null and the failure above is already recorded.
        if (opened)
            source = opened.value();
    }

    // The render thread goes before the library it reads from.
    ~MixerWorld() { SharedServices::destroyAll(); }

    static MixerWorld& get()
    {
        static MixerWorld world;
        // Set on each call, not just the first, so a test that begins with get() has this library
        // even if another one was put in place in between.
        IrRenderThread::useLibrary (world.library.get());
        return world;
    }
};

/** A scene with the default rooms and the given mix on every part. */
inline void setDefaultRooms (Scene& scene, float mix)
{
    // The reset has to come before the loop, so that the mix given here is what remains on the
    // parts.
    scene.resetAll (true);
    for (int p = 0; p < Scene::kParts; ++p)
        scene.setParam (p, StemRow::mix, mix);
}

/** Full-length taps for a render. */
struct TapSet
{
    // The buffers are held by pointer because table keeps their addresses: the vector may move its
    // elements as it grows, but the buffers themselves stay where they are.
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> buffers;
    StemMixer::Taps table{};

    explicit TapSet (int length)
    {
        for (int k = 0; k < StemMixer::tapCount; ++k)
        {
            buffers.push_back (std::make_unique<juce::AudioBuffer<float>> (2, length));
            buffers.back()->clear();
            table[static_cast<size_t> (k)] = buffers.back().get();
        }
    }
    // k is not checked and must lie from 0 to tapCount - 1.
    const juce::AudioBuffer<float>& operator[] (int k) const { return *buffers[static_cast<size_t> (k)]; }
};

/** Renders length samples from the request's position in host blocks of the given sizes (cycled). */
inline juce::AudioBuffer<float> renderWith (StemMixer& mixer, StemMixer::RenderContext rq, int length, const std::vector<int>& blocks,
                                            TapSet* taps = nullptr)
{
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    const double start = rq.position;
    size_t which = 0;
    for (int done = 0; done < length;)
    {
        // The last block is shortened to fit: 24000 samples in blocks of 512 are 46 full ones and
        // one of 448. The list must not be empty, as its size is the divisor, and needs a size
        // above zero or the loop would not advance.
        const int n = std::min (blocks[which++ % blocks.size()], length - done);
        // Worked out from the start each time instead of added up, so rounding does not build up
        // over many blocks. At a speed of 0.5 the block that begins after 1024 output samples
        // reads from start + 512. The request is a copy, so the caller's position is untouched.
        rq.position = start + done * rq.speed;
        mixer.process (rq, out, done, n, taps != nullptr ? &taps->table : nullptr);
        done += n;
    }
    return out;
}

inline double maxDifference (const float* a, const float* b, int from, int to)
{
    double worst = 0.0;
    for (int i = from; i < to; ++i)
        worst = std::max (worst, static_cast<double> (std::abs (a[i] - b[i])));
    return worst;
}

inline double rms (const float* x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    // An empty range divides 0 by 1 and gives 0.
    return std::sqrt (sum / std::max (to - from, 1));
}

/** A shaped room made here, not by the render thread: seeded decaying noise. */
inline std::unique_ptr<RoomState> handMadeRoom (double rate, double seconds, std::int32_t counter, std::uint32_t preparation)
{
    ShapedIr ir;
    ir.ir = decayingNoiseRoom (rate, seconds, seconds * 0.5, 5);
    ir.sampleRate = rate;
    auto state = std::make_unique<RoomState>();
    // The partitions go into the state, and the shaped samples end with this function, so the
    // caller receives the partitions and the values set below but not the ir.
    ir.makePartitions (rate, *state);
    state->irLength = ir.ir.getNumSamples();
    state->sampleRate = rate;
    state->empty = false;
    // Counter and preparation are the caller's to choose, so a test can make a delivery that
    // matches a mixer's current request or one that is out of date.
    state->roomCounter = counter;
    state->preparation = preparation;
    return state;
}
} // namespace rev::testing
