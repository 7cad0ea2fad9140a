// The ARA model's audio side: the state of the shown sources, their processing and options, and
// the mapping between host time and the time of the shown audio.

#include "ui/shell/ara/AraModel.h"

#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneModel.h"
#include "jobs/AnalysisJob.h"

#include <algorithm>
#include <map>

namespace rev::ui
{
namespace
{
// hostPosition() takes the processor's position only while its stamp is less than this old; at
// exactly 500 ms it already asks the controller.
constexpr std::uint32_t freshProcessorPositionMs = 500;
constexpr std::uint32_t emptyTrackNoticeMs = 2000;

using SourceStateKind = CorvaneAudioSource::State;
using Range = Model::Range;

/** How far the source's reading and processing has come, 0..1. */
float sourceFraction (CorvaneAudioSource& source)
{
    // Reading fills the first 5 percent and processing the other 95, so the value does not jump
    // back between the two. Empty and failed sources fall out of the switch and count as 0.
    switch (source.state())
    {
        case SourceStateKind::reading:
            return source.readProgress() * 0.05f;
        case SourceStateKind::ready:
            return 1.0f;
        case SourceStateKind::processing:
        {
            auto* job = source.job();
            const auto done = static_cast<float> (source.queuedDone()) + (job != nullptr ? job->displayProgress() : 0.0f);
            // With one of two queued stretches done and the running job at 0.5, done is 1.5 and
            // the result 1.5 * 0.95 / 2 + 0.05 = 0.7625. The max keeps a total of 0 from dividing
            // by zero.
            return done * 0.95f / static_cast<float> (std::max (source.queuedTotal(), 1)) + 0.05f;
        }
        case SourceStateKind::empty:
        case SourceStateKind::failed:
            break;
    }
    return 0.0f;
}

bool isEmptyOrReading (const CorvaneAudioSource& source)
{
    const auto state = source.state();
    return state == SourceStateKind::empty || state == SourceStateKind::reading;
}

/** Stretches are queued while its audio is not yet read. */
bool waits (const CorvaneAudioSource& source)
{
    return !source.queuedStretches().empty() && isEmptyOrReading (source);
}

// A region without a sequence and a sequence without a name both give an empty text, which callers
// replace or leave out.
juce::String sequenceName (const ara::PlaybackRegion& clip)
{
    if (const auto* sequence = clip.getRegionSequence())
        return sequence->getName().value_or (juce::String());
    return {};
}

std::vector<Range> scopeRanges (const CorvaneAudioSource& source)
{
    if (const auto mask = source.mask())
        return mask->ranges();
    return {};
}

/** The sources ordered by their identity, so that work is queued in the same order each time. */
std::vector<CorvaneAudioSource*> byIdentity (std::vector<CorvaneAudioSource*> sources)
{
    std::sort (sources.begin(), sources.end(), [] (const CorvaneAudioSource* a, const CorvaneAudioSource* b)
               { return a->serial() < b->serial(); });
    return sources;
}

// Only a ready source needs the result. The unprocessed original is a result too, so having one is
// not enough and isProcessed() decides; a ready source without a result counts as unprocessed.
SourceState::State shownState (const CorvaneAudioSource& source, const StemSource* result)
{
    switch (source.state())
    {
        case SourceStateKind::empty:
            return SourceState::State::empty;
        case SourceStateKind::reading:
            return SourceState::State::reading;
        case SourceStateKind::ready:
            return result != nullptr && result->isProcessed() ? SourceState::State::processed : SourceState::State::unprocessed;
        case SourceStateKind::processing:
            return SourceState::State::processing;
        case SourceStateKind::failed:
            return SourceState::State::failed;
    }
    return SourceState::State::empty;
}
} // namespace

//==================================================================================================
// The state of the shown audio

SourceState AraModel::sourceState()
{
    JUCE_ASSERT_MESSAGE_THREAD
    updateClips();
    return isTrackMode() ? trackSourceState() : clipSourceState();
}

SourceState AraModel::clipSourceState()
{
    SourceState shown;
    auto* source = selectedSource();
    if (source == nullptr)
    {
        shown.status = "Select a clip in your DAW";
        return shown;
    }
    // The result is fetched once, so that the state below is judged from the very object the
    // caller receives.
    shown.result = source->result();
    shown.state = shownState (*source, shown.result.get());
    shown.name = source->getName().value_or (juce::String());
    if (shown.name.isEmpty())
        shown.name = "Clip";
    shown.setFailure (source->lastFailure());

    auto* job = source->job();
    const auto state = source->state();
    // An empty source with access only has to be read, so it gets the same text as one being read;
    // without access the user has to act first.
    if (state == SourceStateKind::empty)
        shown.status = source->isSampleAccessEnabled() ? "Reading the clip's audio" : "Press play once so your DAW shares this clip's audio";
    else if (state == SourceStateKind::reading)
        shown.status = "Reading the clip's audio";
    else if (job != nullptr)
        shown.status = stageText (job->stage());

    // A single clip shows its read on a full 0..1 scale: half read is 0.5 here, where
    // sourceFraction() would give 0.025 because it leaves room for the processing.
    shown.progress = state == SourceStateKind::reading ? source->readProgress() : sourceFraction (*source);
    if (job != nullptr)
    {
        shown.elapsedSeconds = job->elapsedSeconds();
        shown.expectedSeconds = job->expectedSeconds();
        if (state == SourceStateKind::processing)
            shown.remainingSeconds = job->remainingSeconds();
    }
    return shown;
}

// Sums up the track's distinct sources in one state. The order of the returns is the rank: an
// empty track, then work in hand, then a failure, then what the preview holds. A track with one
// failed and one processing source therefore shows processing, with the failure set beside it.
SourceState AraModel::trackSourceState()
{
    SourceState shown;
    shown.result = trackSource;
    shown.name = clips.empty() ? juce::String() : sequenceName (*clips.front().region);
    if (shown.name.isEmpty())
        shown.name = "This track";
    if (clips.empty())
    {
        // emptySinceMs uses 0 for not noted yet, so a counter that reads 0 is raised to 1. If the
        // track is first seen empty at 5000, the notice shows from 7001 on.
        const auto now = std::max (juce::Time::getMillisecondCounter(), static_cast<std::uint32_t> (1));
        if (emptySinceMs == 0)
            emptySinceMs = now;
        if (now - emptySinceMs > emptyTrackNoticeMs)
            shown.status = "Add a clip to this track";
        return shown;
    }

    CorvaneAudioSource* active = nullptr;
    CorvaneAudioSource* failed = nullptr;
    bool anyWaits = false;
    float fractions = 0.0f;
    int working = 0;
    for (auto* source : distinctSources())
    {
        const bool sourceWaits = waits (*source);
        const bool processing = source->state() == SourceStateKind::processing;
        anyWaits = anyWaits || sourceWaits;
        if (active == nullptr && (processing || sourceWaits))
            active = source;
        if (failed == nullptr && source->state() == SourceStateKind::failed)
            failed = source;
        if (processing || sourceWaits)
        {
            fractions += sourceFraction (*source);
            ++working;
        }
    }
    if (failed != nullptr)
        shown.setFailure (failed->lastFailure());
    // Sources with nothing to do are left out of the mean: one at 0.5 and one waiting at 0 give
    // 0.25, however many others the track has. With none working it is 0.
    shown.progress = fractions / static_cast<float> (std::max (working, 1));

    if (active != nullptr)
    {
        shown.state = SourceState::State::processing;
        if (auto* job = active->job())
        {
            shown.status = stageText (job->stage());
            shown.elapsedSeconds = job->elapsedSeconds();
            shown.expectedSeconds = job->expectedSeconds();
            shown.remainingSeconds = job->remainingSeconds();
        }
        else if (anyWaits)
        {
            shown.status = trackReadStatus();
            if (shown.status.isEmpty())
                shown.status = "Reading the track's audio";
        }
        return shown;
    }
    if (failed != nullptr && failed->error().isNotEmpty())
        shown.state = SourceState::State::failed;
    else
        shown.state = trackSource != nullptr && trackSource->isProcessed() ? SourceState::State::processed : SourceState::State::unprocessed;
    return shown;
}

// An empty text means that no source is left to read, which also holds for a track without
// sources. A failed source counts as settled. One source that the host does not share yet outranks
// the count.
juce::String AraModel::trackReadStatus()
{
    updateClips();
    const auto sources = distinctSources();
    int settled = 0;
    for (auto* source : sources)
    {
        if (source->state() == SourceStateKind::empty && !source->isSampleAccessEnabled())
            return "Press play once so your DAW shares this track's audio";
        if (!isEmptyOrReading (*source))
            ++settled;
    }
    if (settled == static_cast<int> (sources.size()))
        return {};
    return "Reading the track's audio, " + juce::String (settled) + " of " + juce::String (static_cast<int> (sources.size())) + " clips";
}

// Joins the parts that exist, so a missing name or status takes its separator with it: "Lead Vox",
// the count and the reading status for a track, "Clip on Lead Vox" for one clip.
juce::String AraModel::title()
{
    updateClips();
    if (isTrackMode())
    {
        if (clips.empty())
            return {};
        const auto separator = juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
        const auto count = static_cast<int> (clips.size());
        auto text = juce::String (count) + (count == 1 ? " clip" : " clips");
        if (const auto status = trackReadStatus(); status.isNotEmpty())
            text << separator << status;
        if (const auto name = sequenceName (*clips.front().region); name.isNotEmpty())
            text = name + separator + text;
        return text;
    }
    if (region == nullptr)
        return {};
    auto text = region->getProperties().name.value_or (juce::String());
    if (text.isEmpty())
        text = "Clip";
    if (const auto name = sequenceName (*region); name.isNotEmpty())
        text << " on " << name;
    return text;
}

//==================================================================================================
// Options and processing

AnalysisOptions AraModel::analysisOptions()
{
    // Starts from the controller's defaults and replaces them by the options of the first source
    // in clip order that has pieces. setOptions() uses the same test when it writes, so a value
    // set there is read back here.
    updateClips();
    auto options = controller != nullptr ? controller->defaultOptions() : AnalysisOptions{};
    if (isTrackMode())
    {
        for (const auto& clip : clips)
            if (!clip.source->pieces().empty())
            {
                options = clip.source->options();
                break;
            }
    }
    else if (auto* source = selectedSource(); source != nullptr && !source->pieces().empty())
    {
        options = source->options();
    }
    options.single = true;
    return options;
}

AnalysisOptions AraModel::trackOptions()
{
    auto options = mode() != 0 ? analysisOptions() : side.processorModel().analysisOptions();
    options.single = true;
    options.stems = 63;
    return options;
}

int AraModel::strength()
{
    return mode() != 0 ? analysisOptions().strength : side.processorModel().strength();
}

// The value is limited before the branch, so both paths get 0..3; 7 becomes 3. Outside mode 0 the
// current options are copied and one field is changed, so the chosen part stays as it was.
void AraModel::setStrength (int value)
{
    value = juce::jlimit (0, 3, value);
    if (mode() == 0)
    {
        side.processorModel().setStrength (value);
        return;
    }
    auto options = trackOptions();
    options.strength = value;
    setOptions (options);
}

int AraModel::partKind()
{
    return mode() != 0 ? analysisOptions().stem : side.processorModel().partKind();
}

void AraModel::setPartKind (int part)
{
    part = juce::jlimit (0, 5, part);
    if (mode() == 0)
    {
        side.processorModel().setPartKind (part);
        return;
    }
    auto options = trackOptions();
    options.stem = part;
    setOptions (options);
}

// Options go to the targets that have pieces already; the defaults change only if none of them has
// any. With one processed and one unprocessed source on the track, just the processed one is given
// the options.
void AraModel::setOptions (const AnalysisOptions& options)
{
    if (controller == nullptr)
        return;
    updateClips();
    std::vector<CorvaneAudioSource*> targets;
    if (isTrackMode())
        targets = distinctSources();
    else if (auto* source = selectedSource())
        targets.push_back (source);

    bool given = false;
    for (auto* source : targets)
        if (!source->pieces().empty())
        {
            controller->setSourceOptions (source, options);
            given = true;
        }
    if (!given)
        controller->setDefaultOptions (options);
}

void AraModel::startProcessing (const AnalysisOptions& options)
{
    if (controller == nullptr)
        return;
    updateClips();
    if (isTrackMode())
        processTrack (options);
    else
        controller->processRange (selectedSource(), options, {});
}

// Returns the reason why nothing started, or an empty text, which also comes back without a
// controller. On a track an empty or reversed range stands for the whole track; for a single clip
// the range goes on to the controller as it is.
juce::String AraModel::processRange (const Range& seconds)
{
    if (controller == nullptr)
        return {};
    updateClips();
    if (!isTrackMode())
        return controller->processRange (selectedSource(), trackOptions(), seconds);
    if (seconds.getEnd() <= seconds.getStart())
        return processTrack (trackOptions());
    return processTrackRange (seconds, trackOptions());
}

// Asks for the parts of a source that the clips use and not for all of it: a clip with offset 3
// and duration 1 adds the span 3..4 in source time.
juce::String AraModel::processTrack (const AnalysisOptions& options)
{
    if (clips.empty())
        return "Add a clip to this track to process it.";
    bool started = false;
    for (auto* source : byIdentity (distinctSources()))
    {
        std::vector<Range> spans;
        for (const auto& clip : clips)
            if (clip.source == source)
                spans.emplace_back (clip.offset, clip.offset + clip.duration);
        // The call stands left of the || so that it runs for every source; the other way round,
        // the first start would keep the rest from being asked.
        started = controller->processSelection (source, options, spans, false).isEmpty() || started;
    }
    return started ? juce::String() : juce::String ("Everything on this track is processed already. Select part of the waveform to process it again.");
}

// Maps the selection from track time to the time of each source under it. With trackStart 4, a
// clip at 7 with offset 10 and duration 1 lies at 3..4 on the track, so a selection of 3.5..6 asks
// for 10.5..11 of its source.
juce::String AraModel::processTrackRange (const Range& seconds, const AnalysisOptions& options)
{
    std::map<CorvaneAudioSource*, std::vector<Range>> wanted;
    for (const auto& clip : clips)
    {
        const auto onTrack = clip.start - trackStart;
        const auto from = std::max (onTrack, seconds.getStart());
        const auto to = std::min (onTrack + clip.duration, seconds.getEnd());
        if (to > from)
            wanted[clip.source].emplace_back (from - onTrack + clip.offset, to - onTrack + clip.offset);
    }
    if (wanted.empty())
        return "Select part of a clip on this track to process it.";

    bool started = false;
    juce::String message;
    // The map is ordered by address, so the loop goes over byIdentity() and looks each source up,
    // which queues the work in a stable order.
    for (auto* source : byIdentity (distinctSources()))
    {
        const auto found = wanted.find (source);
        if (found == wanted.end())
            continue;
        const auto said = controller->processSelection (source, options, found->second, true);
        if (said.isEmpty())
            started = true;
        else
            message = said;
    }
    return started ? juce::String() : message;
}

std::vector<Range> AraModel::processedRanges()
{
    updateClips();
    if (!isTrackMode())
    {
        auto* source = selectedSource();
        return source != nullptr ? scopeRanges (*source) : std::vector<Range>();
    }
    std::vector<Range> ranges;
    for (const auto& clip : clips)
    {
        const Range span (clip.offset, clip.offset + clip.duration);
        // Moves source time to track time: start 7, trackStart 4 and offset 10 give -7, so
        // 10.2..10.6 in the source shows at 3.2..3.6. The cut to the span is needed because a
        // source may be processed beyond what the clip plays.
        const auto shift = clip.start - trackStart - clip.offset;
        for (const auto& processed : scopeRanges (*clip.source))
        {
            const auto cut = processed.getIntersectionWith (span);
            if (!cut.isEmpty())
                ranges.push_back (cut + shift);
        }
    }
    return ranges;
}

void AraModel::cancelProcessing()
{
    if (controller == nullptr)
        return;
    updateClips();
    if (isTrackMode())
        for (auto* source : distinctSources())
            controller->cancelSource (source);
    else
        controller->cancelSource (selectedSource());
}

void AraModel::clearFailure()
{
    if (controller == nullptr)
        return;
    updateClips();
    if (isTrackMode())
        for (auto* source : distinctSources())
            controller->clearFailure (source);
    else
        controller->clearFailure (selectedSource());
}

std::vector<juce::File> AraModel::trackCacheFolders()
{
    updateClips();
    std::vector<juce::File> folders;
    for (auto* source : distinctSources())
    {
        for (const auto& piece : source->pieces())
            folders.emplace_back (piece.folder);
        if (const auto running = source->jobFolder(); source->state() == SourceStateKind::processing && running.isNotEmpty())
            folders.emplace_back (running);
    }
    return folders;
}

// The folders are listed before the sources are reset, because the list is built from their pieces
// and running jobs. Nothing is deleted here; the caller gets the folders.
std::vector<juce::File> AraModel::releaseTrackCache()
{
    auto folders = trackCacheFolders();
    if (controller != nullptr)
        for (auto* source : distinctSources())
            controller->resetSource (source);
    return folders;
}

//==================================================================================================
// Time

AraModel::HostTime AraModel::hostPosition()
{
    // Tries the processor's fresh position first, then the controller's. The position is read
    // before the clock, so that its stamp is not later than now, which would turn the unsigned
    // difference into a huge age.
    const auto own = side.hostPosition();
    const auto now = juce::Time::getMillisecondCounter();
    if (own.stampMs != 0 && now - own.stampMs < freshProcessorPositionMs)
        return { own.seconds, own.playing };
    if (controller != nullptr)
    {
        if (const auto fresh = controller->freshHostPosition())
            return { fresh->seconds, fresh->playing };
        // With whole tracks rendered and no fresh position, the last one that playheadSeconds()
        // stored is held and reported as stopped, so the playhead stays where it was.
        if (controller->rendersWholeTracks())
            return { lastHostPosition, false };
    }
    return { own.seconds, own.playing };
}

double AraModel::playheadSeconds()
{
    const auto position = hostPosition();
    lastHostPosition = position.seconds;
    updateClips();
    if (isTrackMode())
        return clips.empty() ? -1.0 : position.seconds - trackStart;
    if (region == nullptr)
        return -1.0;
    // Host time 12 with a clip at 10 that starts 3 into its source gives 12 - 10 + 3 = 5. The -1
    // above means there is nothing to place the playhead on.
    return position.seconds - region->getStartInPlaybackTime() + region->getProperties().startInModificationTime;
}

bool AraModel::isPlaying()
{
    return hostPosition().playing;
}

// seek() relies on this check: it ensures a playback controller and, outside track mode, a region,
// both of which are then used without a test.
bool AraModel::canSeek()
{
    if (controller == nullptr || controller->getHostPlaybackController() == nullptr)
        return false;
    updateClips();
    return isTrackMode() ? !clips.empty() : region != nullptr;
}

void AraModel::seek (double seconds)
{
    if (!canSeek())
        return;
    auto* transport = controller->getHostPlaybackController();
    // The reverse of playheadSeconds(): with a clip at 10 that starts 3 into its source, 5 becomes
    // 5 - 3 + 10 = 12.
    const auto target = isTrackMode() ? seconds + trackStart
                                      : seconds - region->getProperties().startInModificationTime + region->getStartInPlaybackTime();
    const auto position = std::max (target, 0.0);
    // A playing host is asked to stop, move and start in this order; a stopped one only to move,
    // so that a seek does not start it.
    if (hostPosition().playing)
    {
        transport->requestStopPlayback();
        transport->requestSetPlaybackPosition (position);
        transport->requestStartPlayback();
        return;
    }
    transport->requestSetPlaybackPosition (position);
}

double AraModel::durationSeconds()
{
    updateClips();
    if (isTrackMode())
        return trackEnd - trackStart;
    auto* source = selectedSource();
    // The negated test turns away a rate that is not a number as well as 0, which would divide
    // below.
    if (source == nullptr || !(source->getSampleRate() > 0.0))
        return 0.0;
    // This is the length of the whole source: a clip of 2 seconds from a source of 10 gives 10.
    // focusRange() gives the clip's part.
    return static_cast<double> (source->getSampleCount()) / source->getSampleRate();
}

double AraModel::sampleRate()
{
    updateClips();
    if (isTrackMode())
        return trackRate;
    auto* source = selectedSource();
    return source != nullptr ? source->getSampleRate() : 44100.0;
}

double AraModel::hostStartSeconds()
{
    updateClips();
    return isTrackMode() ? trackStart : 0.0;
}

std::vector<Range> AraModel::clipRanges()
{
    updateClips();
    std::vector<Range> ranges;
    if (isTrackMode())
        for (const auto& clip : clips)
            ranges.push_back (Range::withStartAndLength (clip.start - trackStart, std::max (clip.duration, 0.0)));
    return ranges;
}

Range AraModel::focusRange()
{
    updateClips();
    if (isTrackMode())
        return { 0.0, std::max (trackEnd - trackStart, 0.0) };
    if (region == nullptr)
        return {};
    const auto& properties = region->getProperties();
    return Range::withStartAndLength (properties.startInModificationTime, std::max (properties.durationInPlaybackTime, 0.0));
}
} // namespace rev::ui
