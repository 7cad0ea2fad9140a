/*
 * Joins separately processed stretches, and the clips of a track, into one source that reads like
 * a single recording. combine() and combineTrack() drop unusable entries, sort the pieces by
 * start, adopt their facts and compute the envelopes before they hand the source out. After that,
 * readPiecesBlock() sums the pieces with the crossfades that pieceFadeIn() places,
 * readTrackOriginal() sums the clips, and piecesDecayAt() passes the question on to one piece.
 * Fades look at list neighbours alone, so the order by start has to hold.
 */
#include "core/ErrorCode.h"
#include "jobs/StemPrefetcher.h"
#include "jobs/StemSource.h"

#include <algorithm>
#include <cmath>

namespace rev
{
namespace
{
// Reads go through stack buffers of this many samples, so a long block needs no allocation on the
// audio thread.
constexpr int stepSamples = 256;
constexpr std::int64_t longestFade = 1024;

bool isUsablePiece (const StemSource::Piece& p)
{
    return p.source != nullptr && p.source->isProcessed() && p.start < p.end;
}

bool isUsableClip (const StemSource::Piece& p)
{
    return p.source != nullptr && p.start < p.end;
}

// The sort is stable: pieces with the same start keep the order they were given in, and so do
// their crossfades.
void sortByStart (std::vector<StemSource::Piece>& pieces)
{
    std::stable_sort (pieces.begin(), pieces.end(), [] (const StemSource::Piece& a, const StemSource::Piece& b)
                      { return a.start < b.start; });
}

detail::MappedWavReader* readerOf (const StemSource& source, int part, StemSource::PartSignal signal)
{
    if (part < 0)
        return source.original().get();
    const auto& readers = source.partReaders (part);
    return (signal == StemSource::PartSignal::dry ? readers.dry : readers.room).get();
}
} // namespace

/** Takes over the part flags of every piece and the analysis facts of the longest one. */
void StemSource::adoptPieces (Contents& combined, const std::vector<Piece>& pieces)
{
    const Piece* longest = nullptr;
    for (const auto& piece : pieces)
    {
        for (int p = 0; p < kPartCount; ++p)
            combined.present[static_cast<size_t> (p)] = combined.present[static_cast<size_t> (p)] || piece.source->isPresent (p);
        if (longest == nullptr || piece.end - piece.start > longest->end - longest->start)
            longest = &piece;
    }
    // Without pieces, as on a track with nothing processed, the defaults stay and processed
    // remains false.
    if (longest != nullptr)
    {
        combined.rooms = longest->source->contents.rooms;
        combined.strength = longest->source->strength();
        combined.single = longest->source->isSingle();
        combined.processed = true;
    }
}

void pieceFadeIn (const std::vector<StemSource::Piece>& pieces, size_t i, std::int64_t& fadeStart, std::int64_t& fadeLength)
{
    jassert (i >= 1 && i < pieces.size());
    const auto& previous = pieces[i - 1];
    const auto& current = pieces[i];
    const auto previousEnd = previous.offset + (previous.source != nullptr ? previous.source->lengthInSamples() : 0);

    // A fade fits only where the previous result still runs after this one has begun. Without such
    // an overlap the length is 0 and fadeStart comes out as current.offset.
    fadeLength = std::clamp<std::int64_t> (previousEnd - current.offset, 0, longestFade);
    const auto centred = current.start - fadeLength / 2;
    // Keeps the centred fade inside the overlap. If the previous result ends at 10000 and this one
    // begins at 8000, the fade is 1024 long: a start of 9000 puts it at 8488, while a start of
    // 9800 would give 9288 and run past the end, so it moves back to 8976.
    fadeStart = centred < current.offset ? current.offset : std::min (centred, std::max (current.offset, previousEnd - fadeLength));
}

void readPiecesBlock (const StemSource& source, int part, StemSource::PartSignal signal, std::int64_t s, int count, float* left,
                      float* right)
{
    if (count <= 0)
        return;
    // Pieces are added to the output, so it has to begin as silence; gaps keep these zeros.
    std::fill (left, left + count, 0.0f);
    std::fill (right, right + count, 0.0f);

    const auto& pieces = source.pieces();
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const auto& piece = pieces[i];
        if (piece.source == nullptr)
            continue;
        auto* reader = readerOf (*piece.source, part, signal);
        if (reader == nullptr)
            continue;

        std::int64_t inStart = 0, inLength = 0, outStart = 0, outLength = 0;
        // Only stretches that touch or overlap are faded. Across a gap each result plays to its
        // own ends, beyond the stretch that was asked for.
        const bool fadesIn = i > 0 && pieces[i - 1].end >= piece.start;
        const bool fadesOut = i + 1 < pieces.size() && pieces[i + 1].start <= piece.end;
        if (fadesIn)
            pieceFadeIn (pieces, i, inStart, inLength);
        if (fadesOut)
            pieceFadeIn (pieces, i + 1, outStart, outLength);

        const auto spanStart = fadesIn ? inStart : piece.offset;
        const auto spanEnd = fadesOut ? outStart + outLength : piece.offset + piece.source->lengthInSamples();
        const auto from = std::max (spanStart, s);
        const auto to = std::min (spanEnd, s + count);

        float bufferLeft[stepSamples], bufferRight[stepSamples];
        for (auto position = from; position < to; position += stepSamples)
        {
            const auto n = static_cast<int> (std::min<std::int64_t> (stepSamples, to - position));
            readStereoBlock (reader, position - piece.offset, n, bufferLeft, bufferRight);
            float* outLeft = left + (position - s);
            float* outRight = right + (position - s);

            // Blocks clear of both fades skip the gain per sample. The spare sample at each limit
            // only sends a block down the slower path, where its gain is still 1.
            const bool touchesFadeIn = fadesIn && position < inStart + inLength + 1;
            const bool touchesFadeOut = fadesOut && position + n > outStart - 1;
            if (!touchesFadeIn && !touchesFadeOut)
            {
                for (int k = 0; k < n; ++k)
                {
                    outLeft[k] += bufferLeft[k];
                    outRight[k] += bufferRight[k];
                }
                continue;
            }

            for (int k = 0; k < n; ++k)
            {
                // The gain is taken at the middle of the sample, and the two ramps add up to 1: in
                // a fade of 1024 from 8488, sample 9000 gets 512.5 / 1024 of the new piece and
                // 511.5 / 1024 of the old.
                const double x = static_cast<double> (position + k) + 0.5;
                double gain = 1.0;
                // A fade of length 0 can't be divided by and becomes a step: the old piece stops
                // at the sample where the new one begins.
                if (fadesIn)
                    gain *= inLength > 0 ? std::clamp ((x - static_cast<double> (inStart)) / static_cast<double> (inLength), 0.0, 1.0)
                                         : (x >= static_cast<double> (inStart) ? 1.0 : 0.0);
                if (fadesOut)
                    gain *= outLength > 0 ? std::clamp ((static_cast<double> (outStart + outLength) - x) / static_cast<double> (outLength), 0.0, 1.0)
                                          : (x < static_cast<double> (outStart) ? 1.0 : 0.0);
                outLeft[k] += static_cast<float> (gain * bufferLeft[k]);
                outRight[k] += static_cast<float> (gain * bufferRight[k]);
            }
        }
    }
}

Expected<std::shared_ptr<const StemSource>> StemSource::combine (const juce::File& originalFile, std::vector<Piece> given)
{
    using Combined = Expected<std::shared_ptr<const StemSource>>;
    std::vector<Piece> usable;
    for (auto& piece : given)
        if (isUsablePiece (piece))
            usable.push_back (std::move (piece));
    given.clear();

    if (usable.empty())
        return Combined::failure (ErrorCode::clipNotProcessed, "Nothing of this clip has been processed.");
    sortByStart (usable);

    auto source = std::make_shared<StemSource>();
    auto& built = source->contents;
    if (originalFile != juce::File())
    {
        built.folder = originalFile.getParentDirectory();
        auto original = openProcessedWav (originalFile);
        if (!original)
            return Combined::failure (original.failure());
        built.original = std::move (original).value();
        // The original sets rate and length; a result that runs past its end doesn't make the
        // source longer.
        built.sampleRate = built.original->sampleRate;
        built.length = built.original->lengthInSamples;
    }
    else
    {
        // Without an original the earliest piece gives folder and rate, and the length reaches the
        // end of the furthest result, not just of its stretch.
        built.folder = usable.front().source->folder();
        built.sampleRate = usable.front().source->sampleRate();
        std::int64_t furthest = 0;
        for (const auto& piece : usable)
            furthest = std::max (furthest, piece.offset + piece.source->lengthInSamples());
        built.length = furthest;
    }

    for (const auto& piece : usable)
    {
        // Pieces are laid sample for sample on the combined timeline without resampling, so 48000
        // against 44100 has to fail.
        if (std::abs (piece.source->sampleRate() - built.sampleRate) > 0.5)
            return Combined::failure (ErrorCode::stretchRateMismatch, "A processed stretch doesn't match the clip's sample rate.");
    }

    adoptPieces (built, usable);
    built.pieces = std::move (usable);
    source->computeEnvelopes (nullptr);
    // Comes last, since the contents may no longer change once the prefetcher's thread can read
    // them.
    StemPrefetcher::addToInstance (source);
    return Combined (std::move (source));
}

std::shared_ptr<const StemSource> StemSource::combineTrack (double rate, std::vector<Piece> givenClips, std::vector<Piece> givenPieces,
                                                            std::int64_t minLength, const std::atomic<bool>* cancel)
{
    std::vector<Piece> clips;
    for (auto& clip : givenClips)
        if (isUsableClip (clip))
            clips.push_back (std::move (clip));
    // Pieces alone don't make a track; without a clip it takes a positive minLength.
    if (clips.empty() && minLength <= 0)
        return {};

    std::vector<Piece> usable;
    for (auto& piece : givenPieces)
        if (isUsablePiece (piece))
            usable.push_back (std::move (piece));
    sortByStart (usable);

    auto source = std::make_shared<StemSource>();
    auto& built = source->contents;
    built.sampleRate = rate;
    if (!clips.empty())
        built.folder = clips.front().source->folder();
    // The length is at least one sample and follows the clips; pieces don't extend it.
    auto furthest = std::max<std::int64_t> (minLength, 1);
    for (const auto& clip : clips)
        furthest = std::max (furthest, clip.end);
    built.length = furthest;

    adoptPieces (built, usable);
    built.isTrack = true;
    built.trackClips = std::move (clips);
    built.pieces = std::move (usable);

    source->computeEnvelopes (cancel);
    // A cancelled run may leave the envelopes unfinished, so the source is dropped.
    if (cancel != nullptr && cancel->load())
        return {};
    return source;
}

void StemSource::readTrackOriginal (std::int64_t start, int count, float* left, float* right) const
{
    if (count <= 0)
        return;
    std::fill (left, left + count, 0.0f);
    std::fill (right, right + count, 0.0f);

    float bufferLeft[stepSamples], bufferRight[stepSamples];
    for (const auto& clip : contents.trackClips)
    {
        // Clips are cut at start and end without a fade and add up where they overlap. With an
        // offset of 48000, position 50000 reads sample 2000 of the clip's source.
        const auto from = std::max (start, clip.start);
        const auto to = std::min (start + count, clip.end);
        for (auto position = from; position < to; position += stepSamples)
        {
            const auto n = static_cast<int> (std::min<std::int64_t> (stepSamples, to - position));
            clip.source->readOriginal (position - clip.offset, n, bufferLeft, bufferRight);
            for (int k = 0; k < n; ++k)
            {
                left[position - start + k] += bufferLeft[k];
                right[position - start + k] += bufferRight[k];
            }
        }
    }
}

// Asks the first piece whose stretch covers the moment, else the nearest one within a quarter of a
// second at its closest sample; gives 0 when there is none.
float StemSource::piecesDecayAt (int part, double seconds) const
{
    if (!isPresent (part))
        return 0.0f;

    const auto sampleRate = contents.sampleRate;
    // A time made as sample / rate can multiply back to just under the sample; the small addition
    // keeps floor() from landing one too low.
    const auto n = static_cast<std::int64_t> (std::floor (sampleRate * seconds + 0.000001));
    const Piece* nearest = nullptr;
    std::int64_t nearestSample = 0;
    // One more than a quarter of a second because the comparison is strict: at 44100 Hz a distance
    // of 11025 still counts.
    auto best = static_cast<std::int64_t> (sampleRate / 4.0) + 1;

    for (const auto& piece : contents.pieces)
    {
        if (piece.source == nullptr || !piece.source->isPresent (part))
            continue;
        if (piece.start <= n && n < piece.end)
            return piece.source->originalDecayAt (part, static_cast<double> (n - piece.offset) / piece.source->sampleRate());

        const auto distance = n < piece.start ? piece.start - n : n - piece.end + 1;
        if (distance < best)
        {
            best = distance;
            nearest = &piece;
            nearestSample = n < piece.start ? piece.start : piece.end - 1;
        }
    }
    if (nearest == nullptr)
        return 0.0f;
    return nearest->source->originalDecayAt (part, static_cast<double> (nearestSample - nearest->offset) / nearest->source->sampleRate());
}
} // namespace rev
