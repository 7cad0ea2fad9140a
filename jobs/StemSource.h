#pragma once

#include "core/Expected.h"
#include "core/Outcome.h"
#include "core/realtime/SpinLock.h"
#include "core/roomchoice/RoomChoice.h"
#include "jobs/DecayTrack.h"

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
using ProcessedReader = std::shared_ptr<juce::MemoryMappedAudioFormatReader>;

/** One playable result: the original recording and, per part, its dry signal and original room,
    the rest, the rooms the engine measured, display envelopes and per-part decay tracks.

    Thread contract: a factory builds the source completely on the calling thread; afterwards it is
    read-only except for its decay tracks (under decayLock) and the playPosition hint. The read
    operations and prefetchAround() take no lock and allocate nothing, so the audio thread, the
    prefetcher, the decay tracker and the exporter may call them at the same time. */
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

    static constexpr int partCountMax = 6;
    static constexpr int spectrumBands = 30;
    static constexpr int envelopeBlock = 512;

    struct MeasuredRoom
    {
        bool measured = false;
        float t60 = 0.0f;
        float roomDb = -120.0f;
        std::array<float, spectrumBands> spectrum{};
    };

    /** RMS levels of 512-sample blocks; empty where the signal does not exist. */
    struct Envelopes
    {
        std::vector<float> original, rest;
        std::array<std::vector<float>, partCountMax> dry, room;
    };

    struct PartReaders
    {
        ProcessedReader dry, room;
    };

    /** One processed stretch of a combined source: the result's sample 0 lies at `offset` on the
        combined timeline, and [start, end) is the stretch that was asked for. */
    struct Piece
    {
        std::shared_ptr<StemSource> source;
        std::int64_t offset = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    /** Each factory gives the new source (never null), or on failure the user-facing text. */
    static Expected<std::shared_ptr<StemSource>> open (const juce::File& folder);
    static Expected<std::shared_ptr<StemSource>> openOriginal (const juce::File& audioFile);
    static Expected<std::shared_ptr<StemSource>> combine (const juce::File& originalFile, std::vector<Piece> pieces);

    /** Empty without an error when there is nothing to show or when `cancel` was set. */
    static std::shared_ptr<StemSource> combineTrack (double sampleRate, std::vector<Piece> clips, std::vector<Piece> pieces,
                                                     std::int64_t minLength, const std::atomic<bool>* cancel);

    void computeEnvelopes (const std::atomic<bool>* cancel);

    void readOriginal (std::int64_t start, int count, float* left, float* right) const;

    /** kind 0: the dry signal, 1: the original room. The caller keeps part in 0..5, kind in 0..1. */
    void readPart (int part, int kind, std::int64_t start, int count, float* left, float* right) const;

    float originalDecayAt (int part, double seconds) const;

    void setDecayTrack (int part, std::shared_ptr<const rvb::DecayTrack> track);
    bool hasDecayTrack (int part) const;
    std::shared_ptr<const rvb::DecayTrack> decayTrack (int part) const;

    /** Touches the mapped pages of every reader over [start, start + count). */
    void prefetchAround (std::int64_t start, std::int64_t count) const;

    int partCount() const;

    juce::File folder;
    double sampleRate = 44100.0;
    std::int64_t length = 0;
    bool processed = false;
    ProcessedReader original;
    ProcessedReader rest;
    std::array<PartReaders, partCountMax> parts;
    std::array<bool, partCountMax> present{};
    std::vector<Piece> pieces;
    std::vector<Piece> trackClips;
    bool isTrack = false;
    std::array<MeasuredRoom, partCountMax> rooms;
    std::int32_t strength = 2;
    bool single = false;
    Envelopes envelopes;
    bool envelopesReady = false;
    /** Where playback last got to: written by the playing thread, read by the prefetcher; a hint. */
    std::atomic<std::int64_t> playPosition{ 0 };

private:
    float plainDecayAt (int part, double seconds) const;
    float piecesDecayAt (int part, double seconds) const;
    void readTrackOriginal (std::int64_t start, int count, float* left, float* right) const;

    mutable SpinLock decayLock;
    std::array<std::shared_ptr<const rvb::DecayTrack>, partCountMax> decay;
};

/** What the engine measured of a part's original room, as the room choice reads it. */
MeasuredRoomLevels measuredLevelsOf (const StemSource::MeasuredRoom& room) noexcept;

/** Maps a whole WAV file (the reader is never null); error 105 when it can't be read, holds no
    samples, can't be mapped or breaks the RIFF rules that detail::readWavLayout() checks (one
    format chunk before one data chunk, a block align that fits the format, every chunk inside the
    file). Samples at an offset unsuited to their type are read by copying, never in place. */
Expected<ProcessedReader> openProcessedWav (const juce::File& file);

/** count samples from `start` into both channels, zeros outside the file; a mono file fills both. */
void readStereoBlock (juce::MemoryMappedAudioFormatReader* reader, std::int64_t start, int count, float* left, float* right);

/** A failure with error 106 when the reader's rate lies more than 0.5 Hz from the source's. */
Outcome checkSampleRate (const ProcessedReader& reader, const StemSource& source);

/** The crossfaded read of a combined source; part -1 reads the pieces' originals. */
void readPiecesBlock (const StemSource& source, int part, int kind, std::int64_t start, int count, float* left, float* right);

/** The crossfade of piece i (i >= 1) against piece i - 1: at most 1024 samples where both results
    have audio, centred on piece i's start when it fits there. */
void pieceFadeIn (const std::vector<StemSource::Piece>& pieces, size_t i, std::int64_t& fadeStart, std::int64_t& fadeLength);
} // namespace rev
