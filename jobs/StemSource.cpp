/*
 * Opens an analysis folder or a single WAV as one source of stereo audio, and serves block reads,
 * level envelopes, decay times and page prefetching from it. Opening loads the original first,
 * because its rate and length are the measure for the parts and the rest; the envelopes follow,
 * and only then is the source registered with the background services. Reads go to a track, to the
 * source's own mapped readers or to its pieces, depending on what the contents hold. Decay tracks
 * can be replaced while others read them, so they sit apart from the contents under decayLock.
 */
#include "jobs/StemSource.h"

#include "core/ErrorCode.h"
#include "core/settings/OutsideFiles.h"
#include "core/words/PartTable.h"
#include "jobs/DecayTracker.h"
#include "jobs/StemPrefetcher.h"
#include "jobs/detail/JsonFields.h"
#include "jobs/detail/MappedWavReader.h"

#include <algorithm>
#include <cmath>

namespace rev
{
namespace
{
// Frames between two touches. One touch per memory page is enough to load it: with 4096-byte
// pages, 256 frames reach every page as long as a frame takes no more than 16 bytes.
constexpr int prefetchStride = 256;

Failure openFailure()
{
    return { ErrorCode::processedAudioUnreadable, "Corvane couldn't open the processed audio." };
}

/** RMS levels of 512-sample blocks of a signal given by a block reader. */
template <typename BlockReader>
std::vector<float> levels (std::int64_t length, const std::atomic<bool>* cancel, BlockReader&& read)
{
    constexpr int block = StemSource::envelopeBlock;
    // Rounds up, so a partial last block gets a level too: 1000 samples give 2 blocks. That block
    // is still read and divided as a full one, so the silence past the end lowers its level.
    const auto count = length > 0 ? static_cast<size_t> ((length + block - 1) / block) : 0;
    std::vector<float> values (count, 0.0f);
    float left[block], right[block];

    for (size_t i = 0; i < count; ++i)
    {
        // Cancelling is looked at every 64 blocks. The vector keeps its full size and the blocks
        // not reached stay at 0.
        if (cancel != nullptr && i % 64 == 0 && cancel->load())
            break;
        read (static_cast<std::int64_t> (i) * block, block, left, right);
        double sum = 0.0;
        // Averages the power of the two channels, not their samples, so opposite phases don't
        // cancel. A constant 0.5 on the left with a silent right gives the root of 0.125, about
        // 0.354.
        for (int k = 0; k < block; ++k)
            sum += 0.5 * (static_cast<double> (left[k]) * left[k] + static_cast<double> (right[k]) * right[k]);
        values[i] = static_cast<float> (std::sqrt (sum / block));
    }
    return values;
}

/** A part's entry under "stems" in meta.json; an entry that is no object leaves the defaults. */
void readMeasuredRoom (const JsonValue& entry, MeasuredRoomLevels& measured)
{
    if (!detail::isJsonObject (entry))
        return;
    measured.t60Seconds = detail::jsonFloat (entry, "t60", 0.0f);
    // The presence of roomDb decides whether the room counts as measured. An entry with only t60
    // still supplies that time, which plainDecayAt uses when there is no usable decay track.
    if (!detail::hasJsonMember (entry, "roomDb"))
        return;
    measured.isMeasured = true;
    measured.roomDb = detail::jsonFloat (entry, "roomDb", -120.0f);
    const auto& values = detail::jsonMember (entry, "spectrum").items();
    // Bounded by both sizes: surplus values are ignored, and bands without a value keep what they
    // had.
    for (size_t j = 0; j < measured.bandDb.size() && j < values.size(); ++j)
        measured.bandDb[j] = detail::jsonFloatValue (values[j], 0.0f);
}

void touchReader (const ProcessedReader& reader, std::int64_t start, std::int64_t count)
{
    if (reader == nullptr)
        return;
    // The window may reach past both ends of the file. At 44100 Hz and play position 0 it starts
    // at -22050 with 198450 frames, so frames 0 up to 176400 are touched.
    const auto from = std::max<std::int64_t> (start, 0);
    const auto to = std::min<std::int64_t> (start + count, reader->lengthInSamples);
    const auto mapped = reader->getMappedSection();
    for (auto frame = from; frame < to; frame += prefetchStride)
        if (mapped.contains (frame))
            reader->touchSample (frame);
}
} // namespace

Expected<ProcessedReader> openProcessedWav (const juce::File& file)
{
    // These files can come from host projects and archives: the RIFF chunks are checked here, and
    // JUCE's WAV parser, which crafted sizes and repeated format chunks break, never reads them.
    RegularFileInputStream stream (file, platform::anyFileSize);
    // A file that can't be opened and one whose layout is refused end in the same failure; the
    // reader below is built only from a layout that was accepted.
    const auto layout = stream.openedOk() ? detail::readWavLayout (stream) : std::nullopt;
    if (!layout)
        return Expected<ProcessedReader>::failure (openFailure());

    auto reader = std::make_shared<detail::MappedWavReader> (stream.regularFile(), *layout);
    if (!reader->isMapped())
        return Expected<ProcessedReader>::failure (openFailure());
    return ProcessedReader (std::move (reader));
}

void readStereoBlock (juce::AudioFormatReader* reader, std::int64_t start, int count, float* left, float* right)
{
    if (count <= 0)
        return;
    // Both outputs are cleared first, so whatever lies outside the file, or the whole block when
    // there is no reader, comes out as silence. Callers can therefore ask for ranges before 0 or
    // past the end.
    std::fill (left, left + count, 0.0f);
    std::fill (right, right + count, 0.0f);
    if (reader == nullptr)
        return;

    const auto from = std::max<std::int64_t> (start, 0);
    const auto to = std::min<std::int64_t> (start + count, reader->lengthInSamples);
    if (from >= to)
        return;

    // For start -100 and count 512 in a file of 1000 samples, from is 0 and to is 412: the first
    // 100 outputs stay silent and 412 samples land from index 100 on.
    const auto offset = static_cast<int> (from - start);
    const auto n = static_cast<int> (to - from);
    float* channels[2] = { left + offset, right + offset };
    const bool stereo = reader->numChannels >= 2;
    reader->read (channels, stereo ? 2 : 1, from, n);
    // A mono file fills only the left output, so it is copied across to give both channels the
    // same signal.
    if (!stereo)
        std::copy (left + offset, left + offset + n, right + offset);
}

// The source must already have its rate, so callers set that from the original first. Half a hertz
// of tolerance lets 44100.4 pass against 44100, while 48000 fails; a null reader fails as well.
Outcome checkSampleRate (const ProcessedReader& reader, const StemSource& source)
{
    if (reader != nullptr && std::abs (reader->sampleRate - source.sampleRate()) <= 0.5)
        return Outcome::ok();
    return Outcome::fail ({ ErrorCode::processedRateMismatch, "The processed parts don't match the audio's sample rate." });
}

Expected<std::shared_ptr<const StemSource>> StemSource::open (const juce::File& folder)
{
    using Opened = Expected<std::shared_ptr<const StemSource>>;
    auto source = std::make_shared<StemSource>();
    auto& built = source->contents;
    built.folder = folder;

    auto original = openProcessedWav (folder.getChildFile ("source.wav"));
    if (!original)
        return Opened::failure (original.failure());
    built.original = std::move (original).value();
    built.hold = std::make_shared<AnalysisFolderHold> (folder);
    // Set before the parts are opened, since checkSampleRate compares them with this rate. The
    // length of a part isn't compared: a shorter one simply reads as silence past its end.
    built.sampleRate = built.original->sampleRate;
    built.length = built.original->lengthInSamples;

    const auto metaFile = folder.getChildFile ("meta.json");
    const auto meta = detail::readJsonObjectFile (metaFile);

    built.single = detail::jsonText (meta, "mode") == "single";
    const auto& strengthValue = detail::jsonMember (meta, "strength");
    // A strength that is missing or isn't a string is treated as "high", and a name that yields a
    // negative index falls back to 2.
    const auto strengthName = strengthValue.kind() == JsonKind::string ? detail::jsonText (meta, "strength") : juce::String ("high");
    const auto strengthIndex = qualityFromName (strengthName);
    built.strength = strengthIndex >= 0 ? strengthIndex : 2;

    const auto& stems = detail::jsonMember (meta, "stems");
    for (int p = 0; p < kPartCount; ++p)
    {
        const juce::String name (partWord (p));
        const auto dryFile = folder.getChildFile ("dry_" + name + ".wav");
        const auto roomFile = folder.getChildFile ("room_" + name + ".wav");
        // A part needs both its files. If either is missing the part is left out and the opening
        // goes on, whereas a file that exists but can't be read, or has another rate, fails the
        // whole opening.
        if (!dryFile.existsAsFile() || !roomFile.existsAsFile())
            continue;

        auto dry = openProcessedWav (dryFile);
        if (!dry)
            return Opened::failure (dry.failure());
        auto room = openProcessedWav (roomFile);
        if (!room)
            return Opened::failure (room.failure());
        for (const auto* reader : { &dry.value(), &room.value() })
            if (const auto rate = checkSampleRate (*reader, *source); rate.failed())
                return Opened::failure (rate.failure());

        built.parts[static_cast<size_t> (p)] = { std::move (dry).value(), std::move (room).value() };
        built.present[static_cast<size_t> (p)] = true;
        readMeasuredRoom (detail::jsonMember (stems, name.toStdString()), built.rooms[static_cast<size_t> (p)]);
    }

    // Counts the flags set by the loop above, so it has to come after it. A folder with nothing
    // but the original is refused here; openOriginal is the way to open a lone file.
    built.processed = source->partCount() > 0;
    if (!built.processed)
        return Opened::failure (ErrorCode::noProcessedParts, "This analysis has no processed parts.");

    const auto restFile = folder.getChildFile ("rest.wav");
    if (restFile.existsAsFile())
    {
        auto rest = openProcessedWav (restFile);
        if (!rest)
            return Opened::failure (rest.failure());
        if (const auto rate = checkSampleRate (rest.value(), *source); rate.failed())
            return Opened::failure (rate.failure());
        built.rest = std::move (rest).value();
    }

    // The envelopes are complete before the source is registered, because from then on background
    // threads can reach it. The prefetcher keeps only a weak reference, so the caller's pointer
    // decides how long the source lives.
    source->computeEnvelopes (nullptr);
    StemPrefetcher::addToInstance (source);
    DecayTracker::addToInstance (source);
    return Opened (std::move (source));
}

// Fills in the original alone: meta.json isn't read, no parts are loaded, and the source joins the
// prefetcher but not the decay tracker.
Expected<std::shared_ptr<const StemSource>> StemSource::openOriginal (const juce::File& audioFile)
{
    auto original = openProcessedWav (audioFile);
    if (!original)
        return Expected<std::shared_ptr<const StemSource>>::failure (original.failure());
    auto source = std::make_shared<StemSource>();
    auto& built = source->contents;
    built.folder = audioFile.getParentDirectory();
    built.original = std::move (original).value();
    // Only an analysis folder or take is marked open, never the folder of a user's own file.
    if (audioFile.getFileName() == "source.wav")
        built.hold = std::make_shared<AnalysisFolderHold> (built.folder);
    built.sampleRate = built.original->sampleRate;
    built.length = built.original->lengthInSamples;
    source->computeEnvelopes (nullptr);
    StemPrefetcher::addToInstance (source);
    return std::shared_ptr<const StemSource> (std::move (source));
}

void StemSource::computeEnvelopes (const std::atomic<bool>* cancel)
{
    auto& envelopes = contents.envelopes;
    const auto length = contents.length;
    envelopes = {};
    envelopes.original = levels (length, cancel, [this] (std::int64_t s, int n, float* l, float* r)
                                 { readOriginal (s, n, l, r); });

    if (!contents.pieces.empty())
    {
        // With pieces, the rest is the original wherever no piece lies, so its levels are copied
        // and the covered blocks silenced instead of reading the audio again.
        envelopes.rest = envelopes.original;
        for (size_t i = 0; i < envelopes.rest.size(); ++i)
        {
            // The block's centre decides. Block 3 starts at 1536 and has its centre at 1792, so a
            // piece from 1700 to 3000 silences it although the block begins earlier. A piece's end
            // is exclusive.
            const auto centre = static_cast<std::int64_t> (envelopeBlock / 2 + envelopeBlock * i);
            for (const auto& piece : contents.pieces)
            {
                if (piece.start <= centre && centre < piece.end)
                {
                    envelopes.rest[i] = 0.0f;
                    break;
                }
            }
        }
    }
    else if (contents.rest != nullptr)
    {
        envelopes.rest = levels (length, cancel, [this] (std::int64_t s, int n, float* l, float* r)
                                 { readStereoBlock (contents.rest.get(), s, n, l, r); });
    }

    for (int p = 0; p < kPartCount; ++p)
    {
        // Parts that aren't present are skipped, and their envelopes stay empty after the reset
        // above.
        if (!contents.present[static_cast<size_t> (p)])
            continue;
        envelopes.dry[static_cast<size_t> (p)] = levels (length, cancel, [this, p] (std::int64_t s, int n, float* l, float* r)
                                                         { readPart (p, PartSignal::dry, s, n, l, r); });
        envelopes.room[static_cast<size_t> (p)] = levels (length, cancel, [this, p] (std::int64_t s, int n, float* l, float* r)
                                                          { readPart (p, PartSignal::room, s, n, l, r); });
    }
    contents.envelopesReady = true;
}

void StemSource::readOriginal (std::int64_t start, int count, float* left, float* right) const
{
    // The order matters: a track goes first, then the source's own reader. A source with neither
    // reader nor pieces also takes the second branch, where the null reader gives silence. For
    // pieces, part -1 stands for the original.
    if (contents.isTrack)
        readTrackOriginal (start, count, left, right);
    else if (contents.original != nullptr || contents.pieces.empty())
        readStereoBlock (contents.original.get(), start, count, left, right);
    else
        readPiecesBlock (*this, -1, PartSignal::dry, start, count, left, right);
}

void StemSource::readPart (int part, PartSignal signal, std::int64_t start, int count, float* left, float* right) const
{
    jassert (part >= 0 && part < kPartCount);
    // Pieces take precedence over the source's own part readers. A part without a reader gives
    // silence through readStereoBlock; the index itself must be in range, as it goes straight into
    // the array.
    if (!contents.pieces.empty())
    {
        readPiecesBlock (*this, part, signal, start, count, left, right);
        return;
    }
    const auto& readers = contents.parts[static_cast<size_t> (part)];
    readStereoBlock ((signal == PartSignal::dry ? readers.dry : readers.room).get(), start, count, left, right);
}

float StemSource::originalDecayAt (int part, double seconds) const
{
    return contents.pieces.empty() ? plainDecayAt (part, seconds) : piecesDecayAt (part, seconds);
}

float StemSource::plainDecayAt (int part, double seconds) const
{
    if (!isPresent (part))
        return 0.0f;

    const auto track = decayTrack (part);
    // A track without one positive value gives way to the single time from meta.json. An empty
    // track is caught here too, since none_of is true for it, so the last index below can't be
    // negative.
    if (track == nullptr || std::none_of (track->t60.begin(), track->t60.end(), [] (float v)
                                          { return v > 0.0f; }))
        return contents.rooms[static_cast<size_t> (part)].t60Seconds;
    if (track->hop <= 0.0)
        return 0.0f;

    const auto last = static_cast<double> (track->t60.size()) - 1.0;
    // Interpolates between neighbouring values. With start 1.0, hop 0.5 and four values, 2.2 s
    // gives x = 2.4, so 0.6 of value 2 plus 0.4 of value 3. Times before the first value or after
    // the last take that end value.
    const double x = juce::jlimit (0.0, last, (seconds - track->start) / track->hop);
    const auto k = static_cast<size_t> (std::floor (x));
    if (k + 1 < track->t60.size())
    {
        const double f = x - static_cast<double> (k);
        return static_cast<float> (static_cast<double> (track->t60[k]) * (1.0 - f) + static_cast<double> (track->t60[k + 1]) * f);
    }
    return track->t60[k];
}

void StemSource::setDecayTrack (int part, std::shared_ptr<const rvb::DecayTrack> track)
{
    jassert (part >= 0 && part < kPartCount);
    {
        // Only pointers are exchanged under the spin lock. Freeing a track here would keep every
        // thread that calls decayTrack spinning meanwhile.
        const SpinLock::ScopedLock hold (decayLock);
        std::swap (decay[static_cast<size_t> (part)], track);
    }
    // The old track, now in `track`, is released here, outside the lock.
}

bool StemSource::hasDecayTrack (int part) const
{
    return decayTrack (part) != nullptr;
}

std::shared_ptr<const rvb::DecayTrack> StemSource::decayTrack (int part) const
{
    if (part < 0 || part >= kPartCount)
        return {};
    // The copy made under the lock shares ownership, so plainDecayAt can finish with its track
    // even if setDecayTrack replaces it in the middle.
    const SpinLock::ScopedLock hold (decayLock);
    return decay[static_cast<size_t> (part)];
}

void StemSource::prefetchAround (std::int64_t start, std::int64_t count) const
{
    touchReader (contents.original, start, count);
    touchReader (contents.rest, start, count);
    for (const auto& readers : contents.parts)
    {
        touchReader (readers.dry, start, count);
        touchReader (readers.room, start, count);
    }
    // Only pieces that overlap the window are visited, with the window moved into the piece's own
    // time: for a piece at offset 10000, a start of 12000 becomes 2000. The count isn't trimmed,
    // as touchReader limits it to each file.
    for (const auto& piece : contents.pieces)
        if (piece.source != nullptr && piece.offset < start + count && start < piece.offset + piece.source->lengthInSamples())
            piece.source->prefetchAround (start - piece.offset, count);
}

bool StemSource::isPresent (int part) const noexcept
{
    // The range is tested before the array is indexed, so an index such as -1 gives false.
    return part >= 0 && part < kPartCount && contents.present[static_cast<size_t> (part)];
}

int StemSource::partCount() const
{
    return static_cast<int> (std::count (contents.present.begin(), contents.present.end(), true));
}
} // namespace rev
