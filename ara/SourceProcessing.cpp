/*
 * Works out which stretches of an audio source need processing, runs them one after another and
 * joins the results. A request in seconds becomes sorted sample ranges; with unchanged options the
 * finished parts are cut out, with new options they are queued again. When a job ends, jobFinished
 * lays its result over the earlier pieces, publishes the combination and moves on to the next
 * stretch. Ranges are half-open and counted in samples of the source; seconds appear at the edges,
 * in requests, the mask and the log.
 */
#include "ara/CorvaneDocumentController.h"

#include "core/ErrorCode.h"
#include "core/logging/Logger.h"
#include "jobs/EngineSpeed.h"

#include <cmath>

namespace rev
{
namespace
{
using SampleRange = juce::Range<std::int64_t>;

// Shorter gaps are not queued: at 44100 Hz the limit is 2205 samples.
constexpr double smallestGapSeconds = 0.05;
constexpr double contextSecondsCounted = 4.0;
// Stands in for a missing sample rate in publish, which divides by the rate.
constexpr double assumedRate = 44100.0;

/** [floor (start x rate), ceil (end x rate)) within [0, count]; none when an end is not finite. */
std::optional<SampleRange> toSamples (juce::Range<double> seconds, double rate, std::int64_t count)
{
    if (!std::isfinite (seconds.getStart()) || !std::isfinite (seconds.getEnd()))
        return std::nullopt;
    // Limits the value before the cast, since converting a double that does not fit into 64 bits
    // is undefined. The negated test also sends NaN to 0.
    auto clamp = [count] (double position)
    {
        if (!(position > 0.0))
            return std::int64_t{ 0 };
        return position >= static_cast<double> (count) ? count : static_cast<std::int64_t> (position);
    };
    // Rounding outward keeps partly covered samples: at 44100 Hz, 0.5 to 1.00001 s becomes 22050
    // to 44101. A range wholly past the end becomes empty at count.
    const auto start = clamp (std::floor (seconds.getStart() * rate));
    return SampleRange (start, std::max (start, clamp (std::ceil (seconds.getEnd() * rate))));
}

// Uses the seconds given, or else the playback regions of the source's modifications, or else the
// whole file. The result is sorted, free of overlaps and not empty as long as the source has
// samples.
std::vector<SampleRange> wantedRanges (const CorvaneAudioSource& source, const std::vector<juce::Range<double>>& seconds)
{
    const auto rate = source.getSampleRate();
    const auto count = source.getSampleCount();
    std::vector<SampleRange> wanted;
    for (const auto& range : seconds)
        if (range.getStart() != range.getEnd())
            if (const auto samples = toSamples (range, rate, count))
                wanted.push_back (*samples);
    if (wanted.empty())
        for (auto* modification : source.getAudioModifications())
            for (auto* region : modification->getPlaybackRegions())
            {
                const auto& p = region->getProperties();
                if (const auto samples = toSamples ({ p.startInModificationTime, p.startInModificationTime + p.durationInModificationTime }, rate, count))
                    wanted.push_back (*samples);
            }
    if (normaliseSampleRanges (wanted).empty())
        wanted = { SampleRange (0, count) };
    return normaliseSampleRanges (std::move (wanted));
}
} // namespace

// Sorts the ranges, drops empty ones and merges those that overlap or touch: [0,100), [100,200),
// [150,180), [300,400) become [0,200), [300,400).
std::vector<SampleRange> normaliseSampleRanges (std::vector<SampleRange> ranges)
{
    std::sort (ranges.begin(), ranges.end(), [] (const auto& a, const auto& b)
               { return a.getStart() < b.getStart(); });
    std::vector<SampleRange> result;
    for (const auto& range : ranges)
    {
        if (range.getStart() == range.getEnd())
            continue;
        if (result.empty() || result.back().getEnd() < range.getStart())
        {
            result.push_back (range);
            continue;
        }
        // The larger end is kept because a range can lie inside the last one: [150,180) must not
        // shorten [0,200).
        const auto end = std::max (result.back().getEnd(), range.getEnd());
        result.back() = SampleRange (std::min (result.back().getStart(), end), end);
    }
    return result;
}

// Cuts the processed ranges out of the wanted ones: [0,1000) without [200,300) and [500,700)
// leaves [0,200), [300,500), [700,1000). processed must be sorted, since s only moves forward;
// with [500,700) first, [0,500) would be reported as one gap.
std::vector<SampleRange> unprocessedParts (const std::vector<SampleRange>& wanted, const std::vector<SampleRange>& processed)
{
    std::vector<SampleRange> parts;
    for (const auto& w : wanted)
    {
        auto s = w.getStart();
        for (const auto& p : processed)
        {
            if (p.getEnd() <= s || p.getStart() >= w.getEnd())
                continue;
            if (s < p.getStart())
                parts.emplace_back (s, p.getStart());
            s = std::max (s, p.getEnd());
        }
        if (s < w.getEnd())
            parts.emplace_back (s, w.getEnd());
    }
    return parts;
}

// Touching pieces come back as one range, so a rerun treats them as one stretch. A piece whose end
// lies before its start becomes empty and is dropped.
std::vector<SampleRange> processedRangesOf (const CorvaneAudioSource& source)
{
    std::vector<SampleRange> ranges;
    for (const auto& piece : source.pieces())
        ranges.emplace_back (piece.start, std::max (piece.start, piece.end));
    return normaliseSampleRanges (std::move (ranges));
}

// Lays a new piece over the old ones, and the new one wins where they overlap. Old [0,1000) with
// new [400,600) gives [0,400), [400,600), [600,1000). Pieces that merely touch the new one stay
// whole.
std::vector<CorvaneAudioSource::Piece> withPiece (std::vector<CorvaneAudioSource::Piece> pieces, const CorvaneAudioSource::Piece& piece)
{
    std::vector<CorvaneAudioSource::Piece> kept;
    for (const auto& e : pieces)
    {
        if (!(piece.start < e.end && e.start < piece.end))
        {
            kept.push_back (e);
            continue;
        }
        if (e.start < piece.start)
        {
            // Just the bounds of a remainder change. Its result and offset are copied as they are,
            // because they belong to the job that made the piece.
            auto before = e;
            before.end = piece.start;
            kept.push_back (before);
        }
        if (piece.end < e.end)
        {
            auto after = e;
            after.start = piece.end;
            kept.push_back (after);
        }
    }
    kept.push_back (piece);
    std::stable_sort (kept.begin(), kept.end(), [] (const auto& a, const auto& b)
                      { return a.start < b.start; });
    return kept;
}

juce::String CorvaneDocumentController::processRange (CorvaneAudioSource* source, const AnalysisOptions& options, juce::Range<double> seconds)
{
    // A range with an end that is not a finite number is no range: the whole clip.
    const bool isRange = std::isfinite (seconds.getStart()) && std::isfinite (seconds.getEnd()) && seconds.getStart() != seconds.getEnd();
    // An empty range also means the whole clip, but without the explicit flag, so finished audio
    // is not run again under the same options.
    if (isRange)
        return processSelection (source, options, { seconds }, true);
    return processSelection (source, options, {}, false);
}

// Returns text for the user when nothing is left to do. An empty string covers both an accepted
// request and a source that is null or has no samples or rate.
juce::String CorvaneDocumentController::processSelection (CorvaneAudioSource* source, const AnalysisOptions& options,
                                                          const std::vector<juce::Range<double>>& seconds, bool explicitSelection)
{
    if (source == nullptr)
        return {};
    setDefaultOptions (options);
    if (!(source->getSampleRate() > 0.0) || source->getSampleCount() <= 0)
        return {};
    const auto wanted = wantedRanges (*source, seconds);
    const auto processed = processedRangesOf (*source);
    std::vector<SampleRange> queue;
    if (source->pieces().empty() || isSameRequest (options, source->options()))
    {
        const auto smallest = static_cast<std::int64_t> (smallestGapSeconds * source->getSampleRate());
        for (const auto& part : unprocessedParts (wanted, processed))
            if (part.getLength() >= smallest)
                queue.push_back (part);
        // An explicit selection without a gap of at least 0.05 s is run again in full.
        if (queue.empty() && explicitSelection)
            queue = wanted;
        if (queue.empty())
            return "Everything here is processed already. Select part of the waveform to process it again.";
    }
    else
    {
        // Finished stretches are redone along with the selection, so the source ends up with one
        // set of options. Wanted [0,100) and processed [50,300) queue [0,300).
        queue = wanted;
        queue.insert (queue.end(), processed.begin(), processed.end());
        queue = normaliseSampleRanges (std::move (queue));
    }
    // Read once before cancelSource, so the choices below rest on the state the request found.
    const auto state = source->state();
    logEvent (LogCode::selectionQueued, LogFields (source->serial(), static_cast<int> (queue.size()), explicitSelection ? 1 : 0, static_cast<int> (state)));
    if (state != CorvaneAudioSource::State::reading)
        cancelSource (source);
    source->startRequest (options, std::move (queue), source->pieces().empty());
    noteChange();
    // While the audio is still being read, the request is just recorded and no job starts from
    // here.
    if (state == CorvaneAudioSource::State::reading)
        return {};
    if ((state == CorvaneAudioSource::State::ready || state == CorvaneAudioSource::State::processing) && source->hasSourceWav())
    {
        runNext (source);
        return {};
    }
    // Without a usable source.wav the audio has to be read first, so the source goes back to
    // empty.
    source->exchangeState (CorvaneAudioSource::State::empty);
    ensureRead (true);
    return {};
}

// Redoes exactly the stretches already processed, not the whole file. Without pieces, or with an
// equal request, only the defaults change.
void CorvaneDocumentController::setSourceOptions (CorvaneAudioSource* source, const AnalysisOptions& options)
{
    setDefaultOptions (options);
    if (source == nullptr || source->pieces().empty() || isSameRequest (options, source->options()))
        return;
    cancelSource (source);
    source->startRequest (options, processedRangesOf (*source), false);
    runNext (source);
}

// offset and stretch travel with the callback, so the result is placed where this job began. The
// source owns the job, and flag keeps a late callback from using a controller that is gone.
void CorvaneDocumentController::startJob (CorvaneAudioSource& source, const juce::String& folder, std::int64_t offset, SampleRange stretch)
{
    auto& speed = *engineSpeed;
    speed.stop();
    const auto rate = source.getSampleRate();
    // 441000 samples at 44100 Hz are 10 seconds and count as 14 with the context added. A rate of
    // zero gives 0, and then no estimate is set.
    const double audioSeconds = rate > 0.0 ? (static_cast<double> (stretch.getLength()) + contextSecondsCounted * rate) / rate : 0.0;
    auto* sourcePointer = &source;
    auto& job = source.adoptJob (std::make_unique<AnalysisJob> (juce::File (folder), source.options(),
                                                                [this, flag = alive, sourcePointer, offset, stretch] (const AnalysisJob::Result& result)
                                                                {
                                                                    if (flag->load())
                                                                        jobFinished (*sourcePointer, result, offset, stretch);
                                                                }));
    if (audioSeconds > 0.0)
    {
        job.setExpectedSeconds (speed.estimateSeconds (audioSeconds, rate, source.options()));
        job.setPrior (speed.priorFor (audioSeconds, rate, source.options()));
    }
    job.start();
    noteChange();
}

// Takes a result only from the folder the source names as its current job; one from a cancelled or
// replaced job is dropped and the pieces stay as they are.
void CorvaneDocumentController::jobFinished (CorvaneAudioSource& source, const AnalysisJob::Result& result, std::int64_t offset,
                                             SampleRange stretch)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (result.folder.getFullPathName() != source.jobFolder() || result.cancelled)
        return;
    std::shared_ptr<const StemSource> opened;
    Failure openError;
    if (result.succeeded)
    {
        auto open = StemSource::open (result.folder);
        if (open)
            opened = open.value();
        else
            openError = open.failure();
    }
    // Code 2 means the job itself failed, 3 that it finished but its result did not open. Earlier
    // pieces are still published, and runNext is not called.
    if (opened == nullptr)
    {
        failSource (source, result.succeeded ? 3 : 2, result.succeeded ? openError : result.error);
        publish (source);
        return;
    }
    engineSpeed->learnFromRun (result.folder, result.seconds);
    // The piece must be in place before publish, which reads source.pieces(). runNext comes last,
    // so this stretch is out before the next begins.
    source.setPieces (withPiece (source.pieces(), CorvaneAudioSource::Piece{ result.folder.getFullPathName(), opened, offset, stretch.getStart(), stretch.getEnd() }));
    source.countStretchDone();
    publish (source);
    runNext (&source);
}

// Publishes the pieces combined with the original audio. Without pieces, or if combining fails,
// the original alone is used, and if that does not open either, the published result is null.
void CorvaneDocumentController::publish (CorvaneAudioSource& source)
{
    const double rate = source.getSampleRate() > 0.0 ? source.getSampleRate() : assumedRate;
    const auto original = source.sourceWav();
    std::vector<StemSource::Piece> combined;
    std::vector<juce::Range<double>> ranges;
    for (const auto& piece : source.pieces())
    {
        combined.push_back ({ piece.result, piece.offset, piece.start, piece.end });
        ranges.emplace_back (static_cast<double> (piece.start) / rate, static_cast<double> (piece.end) / rate);
    }
    std::shared_ptr<const StemSource> result;
    Failure combineError;
    if (!combined.empty())
    {
        auto made = StemSource::combine (original.existsAsFile() ? original : juce::File(), std::move (combined));
        if (made)
            result = made.value();
        else
            combineError = made.failure();
    }
    if (result == nullptr && original.existsAsFile())
        if (auto opened = StemSource::openOriginal (original))
            result = opened.value();
    // The mask holds the processed ranges in seconds. It goes out before the result, so whoever
    // takes up the new result finds its mask already there.
    auto mask = std::make_shared<ScopeMask>();
    mask->normalise (std::move (ranges));
    source.publishMask (std::move (mask));
    source.publishResult (result);

    LogFields fields (source.serial(), static_cast<int> (source.pieces().size()));
    // A length of -1 marks a missing result, which 0 could not tell apart from empty audio.
    fields.addFloat (result != nullptr ? static_cast<double> (result->lengthInSamples()) / std::max (1.0, result->sampleRate()) : -1.0);
    fields.addFloat (result != nullptr ? result->sampleRate() : 0.0);
    fields.add (result != nullptr && result->isProcessed() ? 1 : 0).add (result != nullptr ? 1 : 0);
    logEvent (LogCode::sourcePublished, fields);
    if (result == nullptr && !source.pieces().empty() && !combineError.isEmpty())
        logEvent (LogCode::araJobFailed, LogFields (source.serial(), 4, combineError.codeNumber()));
    for (const auto& piece : source.pieces())
    {
        LogFields pieceFields (source.serial());
        pieceFields.addFloat (static_cast<double> (piece.start) / rate).addFloat (static_cast<double> (piece.end) / rate).addFloat (static_cast<double> (piece.offset) / rate);
        logEvent (LogCode::sourcePiece, pieceFields);
    }
}
} // namespace rev
