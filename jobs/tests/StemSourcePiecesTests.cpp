/*
 * Checks how several processed results are joined into one playable source, either as the
 * stretches of one clip or as the clips and stretches of a track. The fixture writes small folders
 * of WAV files with constant samples, opens each as a result and hands them as pieces to combine
 * or combineTrack. Because each signal has one known level, a read shows directly which results
 * play at a sample and with what gain. A piece lists its source, the position on the joined
 * timeline where that source's sample 0 falls, and the start and end of its stretch on the same
 * timeline.
 */
#include "jobs/StemSource.h"
#include "jobs/tests/JobsTestSupport.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "testing/AllocationGuard.h"

#include <gtest/gtest.h>

using namespace rev;
using rev::testing::TempFolder;

namespace
{
// The file must not exist yet, because JUCE's file output stream appends to an existing one;
// result() meets this with a new folder for each call. At 32 bits the samples are stored as
// floats, so they come back unrounded.
void writeConstantWav (const juce::File& file, double rate, int frames, float value)
{
    juce::WavAudioFormat wav;
    // The writer takes over the stream and completes the WAV header when it is destroyed, so the
    // file can be opened once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> buffer (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, value);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
}

// GoogleTest builds a new fixture object for each test, so the counter and the folder start afresh
// each time.
class PiecesTest : public ::testing::Test
{
protected:
    /** A processed result of `frames` samples: the original reads `original`, the vocals' dry
        signal `dry` and their room `room`. */
    std::shared_ptr<const StemSource> result (int frames, float original, float dry, float room, double rate = 44100.0, const juce::String& meta = {})
    {
        // The counter gives each result its own folder, so a test can hold several at once.
        const auto folder = work / ("R" + juce::String (++made));
        folder.createDirectory();
        writeConstantWav (folder.getChildFile ("source.wav"), rate, frames, original);
        writeConstantWav (folder.getChildFile ("dry_vocals.wav"), rate, frames, dry);
        writeConstantWav (folder.getChildFile ("room_vocals.wav"), rate, frames, room);
        if (meta.isNotEmpty())
            folder.getChildFile ("meta.json").replaceWithText (meta);
        auto source = StemSource::open (folder);
        EXPECT_TRUE (source) << source.error();
        return source ? source.value() : nullptr; // no tracker is held: no tracks come after a test's own
    }

    std::shared_ptr<const StemSource> combined (std::vector<StemSource::Piece> pieces)
    {
        // An empty file means that the clip has no original of its own: length and original signal
        // then come from the pieces.
        auto source = StemSource::combine ({}, std::move (pieces));
        EXPECT_TRUE (source) << source.error();
        return source ? source.value() : nullptr;
    }

    // A negative part reads the original, and `signal` then plays no role. Positions before 0 or
    // past the end are allowed and read as zeros.
    static std::vector<float> read (const StemSource& s, int part, StemSource::PartSignal signal, std::int64_t start, int count)
    {
        std::vector<float> l (static_cast<size_t> (count)), r (static_cast<size_t> (count));
        if (part < 0)
            s.readOriginal (start, count, l.data(), r.data());
        else
            s.readPart (part, signal, start, count, l.data(), r.data());
        // Both channels were written alike, so one of them can stand for both in the result.
        EXPECT_EQ (l, r);
        return l;
    }

    TempFolder work;
    int made = 0;
};

// One pair of neighbouring results and the fade expected between them. All positions are samples
// on the joined timeline.
struct FadeCase
{
    const char* name;
    // Both results hold audio from nextOffset up to previousDataEnd; the boundary is where the
    // first stretch ends and the second begins.
    std::int64_t previousDataEnd, nextOffset, boundary;
    std::int64_t fadeStart, fadeLength;
};
} // namespace

TEST_F (PiecesTest, NeighbouringStretchesCrossfadeWhereBothResultsHoldAudio)
{
    // The fade takes 1024 samples or the whole overlap if that is shorter. In the first case
    // 8500..11500 overlaps, so the fade starts at 10000 - 512 = 9488. In the third only
    // 9990..11000 overlaps, which gives 1010 samples from 9990.
    const FadeCase cases[] = {
        { "wide overlap: 1024 samples centred on the boundary", 11500, 8500, 10000, 9488, 1024 },
        { "short overlap: the whole overlap", 10100, 9800, 10000, 9800, 300 },
        { "the next result starts after the centred position", 11000, 9990, 10000, 9990, 1010 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The previous result's room is 1 and the next one's 0, so the room read shows the
        // previous gain alone; the dry signals are 1 in both, so the dry read shows the sum.
        auto previous = result (static_cast<int> (c.previousDataEnd), 0.5f, 1.0f, 1.0f);
        auto next = result (4000, 0.5f, 1.0f, 0.0f);
        ASSERT_TRUE (previous && next);
        // The later piece comes first on purpose, so that combine has to sort them.
        std::vector<StemSource::Piece> pieces{ { next, c.nextOffset, c.boundary, c.nextOffset + 4000 }, { previous, 0, 0, c.boundary } };

        std::int64_t fadeStart = 0, fadeLength = 0;
        // pieceFadeIn compares a piece with the one before it in the vector, so it needs them in
        // order of start; index 1 is the later stretch.
        auto sorted = pieces;
        std::swap (sorted[0], sorted[1]);
        pieceFadeIn (sorted, 1, fadeStart, fadeLength);
        EXPECT_EQ (fadeStart, c.fadeStart);
        EXPECT_EQ (fadeLength, c.fadeLength);

        // The same fade is now checked through the samples that come out of a read.
        const auto source = combined (pieces);
        ASSERT_NE (source, nullptr);
        ASSERT_EQ (source->pieces().size(), 2u);
        EXPECT_EQ (source->pieces()[0].source, previous) << "pieces are sorted by start";
        // Without an original file the length is the end of the last piece.
        EXPECT_EQ (source->lengthInSamples(), c.nextOffset + 4000);

        const std::int64_t from = 9000;
        const int count = 3000; // crosses a 256-sample step boundary at odd places
        const auto gains = read (*source, 0, StemSource::PartSignal::room, from, count);
        const auto sums = read (*source, 0, StemSource::PartSignal::dry, from, count);
        for (int k = 0; k < count; ++k)
        {
            const auto n = from + k;
            // The gain is taken at the middle of a sample. In the first case sample 9488 expects
            // (10512 - 9488.5) / 1024 = 0.9995 and sample 10000 expects 0.4995, so the first and
            // last fade samples mirror each other.
            const double x = static_cast<double> (n) + 0.5;
            double expected = n < c.nextOffset ? 1.0 : std::clamp (static_cast<double> (c.fadeStart + c.fadeLength) - x, 0.0, static_cast<double> (c.fadeLength)) / static_cast<double> (c.fadeLength);
            if (n >= c.previousDataEnd)
                expected = 0.0;
            ASSERT_NEAR (gains[static_cast<size_t> (k)], expected, 1e-6) << "sample " << n;
            ASSERT_NEAR (sums[static_cast<size_t> (k)], 1.0, 1e-6) << "the gains sum to 1 at sample " << n;
        }
    }
}

TEST_F (PiecesTest, StretchesThatDoNotTouchPlayTheirWholeResults)
{
    // The originals differ in level, 0.25 and 0.5, so a sum of 0.75 can only mean that both play.
    auto first = result (8000, 0.25f, 1.0f, 0.0f);
    auto second = result (8000, 0.5f, 1.0f, 0.0f);
    ASSERT_TRUE (first && second);
    // The first stretch ends at 5000, the second starts at 6000; their spare audio overlaps over 4000..8000.
    const auto source = combined ({ { first, 0, 0, 5000 }, { second, 4000, 6000, 12000 } });
    ASSERT_NE (source, nullptr);
    // The read runs 1000 samples past the last piece's end at 12000, to show that silence follows.
    const auto dry = read (*source, 0, StemSource::PartSignal::dry, 0, 13000);
    EXPECT_FLOAT_EQ (dry[3999], 1.0f);
    EXPECT_FLOAT_EQ (dry[4000], 2.0f) << "overlapping spare audio adds up";
    EXPECT_FLOAT_EQ (dry[7999], 2.0f);
    EXPECT_FLOAT_EQ (dry[8000], 1.0f);
    EXPECT_FLOAT_EQ (dry[11999], 1.0f);
    EXPECT_FLOAT_EQ (dry[12000], 0.0f);

    // Without an original file the pieces' originals play, here without crossfades either.
    const auto original = read (*source, -1, StemSource::PartSignal::dry, 0, 13000);
    EXPECT_FLOAT_EQ (original[100], 0.25f);
    EXPECT_FLOAT_EQ (original[5000], 0.75f);
    EXPECT_FLOAT_EQ (original[9000], 0.5f);

    // The rest envelope shows the original where nothing is processed.
    ASSERT_EQ (source->envelopes().rest.size(), source->envelopes().original.size());
    // A block's centre decides whether it counts as processed. Block 12 has its centre at 12 * 512
    // + 256 = 6400, inside the second stretch, so its rest is 0 as well.
    EXPECT_EQ (source->envelopes().rest[2], 0.0f) << "block 2's centre 1280 lies in the first stretch";
    EXPECT_NEAR (source->envelopes().rest[10], 0.75f, 1e-6) << "block 10's centre 5376 lies between the stretches";
    EXPECT_EQ (source->envelopes().rest[12], 0.0f);
    EXPECT_NEAR (source->envelopes().dry[0][10], 2.0f, 1e-6);
}

TEST_F (PiecesTest, CombiningChecksItsPiecesAndTakesTheLongestPiecesFacts)
{
    TempFolder plainFolder;
    writeConstantWav (plainFolder / "clip.wav", 44100.0, 1000, 0.5f);
    const auto opened = StemSource::openOriginal (plainFolder / "clip.wav");
    ASSERT_TRUE (opened) << opened.error();
    const auto plain = opened.value();

    auto processed = result (1000, 0.5f, 0.25f, 0.125f);
    // None of these pieces counts: the first source is unprocessed, the second stretch is empty
    // (500..500) and the third has no source.
    const auto nothing = StemSource::combine ({}, { { plain, 0, 0, 1000 }, { processed, 0, 500, 500 }, { nullptr, 0, 0, 10 } });
    EXPECT_FALSE (nothing);
    EXPECT_EQ (nothing.error(), "Nothing of this clip has been processed. (error 108)");

    auto fast = result (1000, 0.5f, 0.25f, 0.125f, 48000.0);
    // Pieces are not resampled, so a result at 48000 Hz can't join one at 44100 Hz.
    const auto mixedRates = StemSource::combine ({}, { { processed, 0, 0, 500 }, { fast, 0, 500, 1000 } });
    EXPECT_FALSE (mixedRates);
    EXPECT_EQ (mixedRates.error(), "A processed stretch doesn't match the clip's sample rate. (error 109)");

    // A usable piece does not make up for an original file that was named but can't be opened.
    const auto missing = StemSource::combine (work / "missing.wav", { { processed, 0, 0, 500 } });
    EXPECT_FALSE (missing);
    EXPECT_EQ (missing.error(), "Corvane couldn't open the processed audio. (error 105)");

    // With an original file, its reader gives the rate and length; the longest piece its facts.
    auto longer = result (3000, 0.5f, 0.25f, 0.125f, 44100.0, R"({"mode": "single", "strength": "low", "stems": {"vocals": {"t60": 1.25, "roomDb": -9}}})");
    // The stretches last 900 and 2600 samples, so mode, strength and measured room come from
    // `longer`.
    const auto combined = StemSource::combine (plainFolder / "clip.wav", { { processed, 0, 0, 900 }, { longer, 500, 900, 3500 } });
    ASSERT_TRUE (combined) << combined.error();
    const auto& source = combined.value();
    ASSERT_NE (source, nullptr);
    // The clip's file has 1000 samples and sets the length, although the second piece reaches to
    // 3500.
    EXPECT_EQ (source->lengthInSamples(), 1000);
    EXPECT_EQ (source->folder(), plainFolder.get());
    EXPECT_TRUE (source->isProcessed());
    EXPECT_TRUE (source->isPresent (0));
    EXPECT_EQ (source->partCount(), 1);
    EXPECT_TRUE (source->isSingle());
    EXPECT_EQ (source->strength(), 0);
    EXPECT_FLOAT_EQ (source->measuredRoom (0).t60Seconds, 1.25f);
    EXPECT_FLOAT_EQ (read (*source, -1, StemSource::PartSignal::dry, 10, 1)[0], 0.5f) << "the clip's own original plays";
}

TEST_F (PiecesTest, TrackSourcesPlayTheirClipsAndStretches)
{
    // No clips, no stretches and no length leave nothing to build. With a length of 1000 the same
    // call gives a silent track.
    EXPECT_EQ (StemSource::combineTrack (44100.0, {}, {}, 0, nullptr), nullptr);

    const auto silent = StemSource::combineTrack (44100.0, {}, {}, 1000, nullptr);
    ASSERT_NE (silent, nullptr);
    EXPECT_EQ (silent->lengthInSamples(), 1000);
    EXPECT_TRUE (silent->isTrack());
    EXPECT_FALSE (silent->isProcessed());
    // The range -10..1190 covers the time before the track, all of it and the time after it.
    for (float v : read (*silent, -1, StemSource::PartSignal::dry, -10, 1200))
        EXPECT_EQ (v, 0.0f);

    auto clipA = result (2000, 0.25f, 1.0f, 0.0f);
    auto clipB = result (2000, 0.5f, 1.0f, 0.0f);
    ASSERT_TRUE (clipA && clipB);
    // Clip A plays its samples 500..1500 at 1000..2000 on the track; clip B overlaps it from 1800.
    std::vector<StemSource::Piece> clips{ { clipA, 500, 1000, 2000 }, { clipB, 1800, 1800, 3800 }, { nullptr, 0, 0, 100 } };
    std::vector<StemSource::Piece> stretches{ { clipA, 500, 1000, 2000 } };
    // The length of 100 is only a minimum: clip B ends at 3800, so the track lasts 3800. The clip
    // without a source is dropped.
    const auto track = StemSource::combineTrack (44100.0, clips, stretches, 100, nullptr);
    ASSERT_NE (track, nullptr);
    EXPECT_EQ (track->lengthInSamples(), 3800);
    EXPECT_EQ (track->trackClips().size(), 2u);
    EXPECT_TRUE (track->isProcessed());
    const auto original = read (*track, -1, StemSource::PartSignal::dry, 0, 4000);
    // Clip A holds audio from 500 on, yet its original stays silent until 1000: originals on a
    // track keep to their clip's edges.
    EXPECT_EQ (original[999], 0.0f);
    EXPECT_FLOAT_EQ (original[1000], 0.25f);
    EXPECT_FLOAT_EQ (original[1900], 0.75f) << "overlapping clips add up";
    EXPECT_FLOAT_EQ (original[2500], 0.5f);
    EXPECT_EQ (original[3800], 0.0f);
    const auto dry = read (*track, 0, StemSource::PartSignal::dry, 0, 4000);
    // The stretch's result begins at its offset of 500, so 400 is silent and 600 already plays,
    // ahead of the stretch's start at 1000.
    EXPECT_EQ (dry[400], 0.0f);
    EXPECT_FLOAT_EQ (dry[600], 1.0f) << "a stretch plays its whole result, spare audio included";

    std::atomic<bool> cancel{ true };
    // With the cancel flag already set, the same pieces give no track.
    EXPECT_EQ (StemSource::combineTrack (44100.0, clips, stretches, 100, &cancel), nullptr);
}

TEST_F (PiecesTest, DecayBetweenStretchesComesFromTheNearestWithinAQuarterSecond)
{
    const double rate = 48000.0;
    auto stretch = result (96000, 0.1f, 0.2f, 0.3f, rate, R"({"stems": {"vocals": {"t60": 1.5, "roomDb": -6}}})");
    ASSERT_NE (stretch, nullptr);
    // Its track rises over the result's first second, so the read position shows in the value.
    StemSourceTestAccess::setDecayTrack (*stretch, 0, std::make_shared<const rvb::DecayTrack> (rvb::DecayTrack{ 0.0, 1.0, { 1.0f, 2.0f } }));
    const auto source = combined ({ { stretch, 24000, 48000, 96000 } });
    ASSERT_NE (source, nullptr);

    // 1.5 s is sample 72000, which is sample 48000 of the result or 1.0 s into its decay track:
    // the value is 2.
    EXPECT_NEAR (source->originalDecayAt (0, 1.5), 1.0 + (72000.0 - 24000.0) / rate, 1e-5) << "inside the stretch";
    // 0.8 s is held to the stretch's start at 48000, which is 0.5 s into the result: the value is
    // 1.5.
    EXPECT_NEAR (source->originalDecayAt (0, 0.8), 1.0 + 24000.0 / rate, 1e-5) << "0.2 s before it: its first sample";
    EXPECT_EQ (source->originalDecayAt (0, 0.7), 0.0f) << "0.3 s before it: nothing";
    EXPECT_NEAR (source->originalDecayAt (0, 2.1), 2.0, 1e-5) << "just after it: its last sample";
    EXPECT_EQ (source->originalDecayAt (1, 1.5), 0.0f) << "a part that no stretch holds";
}

TEST_F (PiecesTest, CrossfadedReadsAllocateNothing)
{
    auto previous = result (11500, 0.5f, 1.0f, 1.0f);
    auto next = result (4000, 0.5f, 1.0f, 0.0f);
    const auto source = combined ({ { previous, 0, 0, 10000 }, { next, 8500, 10000, 12500 } });
    ASSERT_NE (source, nullptr);
    float left[1000], right[1000];
    // The guard starts after the sources are built, since opening and combining may allocate.
    rev::testing::AllocationGuard guard;
    // Steps of 777 are shorter than the 1000 samples read, so the reads leave no gap: they start
    // before 0, cross the fade at 9488..10512 and end past the last sample.
    for (std::int64_t start = -500; start < 13000; start += 777)
    {
        source->readPart (0, StemSource::PartSignal::dry, start, 1000, left, right);
        source->readOriginal (start, 1000, left, right);
        source->prefetchAround (start, 4096);
    }
    EXPECT_EQ (guard.allocations(), 0);
}
