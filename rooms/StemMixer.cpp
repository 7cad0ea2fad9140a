/*
 * Mixes the separated parts of a source back into stereo, one sub-block at a time, and gives each
 * part a newly convolved room. A request runs from the original, through the mask and the bed, to
 * each part's dry sound, original room and new room, all in the shared work channels, and ends in
 * a crossfade with the original. Rooms come from the render thread through one atomic slot per
 * lane and go back through retire queues, so that their memory is freed elsewhere. An offline
 * mixer gathers the sends of a whole call and convolves them together at its end. prepare has to
 * come before any processing, and an offline mixer takes its rooms in waitForRooms.
 */
#include "rooms/StemMixer.h"

#include "core/scene/Scene.h"
#include "core/scene/ScopeMask.h"
#include "jobs/StemSource.h"
#include "rooms/IrRenderThread.h"
#include "rooms/ShapedIr.h"

#include <algorithm>
#include <cmath>

namespace rev
{
namespace
{
// Work channels by role.
enum Channel : int
{
    originalL = 0,
    originalR,
    dryL,
    dryR,
    roomL,
    roomR,
    // In place: the predelayed send is written here, and after the equaliser and the convolver the
    // same pair holds the room's output.
    sendL,
    sendR,
    bedL,
    bedR,
    sumL,
    sumR,
    silentL,
    silentR,
    levels, // the part's level per sample, for the new room
    channelCount = 16
};

constexpr int convolverBlock = PartitionedConvolver::blockSize;
// Given to an equaliser that is switched off, which is still run at each sub-block instead of
// being bypassed.
const EqBands flatBands{};

void retarget (juce::LinearSmoothedValue<float>& ramp, float value) noexcept
{
    // setTargetValue itself leaves a ramp alone whose target is approximately the value.
    ramp.setTargetValue (value);
}

float decibelsToGain (float db, float floorDb) noexcept
{
    // At or below the floor the gain is exactly zero, not merely small, which lets a fader's
    // lowest position be true silence. With a floor of -59.9, -60 dB gives 0 while -20 dB gives
    // 0.1.
    return db > floorDb ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

/** Copies n samples of a 2-channel view of buffer from start (channel 0 twice for a mono buffer),
    zeros where the buffer has none. */
void copyInput (const juce::AudioBuffer<float>& buffer, int start, int n, float* left, float* right) noexcept
{
    // Zeros go in first, so each early return leaves silence and a buffer that ends early is
    // padded. With 100 samples in the buffer, start 96 and n 16, 4 samples are copied and 12 stay
    // zero.
    std::fill (left, left + n, 0.0f);
    std::fill (right, right + n, 0.0f);
    const int channels = buffer.getNumChannels();
    const int available = std::min (n, buffer.getNumSamples() - start);
    if (channels == 0 || start < 0 || available <= 0)
        return;
    std::copy_n (buffer.getReadPointer (0, start), available, left);
    std::copy_n (buffer.getReadPointer (std::min (1, channels - 1), start), available, right);
}

/** The tap's two channels at the sub-block, or false when the tap is absent or too small. */
bool tapChannels (juce::AudioBuffer<float>* const* taps, int index, int start, int n, float*& left, float*& right) noexcept
{
    // A tap has to hold the whole sub-block; one that is too short is left out rather than written
    // in part. On false, left and right are not touched, so callers may use them only after a
    // true.
    auto* tap = taps != nullptr ? taps[index] : nullptr;
    if (tap == nullptr || tap->getNumChannels() < 2 || start + n > tap->getNumSamples())
        return false;
    left = tap->getWritePointer (0, start);
    right = tap->getWritePointer (1, start);
    return true;
}

/** The longest sub-block whose varispeed read fits the fetch window at this speed. */
int subBlockFor (double speed) noexcept
{
    // n output samples span (n - 1) x speed source samples, and readStem needs less than 6 more
    // for rounding and for the neighbours of its interpolation. In a window of 1030 at speed 4
    // that allows 1024 / 4 + 1 = 257 samples. The small divisor covers speed zero, and the lower
    // clamp of 1 keeps the loop in process advancing at extreme speeds.
    const double s = std::abs (speed);
    const double fits = std::floor (static_cast<double> (StemMixer::fetchSize - 6) / std::max (s, 1.0e-9)) + 1.0;
    return static_cast<int> (std::clamp (fits, 1.0, static_cast<double> (StemMixer::subBlockSize)));
}

/** Up to duck x 20 dB of attenuation, rising from none at an envelope of -50 dB to all of it at
    -20 dB: 10^(-duck (20 log10 e + 50) / 30), which is e^(-2 duck / 3) 10^(-5 duck / 3), so that
    an envelope between the two costs one power and nothing else does. */
struct DuckCurve
{
    // The three meet without a step: scale x e^exponent is 1 at -50 dB and equals full at -20 dB.
    // With duck 0.5 and an envelope of -35 dB, halfway, the exponent is -1/3 and the result
    // 10^-0.25 = 0.56, which is 5 of the 10 dB.
    float exponent, scale, full;

    explicit DuckCurve (float duck) noexcept
        : exponent (-duck * 2.0f / 3.0f)
        , scale (std::pow (10.0f, -duck * 5.0f / 3.0f))
        , full (std::pow (10.0f, -duck))
    {
    }

    float target (float envelope) const noexcept
    {
        constexpr float quietest = 0.0031622777f; // -50 dB
        constexpr float loudest = 0.1f;           // -20 dB
        // This return also keeps an envelope of zero away from the power below, whose negative
        // exponent would make it infinite.
        if (envelope <= quietest)
            return 1.0f;
        if (envelope >= loudest)
            return full;
        return scale * std::pow (envelope, exponent);
    }
};

/** A ramp's values over a sub-block: one that has arrived gives its target at every sample, which
    is what getNextValue would give, without the ramp's work. */
struct Settled
{
    float value;
    float next() const noexcept { return value; }
};

// Passed by value into the loop bodies, but the reference inside means that each copy advances the
// mixer's own ramp. A body must therefore call next() exactly once per sample on each source.
struct Stepping
{
    juce::LinearSmoothedValue<float>& ramp;
    float next() noexcept { return ramp.getNextValue(); }
};

/** Runs body with a source of each ramp's values: constants when every ramp has arrived, so that
    the settled case (the usual one) compiles to a loop of its own, else the ramps themselves. */
template <typename Body, typename... Ramps>
void withRamps (Body&& body, Ramps&... ramps) noexcept
{
    // All or nothing: while one ramp still moves, the others are stepped with it, which gives an
    // arrived ramp's target just the same. The body is compiled once for each kind of source, so
    // it has to take them as auto.
    if ((!ramps.isSmoothing() && ...))
        body (Settled{ ramps.getTargetValue() }...);
    else
        body (Stepping{ ramps }...);
}

/** A room's output at a width and gain: its mid, and its side scaled by the width. */
struct Widened
{
    float left, right;

    Widened (float l, float r, float width, float gain) noexcept
    {
        // Width 0 gives mono, 1 leaves the stereo image as it was and 2 doubles the side. For l =
        // 1, r = 0 at width 2 and gain 1, mid is 0.5 and side 1, so the result is 1.5 and -0.5.
        const float mid = (l + r) * 0.5f;
        const float side = (l - r) * 0.5f * width;
        left = (mid + side) * gain;
        right = (mid - side) * gain;
    }
};

bool isLive (const StemMixer::RenderContext& rq) noexcept
{
    // All three buffers are needed. With one missing, the request counts as a source read in every
    // step, as they all ask this same function.
    return rq.live != nullptr && rq.live->original != nullptr && rq.live->dry != nullptr && rq.live->room != nullptr;
}
} // namespace

/** One sub-block of a request: where it lies in the output and in the source. */
struct StemMixer::Block
{
    // Two origins are in use: offset indexes what is kept per call (the gathered sends and the
    // output share), while outStart indexes the caller's buffers, which are the output, the taps
    // and the live or input signals.
    int offset = 0;   // from the call's first sample
    int n = 0;        // samples
    int outStart = 0; // startSample + offset
    double position = 0.0;
    double speed = 1.0;
};

StemMixer::StemMixer (Scene& sceneToFollow, Rendering renderingMode)
    : scene (sceneToFollow)
    , rendering (renderingMode)
    , scopeRing (static_cast<size_t> (scopeSize), 0.0f)
{
    // Unity until a request says otherwise, so the first block after prepare does not fade in.
    outputGain.setCurrentAndTargetValue (1.0f);
    originalTrim.setCurrentAndTargetValue (1.0f);
    restGain.setCurrentAndTargetValue (1.0f);
    // Comes last, with the gains and the scope ring already set, as the render thread may know
    // this mixer from here on.
    renderThread->addMixer (this);
}

StemMixer::~StemMixer()
{
    // The render thread has to let go of the mixer before the slots are emptied; in the other
    // order a room delivered in between would sit in an emptied slot and leak.
    renderThread->removeMixer (this);
    for (auto& lane : lanes)
        delete lane.pendingRoom.exchange (nullptr, std::memory_order_acq_rel);
    collectRetired();
}

//==============================================================================
int StemMixer::historyBlocksFor (int part, double rate) const
{
    // The lock covers just the look at the shared pointer, which the render thread may replace. A
    // part without a room yet, or with a very short one, still gets the minimum; a room of 1.5 s
    // at 48 kHz asks for 72000 samples' worth of blocks.
    double seconds = minimumHistorySeconds;
    {
        const SpinLock::ScopedLock hold (shapedIrLock);
        if (const auto& ir = shapedIrs[static_cast<size_t> (part)])
            seconds = std::max (seconds, static_cast<double> (ir->lengthSeconds));
    }
    return historyBlocksForRoom (static_cast<int> (std::ceil (seconds * rate)));
}

void StemMixer::prepareLane (int part, double rate, int maxBlock)
{
    auto& lane = lanes[static_cast<size_t> (part)];
    // A room rendered before this prepare is never adopted into the new convolver.
    if (auto* stale = lane.pendingRoom.exchange (nullptr, std::memory_order_acq_rel))
        if (!retire (stale))
            delete stale;

    // The tail's input spectra come while the part sounds: a mixer that does not play (an idle
    // region, an offline render, which never feeds this convolver) holds none.
    lane.convolver.prepare (rate, historyBlocksFor (part, rate), PartitionedConvolver::HistorySupply::onDemand);
    lane.predelay.prepare (static_cast<int> (std::ceil (0.55 * rate)) + 4, std::max (16, static_cast<int> (0.04 * rate)));
    // reset also puts a ramp straight at its target, so a fade that was under way does not resume
    // at the new rate. The 30 ms are 1440 steps at 48 kHz.
    for (auto* ramp : { &lane.dryWeight, &lane.originalRoomWeight, &lane.wetWeight, &lane.width, &lane.duckGain })
        ramp->reset (rate, 0.03);
    lane.level.reset (rate, 0.02);
    // Unity gain belongs to the envelope of zero set below: a lane that has heard nothing is not
    // ducked.
    lane.duckGain.setCurrentAndTargetValue (1.0f);
    lane.hasRoom = false;
    lane.tailSeconds = 0.0f;
    lane.duckEnvelope = 0.0f;
    lane.adoptedRoomCounter.store (0, std::memory_order_release);
    for (auto* eq : { &lane.roomEq, &lane.partEq })
    {
        eq->setSampleRate (rate);
        eq->reset();
    }
    lane.shaper.prepare (rate, maxBlock);
    // With -1 here the next reloadEq copies the bands afresh, as the scene's count then differs
    // from the lane's.
    lane.roomEqCounter = -1;
    lane.partEqCounter = -1;
    lane.wetTapClear = false;
    // Spreads the lanes evenly over a convolver block, so that their block work does not all fall
    // on the same sample. For six parts and a block of 512 the phases are 0, 85, 170, 256, 341 and
    // 426; alignConvolver puts them into effect.
    lane.blockPhase = part * convolverBlock / partCount;
}

void StemMixer::prepare (double rate, int maxBlock)
{
    // Raised before the lanes are emptied: a room still being rendered for the earlier preparation
    // may arrive after that, and its old number is what makes adoptRoom turn it down, even at an
    // unchanged rate.
    preparation.fetch_add (1, std::memory_order_acq_rel);
    maxBlockSize = std::max (maxBlock, 1);
    for (int part = 0; part < partCount; ++part)
        prepareLane (part, rate, maxBlockSize);

    compareFade.reset (rate, 0.03);
    outputGain.reset (rate, 0.02);
    originalTrim.reset (rate, 0.03);
    restGain.reset (rate, 0.02);
    // Sized only when the size differs, so preparing again keeps the memory. The other methods
    // compare this buffer's length with subBlockSize to tell whether the mixer has been prepared.
    if (work.getNumChannels() != channelCount || work.getNumSamples() != subBlockSize)
        work.setSize (channelCount, subBlockSize);
    work.clear();
    if (fetch.getNumChannels() != 2 || fetch.getNumSamples() != fetchSize)
        fetch.setSize (2, fetchSize);
    maskGain.assign (static_cast<size_t> (subBlockSize), 0.0f);
    maskScratch.assign (static_cast<size_t> (subBlockSize), 0.0f);
    wetWidth.assign (static_cast<size_t> (subBlockSize), 0.0f);
    wetGain.assign (static_cast<size_t> (subBlockSize), 0.0f);
    if (isOffline())
    {
        // The offline arrays hold one prepared block, which is why process and renderTails cut
        // longer calls into pieces of maxBlockSize.
        outputShare.assign (static_cast<size_t> (maxBlockSize), 0.0f);
        for (auto& lane : lanes)
            lane.offline = std::make_unique<detail::OfflineRoom> (maxBlockSize);
    }
    std::fill (scopeRing.begin(), scopeRing.end(), 0.0f);
    longestTail.store (0.0, std::memory_order_relaxed);
    clock = 0;

    // Published after the lanes and buffers are ready, with release order, so a thread that reads
    // the new rate also sees them. The request for all rooms is set before the wake, or the render
    // thread could look, find nothing to do and sleep again.
    sampleRate.store (rate, std::memory_order_release);
    renderAllRequested.store (true, std::memory_order_release);
    renderThread->wake();
}

void StemMixer::reset() noexcept
{
    // Forgets the sound still under way but keeps the settings: hasRoom, the gain ramps and the
    // copied equaliser bands are left as they are, so no room has to be delivered again.
    for (int part = 0; part < partCount; ++part)
    {
        auto& lane = lanes[static_cast<size_t> (part)];
        lane.convolver.reset();
        lane.predelay.reset();
        lane.duckEnvelope = 0.0f;
        lane.roomEq.reset();
        lane.partEq.reset();
        lane.shaper.resetPresence();
        if (lane.offline != nullptr)
            lane.offline->convolver.reset();
        // A convolver that has been reset begins a block at its next sample, so each lane has to
        // be moved back to its own phase.
        alignConvolver (part);
    }
}

//==============================================================================
bool StemMixer::retire (RoomState* state) noexcept
{
    // False leaves the state with the caller. The space is tested first because a write to a full
    // fifo would give no slot, and the index taken below would then overwrite an entry still
    // waiting to be deleted.
    if (retiredFifo.getFreeSpace() < 1)
        return false;
    // The scope completes the write when it is destroyed, after the pointer has been stored, so
    // the reader cannot see the slot before it is filled. A single slot may lie in either of the
    // two regions the fifo reports.
    const auto scope = retiredFifo.write (1);
    retired[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = state;
    return true;
}

void StemMixer::collectRetired()
{
    // The retired memory is really freed here, so this must stay off the audio thread. Entries are
    // taken singly, and each slot is handed back to the writer only after its pointer has been
    // deleted.
    for (;;)
    {
        const auto scope = retiredFifo.read (1);
        if (scope.blockSize1 + scope.blockSize2 == 0)
            break;
        delete retired[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    }
    for (auto& lane : lanes)
    {
        IrPartitions* set = nullptr;
        SpectrumHistory* history = nullptr;
        while (lane.convolver.popRetired (set, history))
        {
            // The partitions go back through releaseIrPartitions, along with the convolver that
            // held them, rather than by a plain delete; the history belonged to this convolver
            // alone and is deleted outright.
            releaseIrPartitions (set, &lane.convolver);
            delete history;
        }
    }
}

void StemMixer::adoptRoom (int part) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    if (lane.pendingRoom.load (std::memory_order_acquire) == nullptr)
        return;
    // Taken only when everything it can give back fits the retired ring and the convolver's retire
    // queue; otherwise it stays pending for a later block (the render thread may replace it).
    if (retiredFifo.getFreeSpace() < 1 || !lane.convolver.canAcceptDelivery())
        return;
    // The slot can have been emptied or refilled since the load above, so the exchange decides
    // what is taken and may still give null.
    auto* state = lane.pendingRoom.exchange (nullptr, std::memory_order_acq_rel);
    if (state == nullptr)
        return;

    const double rate = sampleRate.load (std::memory_order_relaxed);
    // A rate within half a hertz counts as equal. The result of retire can be ignored here, as a
    // free slot was seen above and the reader only adds more.
    if (std::abs (state->sampleRate - rate) > 0.5 || state->preparation != preparation.load (std::memory_order_relaxed))
    {
        retire (state);
        return;
    }

    const bool wasIdle = !lane.convolver.hasIr();
    // An empty room is a delivery too: it passes null for head and tail, so that the lane gives up
    // the room it had instead of keeping it.
    const bool hasHead = !state->empty && state->head != nullptr;
    if (!lane.convolver.setIr (hasHead ? state->head.get() : nullptr, hasHead ? state->tail.get() : nullptr, state->history.get()))
    {
        // A refusal comes before anything is released, so the state is still whole and can wait
        // for a later block. It goes back only into an empty slot, so that it cannot replace a
        // newer room.
        RoomState* none = nullptr;
        if (!lane.pendingRoom.compare_exchange_strong (none, state, std::memory_order_acq_rel))
            retire (state); // a newer delivery is waiting
        return;
    }
    // The convolver now owns what it accepted, so the state has to let go or its deletion would
    // free memory in use. Without a usable head nothing but the history was handed over, and
    // whatever else the state holds is freed with it.
    if (hasHead)
    {
        (void) state->head.release();
        (void) state->tail.release();
    }
    (void) state->history.release();
    lane.hasRoom = hasHead;
    lane.tailSeconds = hasHead ? static_cast<float> (state->irLength / rate) : 0.0f;
    // Stored only after the convolver has taken the room, as waitForRooms reads this count as
    // proof of adoption.
    lane.adoptedRoomCounter.store (state->roomCounter, std::memory_order_release);
    retire (state);

    // Taken over all lanes again, since the new room may be shorter than the one that was the
    // longest until now.
    float longest = 0.0f;
    for (const auto& l : lanes)
        longest = std::max (longest, l.tailSeconds);
    longestTail.store (longest, std::memory_order_relaxed);
    // A convolver that already had a response keeps its phase; silence fed into it now would put a
    // gap into the tail it is playing.
    if (wasIdle && hasHead)
        alignConvolver (part);
}

void StemMixer::alignConvolver (int part) noexcept
{
    // An idle convolver starts its first block at the next sample it is given. Silence fed ahead
    // moves that start to the lane's own phase, so that the lanes' blocks start apart.
    if (work.getNumSamples() < subBlockSize)
        return;
    auto& lane = lanes[static_cast<size_t> (part)];
    // The added block keeps the unsigned difference from going below zero. With the clock at 1000,
    // a block of 512 and phase 85, 488 + 512 - 85 = 915 leaves 403 samples to feed. The lane's
    // block then ends 109 samples later, at clock 1109, which is 85 past a multiple of 512.
    int ahead = static_cast<int> ((clock % convolverBlock + convolverBlock - static_cast<std::uint64_t> (lane.blockPhase)) % convolverBlock);
    float* left = channel (silentL);
    float* right = channel (silentR);
    while (ahead > 0)
    {
        const int m = std::min (ahead, subBlockSize);
        // The convolver writes its output over its input, so the pair is zeroed before each round
        // and once more after the last.
        std::fill (left, left + m, 0.0f);
        std::fill (right, right + m, 0.0f);
        lane.convolver.process (left, right, m);
        ahead -= m;
    }
    std::fill (left, left + subBlockSize, 0.0f);
    std::fill (right, right + subBlockSize, 0.0f);
}

int StemMixer::lanesHoldingTailSpectra() const noexcept
{
    return static_cast<int> (std::count_if (lanes.begin(), lanes.end(), [] (const detail::StemLane& lane)
                                            { return lane.convolver.historyCapacity() > 0; }));
}

std::int32_t StemMixer::adoptedRoomCounter (int part) const noexcept
{
    return lanes[static_cast<size_t> (part)].adoptedRoomCounter.load (std::memory_order_acquire);
}

bool StemMixer::waitForRooms (int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    renderThread->wake();
    for (;;)
    {
        // Tested before the rooms are looked at, so a timeout of zero gives false even if all are
        // ready. The unsigned difference stays right when the millisecond counter wraps.
        if (static_cast<int> (juce::Time::getMillisecondCounter() - start) >= timeoutMs)
            return false;
        bool ready = true;
        for (int part = 0; part < partCount; ++part)
        {
            // Adoption happens on the calling thread here, in place of process, so the two must
            // not run at the same time. adoptRoom is called for each part even after one was found
            // not ready, so that one late room does not hold up the others.
            adoptRoom (part);
            ready = ready && adoptedRoomCounter (part) == scene.roomCounter (part);
        }
        if (ready)
        {
            // The offline convolvers get their rooms first, so that the reset covers them too; the
            // spectra are offered last, to lanes that are already clean and aligned.
            adoptOfflineRooms();
            reset();
            offerTailSpectra();
            return true;
        }
        juce::Thread::sleep (5);
    }
}

void StemMixer::offerTailSpectra()
{
    // An owner that waited for the rooms is about to play: each lane with a room finds its
    // spectra waiting when its input sounds, however fast the calls come. The render thread takes
    // back those not taken within IrRenderThread::offerKeepMs.
    const double rate = sampleRate.load (std::memory_order_acquire);
    if (isOffline() || rate <= 0.0)
        return;
    for (auto& lane : lanes)
    {
        auto& convolver = lane.convolver;
        if (lane.hasRoom && convolver.historyCapacity() == 0)
            convolver.offerWantedHistory (rate);
    }
}

void StemMixer::waitForTailSpectra() noexcept
{
    // Played faster than real time, a lane that sounds would reach its tail's first span before
    // the render thread answers; such a render may wait, as its reads do.
    const auto started = juce::Time::getMillisecondCounter();
    for (auto& lane : lanes)
        while (lane.convolver.historyRequested() && !lane.convolver.hasOffer())
        {
            // One deadline, started before the first lane, bounds the wait for all of them
            // together; once it has passed, rendering goes on without the missing spectra.
            if (juce::Time::getMillisecondCounter() - started > tailSpectraWaitMs)
                return;
            renderThread->wake();
            juce::Thread::sleep (1);
        }
}

int StemMixer::lanesWithTailSpectraOffered() const noexcept
{
    return static_cast<int> (std::count_if (lanes.begin(), lanes.end(), [] (const detail::StemLane& lane)
                                            { return lane.convolver.hasOffer(); }));
}

void StemMixer::adoptOfflineRooms()
{
    for (int part = 0; part < partCount; ++part)
    {
        auto& lane = lanes[static_cast<size_t> (part)];
        if (lane.offline == nullptr)
            continue;
        // The render thread publishes a part's shaped room before its delivery, so this is the
        // room the lane adopted.
        const auto ir = shapedIr (part);
        auto& convolver = lane.offline->convolver;
        if (!lane.hasRoom || ir == nullptr)
        {
            // Without this a convolver would go on sounding the room it had from an earlier wait.
            convolver.clear();
            continue;
        }
        // Parts that hear one shaped room share its spectra.
        int same = 0;
        // Looks for an earlier part with the very same shaped room, by pointer. Parts are handled
        // in ascending order, so the one found is already set: if parts 0, 2 and 4 hear one room,
        // 0 transforms it and 2 and 4 share from 0. hasRoom is asked too, as a lane without a room
        // was cleared above.
        while (same < part && !(lanes[static_cast<size_t> (same)].hasRoom && shapedIr (same) == ir))
            ++same;
        if (same < part)
            convolver.shareIr (lanes[static_cast<size_t> (same)].offline->convolver);
        else
            convolver.setIr (ir->ir);
    }
}

std::shared_ptr<const ShapedIr> StemMixer::shapedIr (int part) const
{
    // The caller gets a counted reference of its own, so the room outlives the lock even if the
    // render thread replaces it right after.
    const SpinLock::ScopedLock hold (shapedIrLock);
    return shapedIrs[static_cast<size_t> (part)];
}

//==============================================================================
void StemMixer::updateMixTargets (const RenderContext& rq) noexcept
{
    retarget (compareFade, rq.compare ? 1.0f : 0.0f);
    retarget (originalTrim, decibelsToGain (rq.trimDb, -100.0f));
    retarget (outputGain, decibelsToGain (rq.outputDb, -100.0f));
}

void StemMixer::process (const RenderContext& rq, juce::AudioBuffer<float>& out, int startSample, int numSamples,
                         const Taps* tapTable) noexcept
{
    auto* const* taps = tapTable != nullptr ? tapTable->data() : nullptr;
    // A mixer that has not been prepared leaves the output as it was, whereas the test for finite
    // values below clears it.
    if (work.getNumSamples() < subBlockSize || out.getNumChannels() == 0 || startSample < 0)
        return;
    numSamples = std::min (numSamples, out.getNumSamples() - startSample);
    if (numSamples <= 0)
        return;
    // A position or speed that is not a number has no samples to read: the block is silent.
    if (!std::isfinite (rq.position) || !std::isfinite (rq.speed))
    {
        for (int ch = 0; ch < std::min (2, out.getNumChannels()); ++ch)
            out.clear (ch, startSample, numSamples);
        return;
    }

    // An offline call gathers at most one prepared block of each lane's send.
    if (isOffline() && numSamples > maxBlockSize)
    {
        // Each piece starts where the last one ended in the source. A call of 2500 samples with
        // blocks of 1024 becomes 1024, 1024 and 452, and at speed 2 the second piece reads from
        // 2048 samples further on.
        for (int done = 0; done < numSamples; done += maxBlockSize)
        {
            auto piece = rq;
            piece.position = rq.position + done * rq.speed;
            process (piece, out, startSample + done, std::min (maxBlockSize, numSamples - done), tapTable);
        }
        return;
    }

    for (int part = 0; part < partCount && !isOffline(); ++part)
        adoptRoom (part);
    const bool soloed = anySolo (scene);
    updateMixTargets (rq);
    const bool live = isLive (rq);
    const int longest = subBlockFor (rq.speed);
    blockPeaks = { 0.0f, 0.0f };

    for (int offset = 0; offset < numSamples;)
    {
        // The position is worked out from the call's start at each sub-block instead of being
        // summed up, so rounding errors do not build up over a long call.
        const Block b{ offset, std::min (longest, numSamples - offset), startSample + offset, rq.position + offset * rq.speed, rq.speed };
        readOriginal (rq, b);
        // When this is false, the request is either live or has a processed source, which is why
        // the steps below use rq.source without a null test outside the live case.
        const bool originalOnly = !live && (rq.source == nullptr || !rq.source->isProcessed());
        if (!originalOnly)
        {
            renderMaskAndBed (rq, b, soloed);
            for (int part = 0; part < partCount; ++part)
                if (live ? part == rq.live->part : rq.source->isPresent (part))
                    renderPart (part, rq, b, soloed, taps);
        }
        writeOutput (out, b, originalOnly);
        clock += static_cast<std::uint64_t> (b.n);
        offset += b.n;
        if (rq.mayWait && !isOffline())
            waitForTailSpectra();
    }
    // The loop has written everything but the new rooms; they are added now and the block peaks
    // are measured again with them.
    if (isOffline())
        addGatheredRooms (out, startSample, numSamples, taps);

    if (rq.source != nullptr)
        rq.source->notePlayPosition (static_cast<std::int64_t> (rq.position + numSamples * rq.speed));
    raisePeaks();
}

void StemMixer::raisePeaks() noexcept
{
    // Peaks are held at their highest value until takePeaks sets them back to zero, so a meter
    // drawn less often than blocks are played misses none of the blocks in between.
    if (blockPeaks[0] > peakLeft.load (std::memory_order_relaxed))
        peakLeft.store (blockPeaks[0], std::memory_order_relaxed);
    if (blockPeaks[1] > peakRight.load (std::memory_order_relaxed))
        peakRight.store (blockPeaks[1], std::memory_order_relaxed);
}

void StemMixer::readOriginal (const RenderContext& rq, const Block& b) noexcept
{
    float* left = channel (originalL);
    float* right = channel (originalR);
    // The order is a priority: live buffers first, then the caller's input, then the source, then
    // silence. The buffers are indexed by the place in the output, the source by its own position
    // and speed.
    if (isLive (rq))
        copyInput (*rq.live->original, b.outStart, b.n, left, right);
    else if (rq.input != nullptr)
        copyInput (*rq.input, b.outStart, b.n, left, right);
    else if (rq.source != nullptr)
        readStem (*rq.source, 0, StemSignal::original, b.position, b.speed, b.n, left, right);
    else
    {
        std::fill (left, left + b.n, 0.0f);
        std::fill (right, right + b.n, 0.0f);
    }
}

void StemMixer::renderMaskAndBed (const RenderContext& rq, const Block& b, bool soloed) noexcept
{
    float* mask = maskGain.data();
    float* oL = channel (originalL);
    float* oR = channel (originalR);
    float* bL = channel (bedL);
    float* bR = channel (bedR);
    if (isLive (rq))
    {
        // A live request has no scope and no rest: the mask is open and the bed empty, so the one
        // part is all that is mixed. The rest's ramp is skipped along, to stay in time.
        std::fill (mask, mask + b.n, 1.0f);
        std::fill (bL, bL + b.n, 0.0f);
        std::fill (bR, bR + b.n, 0.0f);
        restGain.skip (b.n);
        return;
    }

    const auto& source = *rq.source;
    const double rate = source.sampleRate() > 0.0 ? source.sampleRate() : 1.0;
    const double lengthSeconds = static_cast<double> (source.lengthInSamples()) / rate;
    const double t0 = b.position / rate;
    const double step = b.speed / rate;
    if (rq.rangeOn)
    {
        float* s = maskScratch.data();
        if (rq.scopeMask != nullptr)
            rq.scopeMask->render (s, b.n, t0, step, lengthSeconds);
        else
            std::fill (s, s + b.n, 1.0f);
        // The original is scaled first and the bed made from the result, so the range's gain g
        // enters each path once. The edges fade over 2 ms: 1 ms after rangeStart, fadeIn is 0.001
        // / 0.002 = 0.5. Outside the range, or outside the source, the original, the bed and the
        // mask are all zero.
        for (int i = 0; i < b.n; ++i)
        {
            const double t = t0 + i * step;
            const double fadeIn = std::clamp ((t - rq.rangeStart) / 0.002, 0.0, 1.0);
            const double fadeOut = std::clamp ((rq.rangeEnd - t) / 0.002, 0.0, 1.0);
            const float g = (t < 0.0 || t >= lengthSeconds) ? 0.0f : static_cast<float> (std::min (fadeIn, fadeOut));
            oL[i] *= g;
            oR[i] *= g;
            mask[i] = s[i] * g;
            bL[i] = (1.0f - s[i]) * oL[i];
            bR[i] = (1.0f - s[i]) * oR[i];
        }
        restGain.skip (b.n);
        return;
    }

    if (rq.scopeMask != nullptr)
        rq.scopeMask->render (mask, b.n, t0, step, lengthSeconds);
    else
        for (int i = 0; i < b.n; ++i)
        {
            // Outside the source the mask closes, which hands those samples to the bed: an input
            // that runs on past the source's end is heard unchanged.
            const double t = t0 + i * step;
            mask[i] = (t >= 0.0 && t < lengthSeconds) ? 1.0f : 0.0f;
        }
    for (int i = 0; i < b.n; ++i)
    {
        // The bed takes what the parts leave. At a mask of 0.25 it holds 0.75 of the original, and
        // the parts and the rest come in at 0.25.
        bL[i] = (1.0f - mask[i]) * oL[i];
        bR[i] = (1.0f - mask[i]) * oR[i];
    }
    addRest (source, b, soloed);
}

void StemMixer::addRest (const StemSource& source, const Block& b, bool soloed) noexcept
{
    // A solo fades the rest out (and back in) like a part's level, so that switching is no click.
    retarget (restGain, soloed ? 0.0f : 1.0f);
    // The rest is read while its fade still runs and dropped only once the gain has arrived at
    // zero, which saves the read for as long as a solo lasts.
    if (source.rest() == nullptr || (!restGain.isSmoothing() && restGain.getCurrentValue() <= 0.0f))
    {
        restGain.skip (b.n);
        return;
    }
    const float* mask = maskGain.data();
    float* bL = channel (bedL);
    float* bR = channel (bedR);
    // The sum channels are free at this point, as the parts are mixed later, so they serve as the
    // read buffer.
    float* rL = channel (sumL);
    float* rR = channel (sumR);
    readStem (source, 0, StemSignal::rest, b.position, b.speed, b.n, rL, rR);
    for (int i = 0; i < b.n; ++i)
    {
        const float g = mask[i] * restGain.getNextValue();
        bL[i] += g * rL[i];
        bR[i] += g * rR[i];
    }
}

//==============================================================================
void StemMixer::setPartTargets (int part, bool soloed) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    const auto value = [this, part] (int row)
    { return scene.param (part, row); };
    // Mute wins over solo: a part with both set stays silent.
    const bool silenced = value (StemRow::mute) > 0.5f || (soloed && value (StemRow::solo) <= 0.5f);
    retarget (lane.level, silenced ? 0.0f : decibelsToGain (value (StemRow::level), -59.9f));

    // The global amount multiplies the part's own, and the product stops at 100: a mix of 80 with
    // a factor of 1.5 gives 100, not 120.
    const float m = std::min (value (StemRow::mix) * scene.roomsMix(), 100.0f);
    const bool roomOn = value (StemRow::roomon) > 0.5f && scene.isRoomsOn();
    // Up to a mix of 50 the dry sound stays full while the new room rises; above it the room stays
    // full while the dry sound falls. At 25 the weights are 1 dry and 0.5 wet, at 75 they are 0.5
    // and 1. With rooms off the part is dry alone.
    retarget (lane.dryWeight, roomOn ? std::min (2.0f * (1.0f - m / 100.0f), 1.0f) : 1.0f);
    retarget (lane.wetWeight, roomOn ? std::min (2.0f * m / 100.0f, 1.0f) : 0.0f);
    retarget (lane.originalRoomWeight, value (StemRow::origroom) / 100.0f);
    retarget (lane.width, std::clamp (value (StemRow::width) / 100.0f, 0.0f, 2.0f));
}

void StemMixer::reloadEq (int part, int which) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    const auto set = which == 0 ? EqSet::room : EqSet::part;
    auto& counter = which == 0 ? lane.roomEqCounter : lane.partEqCounter;
    auto& bands = which == 0 ? lane.roomEqBands : lane.partEqBands;
    // The count is read before the bands. An edit that lands in between leaves an older count
    // beside newer bands, and the next call copies once more; read the other way round, old bands
    // could be kept under the new count.
    const auto current = scene.eqCount (set, part);
    // A busy scene lock leaves the old copy until a later sub-block.
    if (current != counter && scene.tryCopyEqBands (part, set, bands.data()))
        counter = current;
}

void StemMixer::applyRoomEq (int part, float* left, float* right, int n) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    reloadEq (part, 0);
    const bool on = scene.isRoomEqOn (part);
    lane.roomEq.process (on ? lane.roomEqBands.data() : flatBands.data(), left, right, n);
}

// Fills the part's dry and room channels; the equaliser and the shaper work on the dry pair alone,
// while the original room stays as read. The scope is fed between the two, so its part view shows
// the equalised sound before shaping.
void StemMixer::readPartSignals (int part, const RenderContext& rq, const Block& b) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    float* dL = channel (dryL);
    float* dR = channel (dryR);
    if (isLive (rq))
    {
        copyInput (*rq.live->dry, b.outStart, b.n, dL, dR);
        copyInput (*rq.live->room, b.outStart, b.n, channel (roomL), channel (roomR));
    }
    else
    {
        readStem (*rq.source, part, StemSignal::dry, b.position, b.speed, b.n, dL, dR);
        readStem (*rq.source, part, StemSignal::room, b.position, b.speed, b.n, channel (roomL), channel (roomR));
    }

    reloadEq (part, 1);
    const bool eqOn = scene.isPartEqOn (part);
    lane.partEq.process (eqOn ? lane.partEqBands.data() : flatBands.data(), dL, dR, b.n);
    tapScope (part, dL, dR, b.n, scopePartPass);
    const bool shaperOn = scene.isShaperOn (part);
    const float attack = shaperOn ? scene.param (part, StemRow::tattack) : 0.0f;
    const float sustain = shaperOn ? scene.param (part, StemRow::tsustain) : 0.0f;
    // A shaper at zero leaves every sample as it is; only a later change of its amounts would
    // hear its followers, and an offline mixer's scene does not change.
    if (!isOffline() || attack != 0.0f || sustain != 0.0f)
        lane.shaper.process (attack, sustain, dL, dR, b.n);
}

void StemMixer::renderPart (int part, const RenderContext& rq, const Block& b, bool soloed, juce::AudioBuffer<float>* const* taps) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    readPartSignals (part, rq, b);
    // The targets have to be set before the mix below steps the ramps, so that a change is heard
    // from this sub-block on.
    setPartTargets (part, soloed);
    mixDryAndOriginalRoom (part, b, taps);
    // hasRoom turns false as soon as an empty room is adopted. Asking hasIr as well keeps running
    // a convolver that still holds a response.
    if (lane.hasRoom || lane.convolver.hasIr())
        mixNewRoom (part, b, taps);
    else
        skipNewRoom (part, b, taps);

    const float* sL = channel (sumL);
    const float* sR = channel (sumR);
    float* bL = channel (bedL);
    float* bR = channel (bedR);
    juce::FloatVectorOperations::add (bL, sL, b.n);
    juce::FloatVectorOperations::add (bR, sR, b.n);
    float *tL, *tR;
    if (tapChannels (taps, part, b.outStart, b.n, tL, tR))
    {
        // In an offline mixer the sum lacks the new room at this point; addGatheredRooms adds it
        // to the same tap later.
        std::copy_n (sL, b.n, tL);
        std::copy_n (sR, b.n, tR);
    }
}

void StemMixer::mixDryAndOriginalRoom (int part, const Block& b, juce::AudioBuffer<float>* const* taps) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    const float* dL = channel (dryL);
    const float* dR = channel (dryR);
    const float* rL = channel (roomL);
    const float* rR = channel (roomR);
    float* sL = channel (sumL);
    float* sR = channel (sumR);
    const float* mask = maskGain.data();
    float* level = channel (levels);
    float *dryTapL = nullptr, *dryTapR = nullptr, *roomTapL = nullptr, *roomTapR = nullptr;
    // The tap table is laid out in groups of six: the parts' sums from 0, dry from 6, new rooms
    // from 12 and original rooms from 18. Part 2 thus writes to 2, 8, 14 and 20.
    const bool dryTap = tapChannels (taps, 6 + part, b.outStart, b.n, dryTapL, dryTapR);
    const bool roomTap = tapChannels (taps, 18 + part, b.outStart, b.n, roomTapL, roomTapR);
    float dryPeak = 0.0f, roomPeak = 0.0f;
    withRamps (
        [&] (auto levelRamp, auto dryRamp, auto roomRamp)
        {
            float dryMax = 0.0f, roomMax = 0.0f; // locals, which no store of the loop can alias
            for (int i = 0; i < b.n; ++i)
            {
                const float t = levelRamp.next();
                // Kept for wetGains: the level ramp has moved on by then, and stepping it a second
                // time would run it at double speed and out of line with the dry sound.
                level[i] = t;
                const float a = dryRamp.next();
                const float q = roomRamp.next();
                const float k = mask[i];
                const float z = t * q * k;
                sL[i] = t * a * k * dL[i] + z * rL[i];
                sR[i] = t * a * k * dR[i] + z * rR[i];
                // The dry meter follows the level but not the dry weight or the mask, so it still
                // moves when the mix is fully wet. The original room's meter includes both its
                // weight and the mask.
                dryMax = std::max ({ dryMax, std::abs (dL[i] * t), std::abs (dR[i] * t) });
                roomMax = std::max ({ roomMax, std::abs (rL[i] * z), std::abs (rR[i] * z) });
                if (dryTap)
                {
                    dryTapL[i] = dL[i] * t * k;
                    dryTapR[i] = dR[i] * t * k;
                }
                if (roomTap)
                {
                    roomTapL[i] = rL[i] * z;
                    roomTapR[i] = rR[i] * z;
                }
            }
            dryPeak = dryMax;
            roomPeak = roomMax;
        },
        lane.level, lane.dryWeight, lane.originalRoomWeight);
    raiseMeter (part, MeterTap::dry, dryPeak);
    raiseMeter (part, MeterTap::originalRoom, roomPeak);
}

void StemMixer::runRoomSend (int part, int n) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    // All three steps work in place on the send pair, so their order counts. The scope comes last
    // and shows the convolved room before width, ducking and level.
    applyRoomEq (part, channel (sendL), channel (sendR), n);
    lane.convolver.process (channel (sendL), channel (sendR), n);
    tapScope (part, channel (sendL), channel (sendR), n, scopeRoomPass);
}

void StemMixer::mixNewRoom (int part, const Block& b, juce::AudioBuffer<float>* const* taps) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    const double rate = sampleRate.load (std::memory_order_relaxed);
    const int delay = std::max (0, static_cast<int> (std::lround (scene.param (part, StemRow::predelay) * 0.001 * rate)));
    const float* dL = channel (dryL);
    const float* dR = channel (dryR);
    // The mask goes in with the send, ahead of the convolver, and is not applied to its output. A
    // tail that began inside the scope can therefore ring on past its edge.
    lane.predelay.process (dL, dR, maskGain.data(), channel (sendL), channel (sendR), b.n, delay);
    float* width = wetWidth.data();
    float* gain = wetGain.data();
    wetGains (part, dL, dR, channel (levels), b.n, width, gain);
    if (isOffline())
    {
        // The equaliser keeps its state from one sub-block to the next and runs here; the
        // convolution, the widening and the tap wait for addGatheredRooms.
        applyRoomEq (part, channel (sendL), channel (sendR), b.n);
        gatherNewRoom (part, b.offset, b.n, width, gain);
        return;
    }
    runRoomSend (part, b.n);

    const float* eL = channel (sendL);
    const float* eR = channel (sendR);
    float* sL = channel (sumL);
    float* sR = channel (sumR);
    float *tapL = nullptr, *tapR = nullptr;
    const bool tap = tapChannels (taps, 12 + part, b.outStart, b.n, tapL, tapR);
    float peak = 0.0f;
    for (int i = 0; i < b.n; ++i)
    {
        const Widened w (eL[i], eR[i], width[i], gain[i]);
        const float outL = w.left, outR = w.right;
        sL[i] += outL;
        sR[i] += outR;
        peak = std::max ({ peak, std::abs (outL), std::abs (outR) });
        if (tap)
        {
            tapL[i] = outL;
            tapR[i] = outR;
        }
    }
    // The tap may hold sound from now on, so skipNewRoom has to zero it again once the room is
    // gone.
    lane.wetTapClear = false;
    raiseMeter (part, MeterTap::newRoom, peak);
}

void StemMixer::wetGains (int part, const float* dL, const float* dR, const float* level, int n, float* width, float* gain) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    const double rate = sampleRate.load (std::memory_order_relaxed);
    // One-pole coefficients for an attack of 5 ms and a release of 250 ms. At 48 kHz the attack is
    // exp(-1/240) = 0.9958, so a step in level is followed to about 63 % within 240 samples.
    const float attack = static_cast<float> (std::exp (-1.0 / (0.005 * rate)));
    const float release = static_cast<float> (std::exp (-1.0 / (0.25 * rate)));
    const float duck = scene.param (part, StemRow::duck) / 100.0f;
    const DuckCurve curve (duck);
    // The level follows its ramp sample by sample, as on the dry path, so that the output does
    // not depend on where sub-blocks begin.
    const bool ducks = duck > 0.0f;
    // Only a duck reads the envelope, and an offline mixer's duck stays as it is.
    const bool follows = ducks || !isOffline();
    if (!ducks)
        retarget (lane.duckGain, 1.0f);
    float e = lane.duckEnvelope;
    const auto run = [&] (auto widthRamp, auto wetRamp, auto duckRamp)
    {
        for (int i = 0; i < n; ++i)
        {
            if (follows)
            {
                // The envelope follows the louder channel of the dry part before level and mask,
                // so neither the fader nor the scope changes how much the room ducks.
                const float x = std::max (std::abs (dL[i]), std::abs (dR[i]));
                e = x > e ? (1.0f - attack) * x + attack * e : (1.0f - release) * x + release * e;
            }
            if (ducks)
                retarget (lane.duckGain, curve.target (e));
            width[i] = widthRamp.next();
            gain[i] = wetRamp.next() * duckRamp.next() * level[i];
        }
    };
    // A duck moves its ramp at every sample; otherwise all three may have arrived.
    if (ducks)
        run (Stepping{ lane.width }, Stepping{ lane.wetWeight }, Stepping{ lane.duckGain });
    else
        withRamps (run, lane.width, lane.wetWeight, lane.duckGain);
    // Carried to the next sub-block, which goes on from the same envelope.
    lane.duckEnvelope = e;
}

void StemMixer::gatherNewRoom (int part, int offset, int n, const float* width, const float* gain) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    auto& room = *lane.offline;
    // The offset counts from the call's start, so the sub-blocks line up end to end and one
    // convolution can take them all. It stays inside the arrays because longer calls were cut
    // beforehand.
    const auto at = static_cast<size_t> (offset);
    std::copy_n (channel (sendL), n, room.sendLeft.data() + at);
    std::copy_n (channel (sendR), n, room.sendRight.data() + at);
    std::copy_n (width, n, room.width.data() + at);
    std::copy_n (gain, n, room.gain.data() + at);
    room.isGathered = true;
    lane.wetTapClear = false;
}

void StemMixer::addGatheredRooms (juce::AudioBuffer<float>& out, int start, int count, juce::AudioBuffer<float>* const* taps) noexcept
{
    float* left = out.getWritePointer (0, start);
    float* right = out.getNumChannels() > 1 ? out.getWritePointer (1, start) : nullptr;
    const float* share = outputShare.data();
    std::array<OfflineConvolver*, partCount> convolvers{};
    std::array<float*, partCount> sendsLeft{}, sendsRight{};
    int gathered = 0;
    for (auto& lane : lanes)
        if (lane.offline->isGathered)
        {
            // The lanes that gathered something are packed to the front, since processTogether
            // takes a plain count; a part's place in these arrays is therefore not its number.
            convolvers[static_cast<size_t> (gathered)] = &lane.offline->convolver;
            sendsLeft[static_cast<size_t> (gathered)] = lane.offline->sendLeft.data();
            sendsRight[static_cast<size_t> (gathered++)] = lane.offline->sendRight.data();
        }
    // The outputs come back in the send arrays, where the loop below reads them.
    OfflineConvolver::processTogether (convolvers.data(), sendsLeft.data(), sendsRight.data(), gathered, count);

    for (int part = 0; part < partCount; ++part)
    {
        auto& room = *lanes[static_cast<size_t> (part)].offline;
        if (!room.isGathered)
            continue;
        // Cleared for the next call, in which a part that is not rendered must not sound its old
        // send again.
        room.isGathered = false;
        float* eL = room.sendLeft.data();
        float* eR = room.sendRight.data();
        tapScope (part, eL, eR, count, scopeRoomPass);
        float *partL = nullptr, *partR = nullptr, *tapL = nullptr, *tapR = nullptr;
        const bool partTap = tapChannels (taps, part, start, count, partL, partR);
        const bool tap = tapChannels (taps, 12 + part, start, count, tapL, tapR);
        float peak = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            const Widened w (eL[i], eR[i], room.width[static_cast<size_t> (i)], room.gain[static_cast<size_t> (i)]);
            const float outL = w.left, outR = w.right;
            peak = std::max ({ peak, std::abs (outL), std::abs (outR) });
            if (partTap)
            {
                partL[i] += outL;
                partR[i] += outR;
            }
            if (tap)
            {
                tapL[i] = outL;
                tapR[i] = outR;
            }
            // A mono buffer holds the right channel.
            if (right != nullptr)
            {
                // The share is the gain that the bed got at this sample, (1 - compare) x output
                // gain, so a room added late fades and scales as if it had been in the bed.
                left[i] += share[i] * outL;
                right[i] += share[i] * outR;
            }
            else
                left[i] += share[i] * outR;
        }
        raiseMeter (part, MeterTap::newRoom, peak);
    }
    // The peaks taken in writeOutput did not include the rooms, so they are replaced, not raised.
    blockPeaks = { 0.0f, 0.0f };
    for (int i = 0; i < count; ++i)
    {
        blockPeaks[0] = std::max (blockPeaks[0], std::abs (left[i]));
        blockPeaks[1] = std::max (blockPeaks[1], std::abs (right != nullptr ? right[i] : left[i]));
    }
}

void StemMixer::skipNewRoom (int part, const Block& b, juce::AudioBuffer<float>* const* taps) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    // The ramps run on without sound, so a room that arrives later starts at the current settings.
    // The level is left out, as the dry mix has already stepped it.
    lane.wetWeight.skip (b.n);
    lane.width.skip (b.n);
    lane.duckGain.skip (b.n);
    float *tapL = nullptr, *tapR = nullptr;
    if (lane.wetTapClear || !tapChannels (taps, 12 + part, b.outStart, b.n, tapL, tapR))
        return;
    std::fill (tapL, tapL + b.n, 0.0f);
    std::fill (tapR, tapR + b.n, 0.0f);
    // The mark is set only when this one sub-block covered the whole tap. With a tap of 512 and a
    // sub-block of 128 it stays false and the tap is zeroed piece by piece in each call.
    lane.wetTapClear = b.outStart == 0 && b.n >= taps[12 + part]->getNumSamples();
}

void StemMixer::writeOutput (juce::AudioBuffer<float>& out, const Block& b, bool originalOnly) noexcept
{
    const float* oL = channel (originalL);
    const float* oR = channel (originalR);
    const float* bL = channel (bedL);
    const float* bR = channel (bedR);
    float* left = out.getWritePointer (0, b.outStart);
    float* right = out.getNumChannels() > 1 ? out.getWritePointer (1, b.outStart) : left;
    float* share = isOffline() ? outputShare.data() + b.offset : nullptr;
    withRamps (
        [&] (auto outputRamp, auto compareRamp, auto trimRamp)
        {
            // Starts from the peaks so far, so they build up over the sub-blocks of a call.
            float peakL = blockPeaks[0], peakR = blockPeaks[1]; // locals, which no store can alias
            for (int i = 0; i < b.n; ++i)
            {
                const float v = outputRamp.next();
                float l, r, s = 0.0f;
                if (originalOnly)
                {
                    // Without processed parts only the output gain applies: the trim and the
                    // compare fade are neither used nor stepped, and the share stays 0.
                    l = oL[i] * v;
                    r = oR[i] * v;
                }
                else
                {
                    const float c = compareRamp.next();
                    const float u = trimRamp.next();
                    // The trim acts on the original alone. At c = 0.25 and u = 1 the output is
                    // 0.25 of the original plus 0.75 of the bed, both times the output gain.
                    l = (u * c * oL[i] + (1.0f - c) * bL[i]) * v;
                    r = (u * c * oR[i] + (1.0f - c) * bR[i]) * v;
                    s = (1.0f - c) * v;
                }
                if (share != nullptr)
                    share[i] = s;
                left[i] = l;
                right[i] = r; // a mono buffer keeps the right channel, written last
                peakL = std::max (peakL, std::abs (l));
                peakR = std::max (peakR, std::abs (r));
            }
            blockPeaks = { peakL, peakR };
        },
        outputGain, compareFade, originalTrim);
}

//==============================================================================
void StemMixer::renderTails (juce::AudioBuffer<float>& out, int startSample, int numSamples, bool compare, float outputDb) noexcept
{
    // No source is read here: the output is overwritten with what still rings in the rooms, and
    // the clock runs on so that the convolvers' phases stay true.
    if (work.getNumSamples() < subBlockSize || out.getNumChannels() == 0 || startSample < 0)
        return;
    numSamples = std::min (numSamples, out.getNumSamples() - startSample);
    if (isOffline() && numSamples > maxBlockSize)
    {
        for (int done = 0; done < numSamples; done += maxBlockSize)
            renderTails (out, startSample + done, std::min (maxBlockSize, numSamples - done), compare, outputDb);
        return;
    }
    for (int part = 0; part < partCount && !isOffline(); ++part)
        adoptRoom (part);
    retarget (compareFade, compare ? 1.0f : 0.0f);
    retarget (outputGain, decibelsToGain (outputDb, -100.0f));
    const bool soloed = anySolo (scene);

    for (int offset = 0; offset < numSamples;)
    {
        const int n = std::min (subBlockSize, numSamples - offset);
        std::fill (channel (bedL), channel (bedL) + n, 0.0f);
        std::fill (channel (bedR), channel (bedR) + n, 0.0f);
        for (int part = 0; part < partCount; ++part)
            if (lanes[static_cast<size_t> (part)].hasRoom || lanes[static_cast<size_t> (part)].convolver.hasIr())
                ringOut (part, offset, n, soloed);

        float* left = out.getWritePointer (0, startSample + offset);
        float* right = out.getNumChannels() > 1 ? out.getWritePointer (1, startSample + offset) : left;
        float* share = isOffline() ? outputShare.data() + offset : nullptr;
        for (int i = 0; i < n; ++i)
        {
            const float c = compareFade.getNextValue();
            const float v = outputGain.getNextValue();
            // The original is silent in a tail, so the compare fade has nothing to cross to and
            // simply fades the rooms out.
            left[i] = (1.0f - c) * channel (bedL)[i] * v;
            right[i] = (1.0f - c) * channel (bedR)[i] * v;
            if (share != nullptr)
                share[i] = (1.0f - c) * v;
        }
        clock += static_cast<std::uint64_t> (n);
        offset += n;
    }
    if (isOffline())
        addGatheredRooms (out, startSample, numSamples, nullptr);
}

void StemMixer::ringOut (int part, int offset, int n, bool soloed) noexcept
{
    auto& lane = lanes[static_cast<size_t> (part)];
    setPartTargets (part, soloed);
    float* silent = channel (silentL);
    std::fill (silent, silent + n, 0.0f);
    const double rate = sampleRate.load (std::memory_order_relaxed);
    const int delay = std::max (0, static_cast<int> (std::lround (scene.param (part, StemRow::predelay) * 0.001 * rate)));
    // Silence goes in as signal and as mask, but the line still gives out what it stored, so sound
    // shorter than the predelay ago reaches the room.
    lane.predelay.process (silent, silent, silent, channel (sendL), channel (sendR), n, delay);

    const float release = static_cast<float> (std::exp (-1.0 / (0.25 * rate)));
    retarget (lane.duckGain, 1.0f);
    float* width = wetWidth.data();
    float* gain = wetGain.data();
    for (int i = 0; i < n; ++i)
    {
        // The same as the follower in wetGains with an input of zero, so ducking has eased off by
        // the right amount when the part sounds again.
        lane.duckEnvelope *= release;
        width[i] = lane.width.getNextValue();
        // The level is stepped here, as no dry mix runs during a tail to do it.
        gain[i] = lane.wetWeight.getNextValue() * lane.duckGain.getNextValue() * lane.level.getNextValue();
    }
    if (isOffline())
    {
        applyRoomEq (part, channel (sendL), channel (sendR), n);
        gatherNewRoom (part, offset, n, width, gain);
        return;
    }
    runRoomSend (part, n);

    const float* eL = channel (sendL);
    const float* eR = channel (sendR);
    float* bL = channel (bedL);
    float* bR = channel (bedR);
    for (int i = 0; i < n; ++i)
    {
        const Widened w (eL[i], eR[i], width[i], gain[i]);
        bL[i] += w.left;
        bR[i] += w.right;
    }
}

//==============================================================================
void StemMixer::readStem (const StemSource& source, int part, StemSignal signal, double position, double speed, int n, float* left,
                          float* right) noexcept
{
    const auto readAt = [&source, part, signal] (std::int64_t start, int count, float* l, float* r)
    {
        if (signal == StemSignal::original)
            source.readOriginal (start, count, l, r);
        else if (signal == StemSignal::rest)
            readStereoBlock (source.rest().get(), start, count, l, r);
        else
            source.readPart (part, signal == StemSignal::dry ? StemSource::PartSignal::dry : StemSource::PartSignal::room, start, count, l, r);
    };

    // At normal speed from a whole position the samples are read straight into the destination,
    // exact and without interpolation.
    if (std::abs (speed - 1.0) < 1.0e-12 && position == std::floor (position))
    {
        readAt (static_cast<std::int64_t> (position), n, left, right);
        return;
    }

    // Starts one sample early, as the curve needs a neighbour before the first point. For position
    // 10.5, speed 1.5 and n = 4, base is 9 and the last read lies at 15, so span is 15 - 9 + 3 =
    // 9, samples 9 to 17.
    const double base = std::floor (position) - 1.0;
    const double span = std::ceil ((n - 1) * speed + position) - base + 3.0;
    const int m = static_cast<int> (std::clamp (span, 4.0, static_cast<double> (fetchSize)));
    float* fL = fetch.getWritePointer (0);
    float* fR = fetch.getWritePointer (1);
    readAt (static_cast<std::int64_t> (base), m, fL, fR);
    for (int i = 0; i < n; ++i)
    {
        const double x = i * speed + position - base;
        // The clamp keeps the four points k - 1 to k + 2 inside the fetched samples. In the
        // example above i = 0 gives x = 1.5, so k = 1 and f = 0.5, between samples 10 and 11; i =
        // 3 gives k = 6, whose last point is index 8, the end of the window.
        const int k = std::clamp (static_cast<int> (x), 1, m - 3);
        const float f = static_cast<float> (x - k);
        for (int c = 0; c < 2; ++c)
        {
            const float* p = (c == 0 ? fL : fR) + k;
            const float p0 = p[-1], p1 = p[0], p2 = p[1], p3 = p[2];
            // A Catmull-Rom cubic: it passes through p1 at f = 0, joins smoothly from one pair of
            // samples to the next and keeps a straight line straight. For the points 0, 1, 2, 3 it
            // gives 1.5 at f = 0.5.
            const float y = p1 + f / 2.0f * ((p2 - p0) + f * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + f * (3.0f * (p1 - p2) + p3 - p0)));
            (c == 0 ? left : right)[i] = y;
        }
    }
}

void StemMixer::tapScope (int part, const float* left, const float* right, int n, int pass) noexcept
{
    // One ring serves all lanes, so only the chosen part at the chosen point may write; anything
    // else would mix two signals in it.
    if (part != scopePart.load (std::memory_order_relaxed) || pass != scopePass.load (std::memory_order_relaxed) || work.getNumSamples() == 0)
        return;
    const auto index = scopeWriteIndex.load (std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        scopeRing[static_cast<size_t> ((static_cast<std::uint32_t> (index) + static_cast<std::uint32_t> (i)) % scopeSize)] = (left[i] + right[i]) * 0.5f;
    // Published after the samples, with release order, so a reader that sees the new index also
    // sees what was written before it.
    scopeWriteIndex.store (index + n, std::memory_order_release);
    lastTapMs.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
}

int StemMixer::readScope (float* dst, int count) const
{
    if (sampleRate.load (std::memory_order_acquire) <= 0.0 || count <= 0)
        return 0;
    // With nothing written for 1.5 s the ring holds old sound, and the reader is told that there
    // is none.
    if (juce::Time::getMillisecondCounter() - lastTapMs.load (std::memory_order_relaxed) > 1500u)
        return 0;
    const int n = std::min (count, scopeSize);
    // Gives the newest n samples, oldest first: with the index at 5000 and n = 1024, those written
    // as 3976 to 4999.
    const auto end = static_cast<std::uint32_t> (scopeWriteIndex.load (std::memory_order_acquire));
    for (int i = 0; i < n; ++i)
        dst[i] = scopeRing[static_cast<size_t> ((end - static_cast<std::uint32_t> (n) + static_cast<std::uint32_t> (i)) % scopeSize)];
    return n;
}

void StemMixer::setScope (int part, int pass) noexcept
{
    scopePart.store (part, std::memory_order_relaxed);
    scopePass.store (pass, std::memory_order_relaxed);
}

void StemMixer::raiseMeter (int part, MeterTap tap, float value) noexcept
{
    auto& meter = meters[static_cast<size_t> (part)][static_cast<size_t> (tap)];
    if (value > meter.load (std::memory_order_relaxed))
        meter.store (value, std::memory_order_relaxed);
}

float StemMixer::takeMeter (int part, MeterTap tap) noexcept
{
    // Reading and zeroing are one step, so a peak raised just before is returned and not wiped
    // unseen. Each value goes to the first caller, so a second reader of the same meter would find
    // it empty.
    return meters[static_cast<size_t> (part)][static_cast<size_t> (tap)].exchange (0.0f);
}

std::array<float, 2> StemMixer::takePeaks() noexcept
{
    return { peakLeft.exchange (0.0f), peakRight.exchange (0.0f) };
}
} // namespace rev
