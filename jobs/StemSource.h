#pragma once

#include "core/Expected.h"
#include "core/Outcome.h"
#include "core/realtime/SpinLock.h"
#include "core/roomchoice/RoomChoice.h"
#include "core/words/PartTable.h"
#include "jobs/AnalysisFolderHold.h"
#include "jobs/DecayTrack.h"
#include "jobs/detail/MappedWavReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace rev
{
/** A WAV file mapped whole into memory, so that reads copy from mapped pages and never touch the
    file system. */
using ProcessedReader = std::shared_ptr<detail::MappedWavReader>;

/** One playable result: the original recording and, per part, its dry signal and original room,
    the rest, the rooms the engine measured, display envelopes and per-part decay tracks.

    Thread contract: a factory builds the source completely on the calling thread (the message
    thread) and hands it out as a std::shared_ptr<const StemSource>. Afterwards the message thread,
    the audio thread, the ARA renderers' threads, the prefetcher ("Corvane prefetch"), the decay
    tracker ("Corvane room decay") and the exporter ("Corvane export") read it at the same time:
    the accessors, the reads and prefetchAround() take no lock and allocate nothing, and
    decayTrack() takes a spin lock only. Two things change after construction, each through its
    named operation: the decay tracks (setDecayTrack(), the decay tracker only, under decayLock)
    and the play position hint (notePlayPosition(), an atomic). */
class StemSource
{
public:
    enum class Part
    {
        vocals,
        drums,
        bass,
        guitar,
        piano,
        other
    };

    /** Which of a part's two signals a read gives. */
    enum class PartSignal
    {
        dry,
        room
    };

    static constexpr int envelopeBlock = 512;

    /** RMS levels of 512-sample blocks; empty where the signal does not exist. */
    struct Envelopes
    {
        std::vector<float> original, rest;
        std::array<std::vector<float>, kPartCount> dry, room;
    };

    struct PartReaders
    {
        ProcessedReader dry, room;
    };

    /** One processed stretch of a combined source: the result's sample 0 lies at `offset` on the
        combined timeline, and [start, end) is the stretch that was asked for. */
    struct Piece
    {
        std::shared_ptr<const StemSource> source;
        std::int64_t offset = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    /** An empty source: no audio, no parts, a length of 0. */
    StemSource() = default;

    /** Each factory gives the new source (never null), or on failure the user-facing text. */
    static Expected<std::shared_ptr<const StemSource>> open (const juce::File& folder);
    static Expected<std::shared_ptr<const StemSource>> openOriginal (const juce::File& audioFile);
    static Expected<std::shared_ptr<const StemSource>> combine (const juce::File& originalFile, std::vector<Piece> pieces);

    /** Empty without an error when there is nothing to show or when `cancel` was set. */
    static std::shared_ptr<const StemSource> combineTrack (double sampleRate, std::vector<Piece> clips, std::vector<Piece> pieces,
                                                           std::int64_t minLength, const std::atomic<bool>* cancel);

    /** The analysis folder (for a lone original, the folder of its file). */
    const juce::File& folder() const noexcept { return contents.folder; }
    double sampleRate() const noexcept { return contents.sampleRate; }
    std::int64_t lengthInSamples() const noexcept { return contents.length; }
    /** Whether the source holds processed parts (an original alone does not). */
    bool isProcessed() const noexcept { return contents.processed; }
    /** A track's combination of clips on the track's timeline. */
    bool isTrack() const noexcept { return contents.isTrack; }
    /** Whether the engine processed in its single mode ("mode": "single" in meta.json). */
    bool isSingle() const noexcept { return contents.single; }
    /** The quality index of meta.json's "strength" (2, high, when missing or unknown). */
    std::int32_t strength() const noexcept { return contents.strength; }

    /** The readers; null where a file does not exist (a combined source reads its pieces'). */
    const ProcessedReader& original() const noexcept { return contents.original; }
    const ProcessedReader& rest() const noexcept { return contents.rest; }
    /** The caller keeps part in 0..kPartCount - 1. */
    const PartReaders& partReaders (int part) const noexcept { return contents.parts[static_cast<size_t> (part)]; }

    /** Whether the part exists; false for a part outside 0..kPartCount - 1. */
    bool isPresent (int part) const noexcept;
    int partCount() const;

    /** What the engine measured of the part's original room; the caller keeps part in range. */
    const MeasuredRoomLevels& measuredRoom (int part) const noexcept { return contents.rooms[static_cast<size_t> (part)]; }

    const std::vector<Piece>& pieces() const noexcept { return contents.pieces; }
    const std::vector<Piece>& trackClips() const noexcept { return contents.trackClips; }

    const Envelopes& envelopes() const noexcept { return contents.envelopes; }
    bool areEnvelopesReady() const noexcept { return contents.envelopesReady; }

    void readOriginal (std::int64_t start, int count, float* left, float* right) const;

    /** The caller keeps part in 0..kPartCount - 1. */
    void readPart (int part, PartSignal signal, std::int64_t start, int count, float* left, float* right) const;

    float originalDecayAt (int part, double seconds) const;

    /** The decay tracker's thread ("Corvane room decay"), which holds the one writable reference
        to each source it measures; the previous track is released outside the lock. */
    void setDecayTrack (int part, std::shared_ptr<const rvb::DecayTrack> track);
    bool hasDecayTrack (int part) const;
    std::shared_ptr<const rvb::DecayTrack> decayTrack (int part) const;

    /** Touches the mapped pages of every reader over [start, start + count). */
    void prefetchAround (std::int64_t start, std::int64_t count) const;

    /** Where playback last got to, a hint for the prefetcher: noted by the thread that plays the
        source (the audio thread, an ARA renderer or the exporter) and read by "Corvane prefetch". */
    void notePlayPosition (std::int64_t position) const noexcept { playHint.store (position, std::memory_order_relaxed); }
    std::int64_t playPosition() const noexcept { return playHint.load (std::memory_order_relaxed); }

private:
    friend struct StemSourceTestAccess;

    /** What a factory builds; never changed once the source is handed out. */
    struct Contents
    {
        juce::File folder;
        // Marks the folder open to every process's cache clearing while the source lives.
        std::shared_ptr<const AnalysisFolderHold> hold;
        double sampleRate = 44100.0;
        std::int64_t length = 0;
        bool processed = false;
        ProcessedReader original;
        ProcessedReader rest;
        std::array<PartReaders, kPartCount> parts;
        std::array<bool, kPartCount> present{};
        std::vector<Piece> pieces;
        std::vector<Piece> trackClips;
        bool isTrack = false;
        std::array<MeasuredRoomLevels, kPartCount> rooms;
        std::int32_t strength = 2;
        bool single = false;
        Envelopes envelopes;
        bool envelopesReady = false;
    };

    static void adoptPieces (Contents& combined, const std::vector<Piece>& pieces);
    void computeEnvelopes (const std::atomic<bool>* cancel);
    float plainDecayAt (int part, double seconds) const;
    float piecesDecayAt (int part, double seconds) const;
    void readTrackOriginal (std::int64_t start, int count, float* left, float* right) const;

    Contents contents;
    mutable std::atomic<std::int64_t> playHint{ 0 };
    mutable SpinLock decayLock;
    std::array<std::shared_ptr<const rvb::DecayTrack>, kPartCount> decay;
};

/** Maps a whole WAV file (the reader is never null), opened as a regular file
    (rev::RegularFileInputStream) and mapped from that descriptor, so a FIFO or a device fails at
    once; error 105 when it is no regular file, can't be read, holds no samples, can't be mapped or
    breaks the RIFF rules that detail::readWavLayout() checks (one format chunk before one data
    chunk, a block align that fits the format, every chunk inside the file). Samples at an offset
    unsuited to their type are read by copying, never in place. */
Expected<ProcessedReader> openProcessedWav (const juce::File& file);

/** count samples from `start` into both channels, zeros outside the file; a mono file fills both. */
void readStereoBlock (juce::AudioFormatReader* reader, std::int64_t start, int count, float* left, float* right);

/** A failure with error 106 when the reader's rate lies more than 0.5 Hz from the source's. */
Outcome checkSampleRate (const ProcessedReader& reader, const StemSource& source);

/** The crossfaded read of a combined source; part -1 reads the pieces' originals (the signal is then
    unused). */
void readPiecesBlock (const StemSource& source, int part, StemSource::PartSignal signal, std::int64_t start, int count, float* left,
                      float* right);

/** The crossfade of piece i (i >= 1) against piece i - 1: at most 1024 samples where both results
    have audio, centred on piece i's start when it fits there. */
void pieceFadeIn (const std::vector<StemSource::Piece>& pieces, size_t i, std::int64_t& fadeStart, std::int64_t& fadeLength);
} // namespace rev
