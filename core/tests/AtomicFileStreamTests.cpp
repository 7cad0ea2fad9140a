/*
 * Tests a stream that writes to a temporary file and replaces the target only on commit. The cases
 * cover a committed write with a seek, a WAV writer that takes ownership of its stream, and
 * failures when writing, when opening and when the stream is dropped without a commit. After each,
 * the folder listing must hold the target alone, which proves that no temporary file is left.
 */
#include "core/settings/AtomicFileStream.h"
#include "testing/ScopedFileSizeLimit.h"
#include "testing/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace rev
{
namespace
{
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    // Folders are listed as well as files, so a leftover of either kind shows up in the
    // comparisons.
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (child.getFileName());
    names.sort (false);
    return names;
}

TEST (AtomicFileStream, ACommitPutsEveryWriteAndSeekInPlace)
{
    testing::TempFolder temp;
    const auto target = temp / "out.bin";
    target.replaceWithText ("old");
    const juce::String large = juce::String::repeatedString ("L", 200000);
    {
        AtomicFileStream stream (target);
        ASSERT_TRUE (stream.openedOk());
        // A placeholder of four bytes, overwritten after the seek below, in the way that audio
        // writers fill in their headers at the end.
        stream.writeText ("????", false, false, nullptr);
        stream.writeText (large, false, false, nullptr);
        stream.writeText ("tail", false, false, nullptr);
        EXPECT_EQ (stream.getPosition(), 4 + 200000 + 4);
        EXPECT_TRUE (stream.setPosition (0));
        stream.writeText ("HEAD", false, false, nullptr);
        EXPECT_EQ (target.loadFileAsString(), "old") << "nothing shows before the commit";
        EXPECT_TRUE (stream.commit().wasOk());
    }
    const auto written = target.loadFileAsString();
    // The seek back overwrites instead of appending: 4 + 200000 + 4 bytes stay 200008.
    EXPECT_EQ (written.length(), 200008);
    EXPECT_TRUE (written == "HEAD" + large + "tail");
    EXPECT_EQ (namesIn (temp.get()), juce::StringArray ("out.bin"));
}

TEST (AtomicFileStream, AWavWriterThatOwnsItsStreamWritesThroughABorrowedOne)
{
    testing::TempFolder temp;
    const auto target = temp / "source.wav";
    juce::AudioBuffer<float> audio (2, 5000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample (0, i, static_cast<float> (i % 100) / 100.0f);
        // A constant on the right and a ramp on the left, so swapped channels would be noticed.
        audio.setSample (1, i, -0.25f);
    }

    AtomicFileStream stream (target);
    {
        juce::WavAudioFormat wav;
        // The writer deletes the stream it is given, so it gets a borrowed one and the real stream
        // outlives it. The block must end before the commit, because destroying the writer
        // completes the WAV header.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.borrow().release(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
    EXPECT_TRUE (stream.commit().wasOk());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 5000);
    EXPECT_EQ (reader->numChannels, 2u);
    juce::AudioBuffer<float> back (2, 5000);
    reader->read (&back, 0, 5000, 0, true, true);
    for (int i = 0; i < 5000; ++i)
    {
        // Compared exactly, without a tolerance, since 32-bit WAV output holds the float samples
        // unchanged.
        ASSERT_EQ (back.getSample (0, i), audio.getSample (0, i)) << i;
        ASSERT_EQ (back.getSample (1, i), audio.getSample (1, i)) << i;
    }
    EXPECT_EQ (namesIn (temp.get()), juce::StringArray ("source.wav"));
}

TEST (AtomicFileStream, FailuresNameTheStepAndLeaveTheOldFileAndNoTemporary)
{
    testing::TempFolder temp;
    const auto target = temp / "out.bin";
    target.replaceWithText ("old");

    // Declared outside the block so that the message can be checked after the limited stream is
    // gone.
    juce::Result full = juce::Result::ok();
    {
        // A file-size limit fails the writes as a full disk does.
        const rev::testing::ScopedFileSizeLimit limit (1000);
        AtomicFileStream stream (target);
        stream.writeText (juce::String::repeatedString ("x", 200000), false, false, nullptr);
        EXPECT_FALSE (stream.write ("more", 4)) << "the first failure sticks";
        EXPECT_TRUE (stream.setPosition (0)) << "a writer going back to its header after the failure may seek";
        EXPECT_FALSE (stream.write ("HEAD", 4));
        // The commit reports the write error even though a seek succeeded in between, so a writer
        // that ignores failed writes can't put a damaged file in place.
        full = stream.commit();
    }
    EXPECT_EQ (full.getErrorMessage(), "can't write " + target.getFullPathName() + ": File too large");

    const auto missing = temp / "missing/out.bin";
    // The parent folder doesn't exist, so opening fails; the commit then returns that first error
    // with its reason.
    AtomicFileStream nowhere (missing);
    EXPECT_FALSE (nowhere.openedOk());
    EXPECT_EQ (nowhere.commit().getErrorMessage(), "can't create " + missing.getFullPathName() + ": No such file or directory");

    {
        AtomicFileStream unfinished (target);
        unfinished.writeText ("never committed", false, false, nullptr);
        // Flushing makes the data reach the temporary file but doesn't commit it; leaving the
        // block without a commit must remove that file.
        unfinished.flush();
        EXPECT_TRUE (unfinished.getTemporaryFile().existsAsFile());
    }

    // Both the failed write and the abandoned stream aimed at this file, so one check at the end
    // covers both.
    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_EQ (namesIn (temp.get()), juce::StringArray ("out.bin"));
}
} // namespace
} // namespace rev
