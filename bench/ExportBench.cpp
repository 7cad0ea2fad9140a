/*
 * Builds a synthetic song once, on disk and in memory, then times two ways of turning it into the
 * same set of files. Song holds the folder, the dry and room buffers and the impulse response.
 * exportSeconds gives the opened folder to the exporter and waits for its thread, while
 * floorSeconds convolves the buffers in memory with overlapSave and writes them through
 * writeFloorFile, each into its own subfolder. exportSong runs the two one after the other in each
 * iteration and turns their summed times into counters.
 */
#include "bench/MachineLoad.h"
#include "core/words/PartTable.h"
#include "export/Exporter.h"
#include "jobs/StemSource.h"
#include "platform/files/PrivateTemporaryFolder.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pocketfft_hdronly.hpp>

#include <chrono>
#include <cmath>
#include <complex>
#include <random>

// Exporting a three-minute six-part song as every kind of file (25 files), each part through a
// 2 s room, beside the floor measured in the same run: the same twelve channel convolutions by
// whole-block FFT overlap-save (pocketfft) and the same 25 files written by libsndfile (loaded at
// run time when the machine has it) or else by JUCE's WAV writer, which the exporter uses. The
// label says which writer the floor used; the counters are real-time factors (seconds of song
// per second of work), ours over the floor in time, and the machine's load.
namespace
{
constexpr double rate = 44100.0;
constexpr int seconds = 180;
constexpr double roomSeconds = 2.0;

// Writes 32-bit samples, which JUCE's WAV format stores as floating point, so noise peaks beyond
// full scale are kept. The released stream passes to the writer, whose destructor completes the
// file, so it is ready to read once this returns.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Fills the two channels in turn from one generator, so they differ from each other while a given
// seed repeats the same buffer on every run. A positive decaySeconds adds an envelope that falls
// to exp (-6.9), about 0.001 or -60 dB, at that time: for 2 s, at frame 88200. Zero gives steady
// noise, and the test for it also avoids a division by zero.
juce::AudioBuffer<float> noise (int frames, double decaySeconds, unsigned seed)
{
    juce::AudioBuffer<float> audio (2, frames);
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 0.1f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, gauss (rng) * (decaySeconds > 0.0 ? static_cast<float> (std::exp (-6.9 * i / (decaySeconds * rate))) : 1.0f));
    return audio;
}

/** libsndfile's few entry points the floor needs, found at run time. */
struct SndFile
{
    // Passed by pointer to the C library, which treats it as its own SF_INFO, so the order and
    // types of the fields must match that struct.
    struct Info
    {
        std::int64_t frames = 0;
        int samplerate = 0, channels = 0, format = 0, sections = 0, seekable = 0;
    };
    static constexpr int modeWrite = 0x20, formatWav = 0x010000, pcm24 = 0x0003;

    SndFile()
    {
        // Without the library all three function pointers stay null, and a symbol that isn't found
        // leaves its own null. isAvailable() needs all three, so either case sends writeFloorFile
        // to JUCE's writer.
        library = dlopen ("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        open = reinterpret_cast<void* (*) (const char*, int, Info*)> (dlsym (library, "sf_open"));
        writeFrames = reinterpret_cast<std::int64_t (*) (void*, const float*, std::int64_t)> (dlsym (library, "sf_writef_float"));
        close = reinterpret_cast<int (*) (void*)> (dlsym (library, "sf_close"));
    }
    // The function pointers lead into the library, so none of them may be called after this.
    ~SndFile()
    {
        if (library != nullptr)
            dlclose (library);
    }
    bool isAvailable() const { return open != nullptr && writeFrames != nullptr && close != nullptr; }

    void* library = nullptr;
    void* (*open) (const char*, int, Info*) = nullptr;
    std::int64_t (*writeFrames) (void*, const float*, std::int64_t) = nullptr;
    int (*close) (void*) = nullptr;
};

/** Writes a stereo 24-bit WAV file the floor's way. */
void writeFloorFile (const SndFile& sndfile, const juce::File& file, const float* left, const float* right, int frames)
{
    if (!sndfile.isAvailable())
    {
        const float* channels[] = { left, right };
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
        writer->writeFromFloatArrays (channels, 2, frames);
        return;
    }
    // When writing, sf_open reads the sample rate, channel count and format from this struct, so
    // they must be set before the call.
    SndFile::Info info;
    info.samplerate = static_cast<int> (rate);
    info.channels = 2;
    info.format = SndFile::formatWav | SndFile::pcm24;
    void* handle = sndfile.open (file.getFullPathName().toRawUTF8(), SndFile::modeWrite, &info);
    if (handle == nullptr)
        return;
    // sf_writef_float counts frames, not samples, so the buffer holds two floats for each frame of
    // a chunk. A dry part of 7938000 frames takes 968 full chunks and a last one of 8144.
    constexpr int chunk = 8192;
    std::vector<float> interleaved (2 * chunk);
    for (int start = 0; start < frames; start += chunk)
    {
        const int n = std::min (chunk, frames - start);
        for (int i = 0; i < n; ++i)
        {
            interleaved[static_cast<size_t> (2 * i)] = left[start + i];
            interleaved[static_cast<size_t> (2 * i + 1)] = right[start + i];
        }
        sndfile.writeFrames (handle, interleaved.data(), n);
    }
    sndfile.close (handle);
}

/** y = x * h (full length) by overlap-save with one transform size for the whole signal. */
void overlapSave (const float* x, int xLength, const std::vector<std::complex<float>>& kernel, int fftSize, int hLength, float* y)
{
    // The kernel must be the unscaled transform of h padded to this same fftSize, and y needs room
    // for yLength values. fftSize must be at least hLength, or step would not be positive and the
    // loop would not advance. With 524288 and 88200, each block yields 436089 outputs, so the
    // 8026199 of a convolved part take 19 blocks.
    const int step = fftSize - hLength + 1;
    const int yLength = xLength + hLength - 1;
    const pocketfft::shape_t shape{ static_cast<size_t> (fftSize) };
    const pocketfft::stride_t realStride{ sizeof (float) }, complexStride{ sizeof (std::complex<float>) };
    std::vector<float> block (static_cast<size_t> (fftSize));
    std::vector<std::complex<float>> spectrum (static_cast<size_t> (fftSize / 2 + 1));
    // pocketfft normalises neither direction, so a forward and an inverse transform together
    // multiply by fftSize; the inverse is given this factor to undo it.
    const float scale = 1.0f / static_cast<float> (fftSize);
    for (int out = 0; out < yLength; out += step)
    {
        // The block holds x[out - hLength + 1, out + step): the first hLength - 1 outputs alias.
        for (int i = 0; i < fftSize; ++i)
        {
            // Starts at -88199 for the first block of a 2 s room, so positions outside x must read
            // as zero at both ends of the signal.
            const int at = out - hLength + 1 + i;
            block[static_cast<size_t> (i)] = at >= 0 && at < xLength ? x[at] : 0.0f;
        }
        pocketfft::r2c (shape, realStride, complexStride, 0, true, block.data(), spectrum.data(), 1.0f);
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] *= kernel[k];
        pocketfft::c2r (shape, complexStride, realStride, 0, false, spectrum.data(), block.data(), scale);
        // Skips the aliased outputs and clips the last block to what is left of y: the 19th block
        // of a part copies 176597 values instead of 436089.
        std::copy_n (block.data() + hLength - 1, std::min (step, yLength - out), y + out);
    }
}

// Holds the input of both sides: the files are for the exporter, and the same samples stay in dry
// and room so that the floor reads nothing from disk. Each three-minute stereo buffer takes about
// 63.5 MB, so the twelve of a six-part song need about 762 MB.
struct Song
{
    Song()
    {
        const juce::File folder (work.path());
        const int frames = static_cast<int> (seconds * rate);
        writeWav (folder.getChildFile ("source.wav"), noise (frames, 0.0, 1));
        for (int part = 0; part < rev::kPartCount; ++part)
        {
            const juce::String word = rev::kPartWords[static_cast<size_t> (part)];
            dry.push_back (noise (frames, 0.0, 10 + static_cast<unsigned> (part)));
            room.push_back (noise (frames, 0.0, 20 + static_cast<unsigned> (part)));
            writeWav (folder.getChildFile ("dry_" + word + ".wav"), dry.back());
            writeWav (folder.getChildFile ("room_" + word + ".wav"), room.back());
        }
        ir = noise (static_cast<int> (roomSeconds * rate), roomSeconds, 3);
        roomFile = folder.getChildFile ("room.wav");
        writeWav (roomFile, ir);
    }

    // Declared first, so the folder outlives the other members when a Song is destroyed.
    rev::platform::PrivateTemporaryFolder work{ "corvane-export-bench" };
    std::vector<juce::AudioBuffer<float>> dry, room;
    juce::AudioBuffer<float> ir;
    juce::File roomFile;
};

// The scene and the job are made before the clock starts; constructing the exporter and its whole
// thread run are timed. The wait of -1 has no time limit, and the time is read before the exporter
// is destroyed, so its destructor isn't counted.
double exportSeconds (const Song& song, const std::shared_ptr<const rev::StemSource>& source)
{
    rev::Scene scene;
    for (int part = 0; part < rev::kPartCount; ++part)
        scene.setRoomName (part, "file:" + song.roomFile.getFullPathName());
    rev::Exporter::Job job;
    job.folder = juce::File (song.work.path()).getChildFile ("Exports");
    job.trackName = "Song";
    // One mix and four kinds of file for each of six parts: 1 + 6 * 4 = 25, the set that
    // floorSeconds writes too.
    job.mix = job.parts = job.dry = job.newRooms = job.originalRooms = true;
    const auto start = std::chrono::steady_clock::now();
    rev::Exporter exporter (source, scene, job, {});
    exporter.startThread();
    exporter.waitForThreadToExit (-1);
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

double floorSeconds (const Song& song, const SndFile& sndfile)
{
    // Creating the folder and transforming the impulse response count as part of the floor's time.
    const auto start = std::chrono::steady_clock::now();
    const juce::File folder = juce::File (song.work.path()).getChildFile ("Floor");
    folder.createDirectory();
    const int length = song.dry[0].getNumSamples();
    const int hLength = song.ir.getNumSamples();
    const int total = length + hLength - 1;
    // The smallest power of two of at least four room lengths: 88200 frames need 352800, which
    // gives 524288. About 83 % of each block is then new output; half that size would leave about
    // 66 %.
    int fftSize = 1;
    while (fftSize < 4 * hLength)
        fftSize *= 2;
    std::array<std::vector<std::complex<float>>, 2> kernels;
    for (int c = 0; c < 2; ++c)
    {
        std::vector<float> padded (static_cast<size_t> (fftSize), 0.0f);
        std::copy_n (song.ir.getReadPointer (c), hLength, padded.begin());
        kernels[static_cast<size_t> (c)].resize (static_cast<size_t> (fftSize / 2 + 1));
        pocketfft::r2c (pocketfft::shape_t{ static_cast<size_t> (fftSize) }, { sizeof (float) }, { sizeof (std::complex<float>) }, 0, true,
                        padded.data(), kernels[static_cast<size_t> (c)].data(), 1.0f);
    }
    // The mix gathers the parts and so must start cleared, while overlapSave overwrites the whole
    // of wet for each part.
    juce::AudioBuffer<float> mix (2, total), wet (2, total);
    mix.clear();
    for (int part = 0; part < rev::kPartCount; ++part)
    {
        const auto& dry = song.dry[static_cast<size_t> (part)];
        for (int c = 0; c < 2; ++c)
            overlapSave (dry.getReadPointer (c), length, kernels[static_cast<size_t> (c)], fftSize, hLength, wet.getWritePointer (c));
        for (int c = 0; c < 2; ++c)
            mix.addFrom (c, 0, wet, c, 0, total);
        const juce::String word = rev::kPartWords[static_cast<size_t> (part)];
        writeFloorFile (sndfile, folder.getChildFile (word + ".wav"), wet.getReadPointer (0), wet.getReadPointer (1), total);
        // The same samples as the file before, written again so that the floor has as many files
        // to write as the export.
        writeFloorFile (sndfile, folder.getChildFile (word + " new room.wav"), wet.getReadPointer (0), wet.getReadPointer (1), total);
        writeFloorFile (sndfile, folder.getChildFile (word + " dry.wav"), dry.getReadPointer (0), dry.getReadPointer (1), length);
        const auto& room = song.room[static_cast<size_t> (part)];
        writeFloorFile (sndfile, folder.getChildFile (word + " original room.wav"), room.getReadPointer (0), room.getReadPointer (1), length);
    }
    writeFloorFile (sndfile, folder.getChildFile ("mix.wav"), mix.getReadPointer (0), mix.getReadPointer (1), total);
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void exportSong (benchmark::State& state)
{
    // Built on the first call, before the timed loop, so making and writing the noise is in
    // neither figure.
    static const Song song;
    const auto source = rev::StemSource::open (juce::File (song.work.path()));
    if (!source)
    {
        state.SkipWithError (source.error().toRawUTF8());
        return;
    }
    const SndFile sndfile;
    double ours = 0.0, floor = 0.0, loadBefore = rev::bench::loadAverage();
    for (auto _ : state)
    {
        ours += exportSeconds (song, source.value());
        floor += floorSeconds (song, sndfile);
    }
    // For one iteration in which the export takes 9 s and the floor 6 s, the factors are 180 / 9 =
    // 20 and 180 / 6 = 30, and ours_over_floor is 1.5: above 1 means slower than the floor.
    const double songSeconds = seconds * static_cast<double> (state.iterations());
    state.counters["ours_realtime_factor"] = songSeconds / ours;
    state.counters["floor_realtime_factor"] = songSeconds / floor;
    state.counters["ours_over_floor"] = ours / floor;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = rev::bench::loadAverage();
    state.SetLabel (sndfile.isAvailable() ? "floor written by libsndfile" : "floor written by JUCE's WAV writer (no libsndfile)");
}
} // namespace

// The export works on its own thread while this one waits, so the benchmark must go by wall-clock
// time rather than this thread's CPU time.
BENCHMARK (exportSong)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
