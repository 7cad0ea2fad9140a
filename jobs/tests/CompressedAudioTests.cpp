/*
 * Has ffmpeg write short tones in a range of codecs and containers, then compares what the
 * product's reader gives with what ffmpeg itself decodes from the same file. Each row of the table
 * goes the same way: write, decode to raw floats, open, check the properties, compare the samples.
 * The reader must be gone before the last check, which counts the temporary files left in a folder
 * that the test has set as TMPDIR.
 */
#include "jobs/CafFile.h"
#include "jobs/CompressedAudio.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using rev::testing::TempFolder;

// Returns void because the ASSERT macros need it. A failed assertion leaves only this function,
// and the caller carries on.
void run (const juce::StringArray& args)
{
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (args, juce::ChildProcess::wantStdErr)) << args.joinIntoString (" ");
    // Read to the end before waiting: a tool blocked on a full pipe would never exit.
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000)) << args.joinIntoString (" ");
    ASSERT_EQ (tool.getExitCode(), 0u) << args.joinIntoString (" ") << "\n"
                                       << output;
}

const char* layoutOf (int channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo"
                                                  : "5.1";
}

/** A tone of a different pitch in each channel, 0.37 s long (not a whole number of codec frames). */
void writeWithFfmpeg (const juce::File& file, int rate, int channels, const juce::StringArray& format)
{
    // The pitches rise by 110 Hz, so stereo gets 330 and 440 Hz and swapped channels show up as a
    // difference.
    juce::StringArray tones;
    for (int c = 0; c < channels; ++c)
        tones.add ("0.3*sin(2*PI*" + juce::String (330 + 110 * c) + "*t)");
    juce::StringArray args{ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "aevalsrc=" + tones.joinIntoString ("|") + ":s=" + juce::String (rate) + ":c=" + layoutOf (channels)
                                + ":d=0.37" };
    args.addArray (format);
    args.add (file.getFullPathName());
    run (args);
}

/** What ffmpeg itself decodes from the file: interleaved float frames. */
std::vector<float> decodedByFfmpeg (const juce::File& file, const juce::File& raw)
{
    run ({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file.getFullPathName(), "-f", "f32le", raw.getFullPathName() });
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    // Only whole floats are taken; a file that could not be read gives an empty vector.
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    return samples;
}

std::vector<float> readAll (juce::AudioFormatReader& reader)
{
    const auto frames = static_cast<int> (reader.lengthInSamples);
    const auto channels = static_cast<int> (reader.numChannels);
    juce::AudioBuffer<float> buffer (channels, frames);
    EXPECT_TRUE (reader.read (&buffer, 0, frames, 0, true, true));
    std::vector<float> interleaved (static_cast<size_t> (frames * channels));
    // Puts channel c of frame i at i * channels + c, the order of ffmpeg's raw output.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            interleaved[static_cast<size_t> (i * channels + c)] = buffer.getSample (c, i);
    return interleaved;
}

// Looks only at the length both have in common and gives 0 when either is empty, so callers must
// check the sizes themselves.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

/** The temporary folder of the decoder points into a folder of the test's own. */
struct DecodeFolder
{
    DecodeFolder() { env.set ("TMPDIR", folder.get().getFullPathName().toStdString()); }
    int decodeFiles() const { return folder.get().getNumberOfChildFiles (juce::File::findFiles, "corvane-decode-*"); }

    // Declared before env and so destroyed after it: the folder outlives the setting that points
    // to it.
    TempFolder folder;
    rev::testing::ScopedEnvironment env;
};

// One row: what ffmpeg is asked to write, then the format name and the largest sample difference
// expected from the reader.
struct FileCase
{
    const char* what;
    const char* extension;
    int rate;
    int channels;
    juce::StringArray format;
    const char* formatName;
    float tolerance;
};

// The format name shows which way a file was read: PCM in a CAF is "CAF file", while ALAC, even in
// a CAF, and AAC are "Decoded audio". Tolerances run from 0 for 32-bit float, which needs no
// conversion, to 1.0e-4 for AAC.
const FileCase fileCases[] = {
    { "CAF 16-bit big-endian", ".caf", 44100, 2, { "-c:a", "pcm_s16be" }, "CAF file", 1.0e-6f },
    { "CAF 16-bit little-endian", ".caf", 48000, 1, { "-c:a", "pcm_s16le" }, "CAF file", 1.0e-6f },
    { "CAF 24-bit little-endian", ".caf", 96000, 2, { "-c:a", "pcm_s24le" }, "CAF file", 1.0e-6f },
    { "CAF 32-bit big-endian", ".caf", 44100, 6, { "-c:a", "pcm_s32be" }, "CAF file", 1.0e-6f },
    { "CAF float 32 big-endian", ".caf", 48000, 2, { "-c:a", "pcm_f32be" }, "CAF file", 0.0f },
    { "CAF float 64 little-endian", ".caf", 44100, 1, { "-c:a", "pcm_f64le" }, "CAF file", 1.0e-7f },
    { "CAF ALAC", ".caf", 44100, 2, { "-c:a", "alac" }, "Decoded audio", 1.0e-6f },
    { "M4A AAC-LC mono", ".m4a", 44100, 1, { "-c:a", "aac", "-b:a", "96k" }, "Decoded audio", 1.0e-4f },
    { "M4A AAC-LC 6 channels", ".m4a", 48000, 6, { "-c:a", "aac", "-b:a", "256k" }, "Decoded audio", 1.0e-4f },
    { "M4A AAC-LC 96 kHz", ".m4a", 96000, 2, { "-c:a", "aac", "-b:a", "192k" }, "Decoded audio", 1.0e-4f },
    { "M4A ALAC stereo", ".m4a", 44100, 2, { "-c:a", "alac" }, "Decoded audio", 1.0e-6f },
    { "M4A ALAC 96 kHz mono", ".m4a", 96000, 1, { "-c:a", "alac" }, "Decoded audio", 1.0e-6f },
    { "M4A ALAC 6 channels", ".m4a", 48000, 6, { "-c:a", "alac", "-sample_fmt", "s32p" }, "Decoded audio", 1.0e-6f },
};
} // namespace

TEST (CompressedAudio, FilesWrittenByFfmpegDecodeToWhatFfmpegDecodesAtTheirOwnLength)
{
    DecodeFolder decode;
    TempFolder temp;
    for (const auto& c : fileCases)
    {
        const auto file = temp / (juce::String (c.what).replaceCharacter (' ', '-') + c.extension);
        writeWithFfmpeg (file, c.rate, c.channels, c.format);
        const auto expected = decodedByFfmpeg (file, temp / "expected.raw");
        // At 44100 Hz this is 16317 frames, which neither 1024 nor 4096 divides, so padding left
        // on the end would change the length.
        const auto sourceFrames = std::llround (0.37 * c.rate);
        {
            // Lives in an inner block so that its destructor has run before the temporary files
            // are counted.
            const auto reader = rev::openCompressedAudio (file);
            ASSERT_NE (reader, nullptr) << c.what;
            EXPECT_EQ (reader->getFormatName(), c.formatName) << c.what;
            EXPECT_EQ (reader->sampleRate, c.rate) << c.what;
            EXPECT_EQ (static_cast<int> (reader->numChannels), c.channels) << c.what;
            EXPECT_EQ (reader->lengthInSamples, sourceFrames) << c.what;
            // ffmpeg drops the priming by the edit list but keeps the padding of the last frame.
            const auto samples = readAll (*reader);
            // Checked first because the comparison would silently skip samples that ffmpeg does
            // not have.
            ASSERT_GE (expected.size(), samples.size()) << c.what;
            if (juce::String (c.extension) == ".caf")
            {
                // For a CAF both lengths must agree exactly, ALAC included.
                EXPECT_EQ (samples.size(), expected.size()) << c.what;
            }
            EXPECT_LE (largestDifference (samples, expected), c.tolerance) << c.what;
        }
        EXPECT_EQ (decode.decodeFiles(), 0) << c.what << ": the reader deletes its temporary file";
    }
}
