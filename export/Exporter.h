#pragma once

#include "core/Failure.h"
#include "core/scene/Scene.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace rev
{
class AtomicFileStream;
class StemMixer;
class StemSource;

/** Writes the processed result the user works on to WAV files in a folder: the full mix, and for
    each processed part the part as heard in the mix, its dry signal, its new room alone or the
    original room that processing took out of it. It renders with a stem mixer of its own over a
    copy of the scene taken at construction, so later edits never reach files being written.

    Every file is written under a temporary name beside its target and put in place only when
    the whole export has been written and checked: a cancel, a failure or a full disk leaves the
    older files of those names whole.

    Threads: constructed, started and destroyed on the message thread; run() on its own thread
    "Corvane export"; progress() from any thread; onFinished is called on the message thread
    unless the exporter was destroyed first. Cancel with the thread's exit signal. */
class Exporter : public juce::Thread
{
public:
    struct Job
    {
        juce::File folder;
        juce::String trackName;
        bool mix = false;
        bool parts = false;
        bool dry = false;
        bool newRooms = false;
        bool originalRooms = false;
        bool float32 = false;
        float outputGainDb = 0.0f;
        std::vector<juce::Range<double>> processedRanges;
    };

    using FinishedCallback = std::function<void (bool ok, const juce::String& message, const juce::Array<juce::File>& files)>;

    static constexpr int blockSamples = 8192;
    static constexpr double longestTailSeconds = 20.0;
    static constexpr int roomsTimeoutMs = 30000;

    Exporter (std::shared_ptr<const StemSource> source, const Scene& scene, Job job, FinishedCallback onFinished);
    ~Exporter() override;

    /** 0..1; written only by the export thread. */
    float progress() const noexcept { return progressValue.load (std::memory_order_relaxed); }

    /** How the export failed, with its code (uncoded for a cancel), for the error report; empty
        after a success. Written by the export thread before it posts the completion, so read it in
        onFinished or after the thread has ended. */
    const Failure& failure() const noexcept { return outcome; }

    void run() override;

private:
    class FileWriter;
    struct Writers;

    FileWriter* openWavFile (const juce::String& suffix);
    juce::String partLabel (int part) const;
    void openMixerWriters (Writers& writers);
    bool writeOriginalRooms();
    bool renderMix (Writers& writers, StemMixer& mixer);
    void finishWritten (bool ok, const Failure& failure);
    void cancel();
    void fail (const Failure& failure);
    void finish (bool ok, const juce::String& message, ErrorCode code);

    std::shared_ptr<const StemSource> source;
    Scene scene;
    Job job;
    FinishedCallback onFinished;
    std::atomic<float> progressValue{ 0.0f };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    // Export thread only, during run().
    std::vector<std::unique_ptr<FileWriter>> files;
    juce::Array<juce::File> written;
    juce::StringArray failedNames;
    Failure outcome;
    int attempted = 0;
    double startMs = 0.0;
};
} // namespace rev
