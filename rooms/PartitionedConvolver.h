#pragma once

#include "core/realtime/AlignedFloats.h"
#include "rooms/IrPartitions.h"
#include "rooms/SpectrumHistory.h"
#include "rooms/detail/RealFft.h"
#include "rooms/detail/SpectralKernels.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace rev
{
/** The head's partition count for a rate: about 0.35 s of 512-sample partitions, at least 8. */
int directPartitionCount (double sampleRate);

/** The tail partition's length in 512-sample blocks for a rate: the largest power of two up to 16
    whose input windows, twice as long, are transformed over one partition's span and summed over
    the next before the head ends (8 from about 36 kHz up, so 4096 samples, and 16 from about
    70 kHz up, 8192 samples). */
int tailPartitionBlocks (double sampleRate);

/** Zero-latency stereo convolution of one part's room send with its shaped room, replaceable
    while playing without a click.

    The impulse response is split at about 0.35 s. The head is switched on the input side: every
    block keeps ringing through the head that was current when it was played, and the switch
    block is handed from the old head to the new one with a raised-cosine window. The tail is
    switched on the output side with a crossfade whose law keeps the loudness constant whatever
    the correlation of the old and new outputs.

    The head's first two blocks run in short partitions of 128 samples: each call transforms
    the short block played so far (256 points) and adds the older short blocks' sum, so that any
    call, down to one sample, has its output at once for the price of short transforms. The rest
    of the head runs in 512-sample partitions, and the tail, which starts late enough to allow
    it, by overlap-save in partitions of tailPartitionBlocks blocks, whose input windows and
    output spans are transformed once per partition length: the same convolution within float
    rounding, at a fraction of the arithmetic. A tail transform is made of 1024-point transforms
    of the interleaved samples and radix passes that join or part their bins, so that it too
    comes in small steps. The work that depends only on input already played (a finished block's
    transform, the head sum over older blocks and its inverse transform, the tail's window
    transforms, sums and inverse transforms for its next span) is done a step at a time over the
    calls before it is due, in proportion to the samples each call brings and no more than the
    shares a call brings, so that no call of a steady room costs much more than another. The
    spectral multiply-adds run on the widest instruction set the CPU has
    (detail::SpectralKernels).

    The tail's input spectra (SpectrumHistory) are its largest part. Prepared for spectra on
    demand, the convolver gives them back once its input has been silent for as long as they
    reach (they would hold only silence) and on reset, and runs on without them; when its input
    sounds again it raises a request that the render thread answers with zeroed spectra
    (offerHistory). Until they come it keeps its input in the samples it always holds, which reach
    a quarter of a second further back than the windows need, and on adoption transforms the
    windows it missed from them at once: the output is the same as with spectra held all along when they
    come before the tail's first span that hears the new input is due (about 0.3 s after it).
    Later, the tail's spans due before are silent (tailSpansMissed), and input that left the
    samples held is lost to the tail for good (tailWindowsMissed).

    Threads: process, setIr, reset and canAcceptDelivery on the audio thread only, where nothing
    allocates, frees, locks or calls the system; prepare while audio is stopped; popRetired,
    wantedHistoryCapacity and wantHistoryCapacity on the one thread that frees what the audio
    thread gives back (the render thread); offerHistory and withdrawOffer on any thread but the
    audio thread; historyRequested and hasOffer on any thread (a render that is not real time
    reads them between calls to wait for its spectra). Everything handed in comes back out of
    popRetired (or withdrawOffer) exactly once. */
class PartitionedConvolver
{
public:
    static constexpr int blockSize = IrPartitions::partitionSize;
    static constexpr int spectrumSize = IrPartitions::spectrumSize;
    static constexpr int retireQueueSize = 128;

    PartitionedConvolver();
    ~PartitionedConvolver();

    PartitionedConvolver (const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator= (const PartitionedConvolver&) = delete;

    /** Where the tail's input spectra come from: made by prepare and kept, or asked for while the
        input sounds (a render thread answers) and given back while it is silent. */
    enum class HistorySupply
    {
        atPrepare,
        onDemand
    };

    /** Gives back everything held (sets through releaseIrPartitions) and empties the convolver for
        this rate. Not while audio runs.

        historyBlocks > 0 sizes the tail's input spectra for rooms of up to that many partitions:
        give it the longest room the convolver may receive, so that a switch to a longer room
        finds the whole input it needs and no delivery has to bring a history. atPrepare makes
        them at once; onDemand only when the input sounds. */
    void prepare (double sampleRate, int historyBlocks = 0, HistorySupply supply = HistorySupply::atPrepare);

    /** Convolves in place; any block size, down to 1 sample. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** Hands over a new head, tail and (optionally) a larger input history; any may be null. The
        change takes effect at the next block start. Returns false, taking ownership of nothing,
        when the retire queue has no room for what a still-pending delivery gives back; the caller
        keeps the delivery and offers it again later. The sets are only read; each is one hold made
        for this convolver (IrPartitionShare), never one it holds already. */
    bool setIr (IrPartitions* head, IrPartitions* tail, SpectrumHistory* history) noexcept;

    /** True when setIr would take a delivery with a history now. */
    bool canAcceptDelivery() const noexcept;

    /** Forgets the input history and applies a waiting delivery at once, without a crossfade. */
    void reset() noexcept;

    /** Takes one retired pair (either may be null); false when none is waiting. The caller gives
        the set back with releaseIrPartitions (set, this convolver) and frees the history. */
    bool popRetired (IrPartitions*& set, SpectrumHistory*& history) noexcept;

    bool hasIr() const noexcept;

    /** Capacity of the input history in use (0 when none): the render thread reads it to decide
        whether a delivery needs a larger one. Any thread. */
    int historyCapacity() const noexcept { return historySamples.load (std::memory_order_acquire); }

    /** On demand: true while the convolver wants tail spectra of wantedHistoryCapacity() blocks
        (its input sounds and it holds none, or it holds fewer). */
    bool historyRequested() const noexcept { return historyWanted.load (std::memory_order_acquire); }
    /** The blocks its tail spectra are made for: prepare's, raised by wantHistoryCapacity and by
        each larger history adopted. */
    int wantedHistoryCapacity() const noexcept { return wantedBlocks.load (std::memory_order_acquire); }
    /** Raises wantedHistoryCapacity to blocks (never lowers it): a room that long was delivered. */
    void wantHistoryCapacity (int blocks) noexcept;
    /** Offers zeroed tail spectra for the convolver to take at a block start once its input
        sounds (at once when they are larger than those it holds); false, keeping nothing, when
        an offer is still waiting. Any thread but the audio thread: the owner may offer ahead of
        playing (StemMixer::waitForRooms), and whoever withdraws an offer frees it. */
    bool offerHistory (SpectrumHistory* spectra) noexcept;
    /** Makes zeroed tail spectra of wantedHistoryCapacity() blocks for the rate and offers them;
        nothing when an offer is still waiting. Any thread but the audio thread (allocates). */
    void offerWantedHistory (double sampleRate);
    /** Milliseconds (juce::Time::getMillisecondCounter) since the waiting offer was made. */
    uint32_t offerAgeMs() const noexcept;
    bool hasOffer() const noexcept { return offeredHistory.load (std::memory_order_acquire) != nullptr; }
    /** Takes back an offer not yet taken (null when none): the caller frees it. */
    SpectrumHistory* withdrawOffer() noexcept { return offeredHistory.exchange (nullptr, std::memory_order_acq_rel); }

    /** Tail spans (one tail partition each) played silent because they needed windows of sounding
        input before the spectra came. Audio thread, or between calls. */
    int64_t tailSpansMissed() const noexcept { return missedSpans; }
    /** Windows of sounding input (one tail partition each) that the tail never hears because their
        spectra came after the input left the samples held. Audio thread, or between calls. */
    int64_t tailWindowsMissed() const noexcept { return missedWindows; }

    int headPartitions() const noexcept { return headPartitionCount; }
    int switchBlocks() const noexcept { return switchBlockCount; }

    /** The spectral work done since prepare, counted on the audio thread: stereo partition
        multiply-adds (one partition's spectrum against one block's, both channels; the short
        level's 256-point transforms and products counted in them at their weight) and
        single-channel 1024-point transforms; and cost, the same work in stereo multiply-adds at
        what each step costs the calls, by which they share it (the tail's steps, whose spectra
        and samples come from memory, and the head's forward transform above their arithmetic).
        Tests and benchmarks read it between calls to see how evenly the work falls, whatever
        the load of the machine. */
    struct WorkCounts
    {
        uint64_t multiplyAdds = 0;
        uint64_t transforms = 0;
        uint64_t cost = 0;
    };

    /** Audio thread (or the thread that calls process while audio is stopped). */
    WorkCounts workCounts() const noexcept
    {
        return { work.multiplyAdds + (8 * halfMultiplyAdds + shortWork) / 16, work.transforms, (8 * costHalves + shortWork) / 16 };
    }

    /** The most a delivery's adoption gives back at one block start: a replaced history, a head
        that found the slot table full, a waiting tail it replaces, and the previous tail. */
    static constexpr int deliveryRetirements = 4;

private:
    struct Slot
    {
        IrPartitions* set = nullptr;
        uint64_t lastUsed = ~static_cast<uint64_t> (0);
    };

    struct Retired
    {
        IrPartitions* set = nullptr;
        SpectrumHistory* history = nullptr;
    };

    using Block = std::array<float, blockSize>;
    /** Both channels' split spectra, laid out as one partition of IrPartitions. */
    using StereoSpectrum = std::array<float, IrPartitions::partitionStride>;

    /** One tail set's output for one tail partition's span of blocks (target): its partitions
        against the tail's input windows, then the inverse transforms, worked through a step at
        a time over the calls before the span starts. After the inverse transforms, values holds
        each channel's output for the span (channel c from c x (values' size / 2)). */
    struct TailJob
    {
        const IrPartitions* set = nullptr; // null: the entry is free
        int64_t target = -1;
        int done = 0;     // partition channels summed (two per partition)
        int inverted = 0; // steps of the inverse transforms done (both channels)
        bool finished = false;
        int owed = 0;  // work owed to the job by the calls so far and not yet done (negative: ahead)
        int index = 0; // its sums in the tail spectra (SpectrumHistory::jobSums, jobParted)
    };

    /** The coming block's head sum over the blocks played 2 .. d - 1 blocks before it (the last
        two are the short level's). */
    struct HeadJob
    {
        bool valid = false;
        uint64_t target = 0;
        int lastJ = 0, nextJ = 2;
        alignas (64) StereoSpectrum sum{};
    };

    static constexpr int tailJobCount = SpectrumHistory::jobCount;

    static constexpr int shortSize = IrPartitions::shortSize;
    static constexpr int shortRingSize = IrPartitions::shortPartitions;
    /** Both channels' split spectra of a short block, laid out as a short partition. */
    using ShortSpectrum = std::array<float, IrPartitions::shortStride>;

    /** A short block played: the head slots it went through, and whether it was windowed. */
    struct ShortEntry
    {
        int oldSlot = -1, newSlot = -1;
        bool windowed = false;
    };

    /** The block finished last, still to be transformed into the head's ring (entry) and, for a
        switch block, the fade ring (fade, -1 none); windowedEntry: the ring takes its windowed
        part (a switch block with nothing played before it). */
    struct BlockForward
    {
        bool due = false;
        int entry = -1;
        int fade = -1;
        bool windowedEntry = false;
        int channelsDone = 0;
    };

    /** What the convolver holds from prepare on: the head's frequency-domain delay line (the
        spectra of the last blocks played, with the head slots each was played through; entry e
        laid out as a partition of IrPartitions) and the last samples played, both channels,
        which the tail's windows are transformed from. */
    struct PlayedInput
    {
        int32_t headCapacity = 0;
        int32_t inputLength = 0;        // samples per channel of the input ring
        AlignedFloats values;           // headCapacity x IrPartitions::partitionStride
        AlignedFloats input;            // 2 x inputLength, sample t of the input at t modulo inputLength
        std::vector<int32_t> headSlot;  // head slot current when the block was played, -1 none
        std::vector<int32_t> nextSlot;  // the new head's slot when the block was a switch block
        std::vector<int32_t> fadeIndex; // fade ring entry of a switch block's windowed spectrum

        float* entry (int e) noexcept { return values.data() + static_cast<size_t> (e) * IrPartitions::partitionStride; }
        float* samples (int channel) noexcept { return input.data() + static_cast<size_t> (channel) * static_cast<size_t> (inputLength); }
    };

    void multiplyAdd (float* sum, const float* x, const float* h, int spectra) noexcept;
    void multiplySubtract (float* sum, const float* x, const float* h, int spectra) noexcept;
    bool isIdle() const noexcept;
    void forgetState() noexcept;
    void forgetTailInput() noexcept;
    void silenceWhileIdle (float* left, float* right, int count) noexcept;
    /** Takes count input samples into the block and the short block at blockFill. */
    void takeInput (float* const* channels, int offset, int count) noexcept;
    /** The short level's output for the short block so far. */
    void convolveShort() noexcept;
    void addShortTerms (float* sum, const float* plain, const float* windowed, int oldSlot, int newSlot, int k) noexcept;
    void startShortBlock() noexcept;
    void stepShortJob() noexcept;
    void endShortBlock() noexcept;
    void spreadShortWork (int count) noexcept;
    void forgetShortLevel() noexcept;
    /** Writes the output at blockFill over the count input samples. */
    void writeOutput (float* const* channels, int offset, int count) noexcept;
    void startBlock() noexcept;
    void endBlock() noexcept;
    void storeBlockInHistory() noexcept;
    void computeHeadSums() noexcept;
    void computeTailOutput() noexcept;
    void computeTailSet (const IrPartitions* set, int outIndex) noexcept;
    void startTailCrossfade() noexcept;
    void adoptHistory (SpectrumHistory* newHistory) noexcept;
    int assignSlot (IrPartitions* set) noexcept;
    const IrPartitions* slotSet (int slot) const noexcept;
    void freeIdleSlots() noexcept;
    void zeroSignalState() noexcept;

    // The work for the coming block, spread over the calls of the block being played.
    int historyFillAt (uint64_t target) const noexcept;
    int entryAt (int lag, uint64_t target) const noexcept;
    int headTermsAt (uint64_t target) const noexcept;
    void restartHeadJob (uint64_t target) noexcept;
    void stepHeadJob() noexcept;
    /** Two of the head job's terms in one pass where they can go so, else one; returns how many. */
    int stepHeadTerms() noexcept;
    void stepHeadInverse (int channels) noexcept;
    void stepBlockForward (int channels) noexcept;
    void finishBlockForward() noexcept;
    int forwardLanes() const noexcept;
    int headUnitsLeft() const noexcept;
    int headStepWeight() const noexcept;
    int stepHeadWork (int credit) noexcept;
    int64_t tailSpanOf (uint64_t blockIndex) const noexcept { return static_cast<int64_t> (blockIndex / static_cast<uint64_t> (tailBlocks)); }
    /** Stores the block in the input ring; true when it holds a sample that is not zero. */
    bool storeTailInput() noexcept;
    void startTailWindow() noexcept;
    int64_t windowFirstBlock (int64_t window) const noexcept;
    bool isWindowSilent (int64_t window) const noexcept;
    /** The window's samples: both channels transformed at once into a tail entry. */
    void transformWindow (int64_t window, float* entry) noexcept;
    void gatherWindowLanes (const float* ring, int64_t start, int first, int lanes, const float** in) noexcept;
    void dropLostWindows() noexcept;
    bool isTailSilent() const noexcept;
    void giveBackSpectra() noexcept;
    void takeOfferedHistory() noexcept;
    void updateHistoryRequest (bool blockSounded) noexcept;
    int stepTailWindow (int credit) noexcept;
    void finishWindowStep() noexcept;
    void finishTailWindow() noexcept;
    TailJob* findTailJob (const IrPartitions& set, int64_t target) noexcept;
    void planTailJob (const IrPartitions* set, int64_t target) noexcept;
    const TailJob& finishTailJob (const IrPartitions& set, int64_t target) noexcept;
    int stepTailJob (TailJob& job, int credit) noexcept;
    int tailUnitsLeft (const TailJob& job) const noexcept;
    int tailStepWeight (const TailJob& job) const noexcept;
    int windowUnitsLeft() const noexcept;
    int windowStepWeight() const noexcept;
    void planNextBlock() noexcept;
    void planIncomingTail() noexcept;
    void invalidateJobs (const IrPartitions* set) noexcept;
    void spreadNextBlockWork (int count) noexcept;

    int retireRoom() const noexcept;
    void retire (IrPartitions* set, SpectrumHistory* historyToFree) noexcept;
    void freeHeld();

    rvb::RealFft fft{ 1024 };
    rvb::RealFft shortFft{ 2 * IrPartitions::shortSize };
    const detail::SpectralKernels& kernels;
    double sampleRate = 48000.0;
    int headPartitionCount = 0;
    int switchBlockCount = 4;
    std::vector<Slot> slots;
    int currentSlot = -1, blockOldSlot = -1, blockNewSlot = -1;
    bool switching = false;
    IrPartitions* currentTail = nullptr;
    IrPartitions* previousTail = nullptr;
    IrPartitions* waitingTail = nullptr;
    bool tailWaiting = false;
    int fadeRemaining = 0, fadeLength = 0;
    double sumCross = 0.0, sumNew = 0.0, sumOld = 0.0;
    float correlation = 1.0f;
    IrPartitions* pendingHead = nullptr;
    IrPartitions* pendingTail = nullptr;
    bool pending = false;
    PlayedInput played;
    HistorySupply supply = HistorySupply::atPrepare;
    SpectrumHistory* history = nullptr;
    SpectrumHistory* pendingHistory = nullptr;
    std::atomic<int32_t> historySamples{ 0 };
    std::atomic<SpectrumHistory*> offeredHistory{ nullptr }; // written non-null by the render thread only
    std::atomic<uint32_t> offeredAtMs{ 0 };                  // when the waiting offer was made
    std::atomic<bool> historyWanted{ false };                // raised by the audio thread, read by the render thread
    std::atomic<int32_t> wantedBlocks{ 0 };                  // prepare, the render thread and the audio thread
    int64_t lastSoundBlock = -1;                             // the newest block stored with sound since the input was forgotten
    int64_t owedFrom = -1;                                   // the oldest window made without spectra that may hold sound, -1 none
    bool soundWithoutSpectra = false;                        // a block sounded while none were held: they are wanted
    int64_t missedWindows = 0;                               // sounding windows lost before spectra came
    int64_t missedSpans = 0;                                 // tail spans played without windows owed
    int64_t lastMissedSpan = -1;
    bool blockStarted = false;
    int blockFill = 0;
    int historyHead = -1;
    int historyFill = 0;
    uint64_t blockCounter = 0;

    bool callStartedBlock = false;

    std::array<std::array<float, 2 * blockSize>, 2> inputBlock{};
    // The block finished last (zeros after it) and its windowed part, for its transforms.
    std::array<std::array<float, 2 * blockSize>, 2> finishedBlock{};
    std::array<std::array<float, 2 * blockSize>, 2> windowedInput{};
    // The head's result for the block being played and for the next one.
    std::array<std::array<float, 2 * blockSize>, 2> resultBuffer{};
    std::array<std::array<float, 2 * blockSize>, 2> nextResult{};
    BlockForward blockForward;
    int headInverted = 0; // channels of the coming block's sum transformed back
    int headOwed = 0;
    int64_t spareOwed = 0; // owed to jobs that finished (negative: done ahead), spent by the others // the calls' share of the coming block's head work not yet done (negative: ahead)

    // The first level: the room's first two blocks in short partitions, the input in short
    // blocks transformed as far as they are played, zero latency for calls of any length.
    std::array<std::array<float, 2 * shortSize>, 2> shortInput{};
    std::array<std::array<float, 2 * shortSize>, 2> shortWindowed{};
    std::array<std::array<float, 2 * shortSize>, 2> shortResult{};
    std::array<std::array<float, shortSize>, 2> shortOverlap{};
    alignas (64) ShortSpectrum shortSpectrum{};
    alignas (64) ShortSpectrum shortWindowedSpectrum{};
    alignas (64) ShortSpectrum shortSum{};
    alignas (64) ShortSpectrum shortNext{};
    alignas (64) ShortSpectrum shortAcc{};
    AlignedFloats shortRing; // shortRingSize entries, each a plain and a windowed ShortSpectrum
    std::array<ShortEntry, shortRingSize> shortEntries{};
    int shortHead = -1, shortFill = 0;
    int shortNextJ = 0, shortNextLast = 0; // the next short block's sum: next term, last term
    uint64_t shortWork = 0;                // the short level's work, in sixteenths of a multiply-add
    std::array<Block, 2> overlap{};
    std::array<Block, 2> tailOut{};
    // per tail set (current, previous) and channel
    std::array<std::array<Block, 2>, 2> tailSetOut{};
    // The tail in partitions of tailBlocks blocks, its transforms twice that long.
    int tailBlocks = 8;
    AlignedFloats subSpectra;      // a window's 1024-point spectra of its interleaved samples
    AlignedFloats laneSamples;     // the samples of the 1024-point transforms of one step
    int64_t tailNewest = -1;       // newest input window transformed
    int64_t tailWindows = 0;       // windows held, counting back from tailNewest
    int64_t windowDue = -1;        // the window being transformed, -1 none
    int64_t windowEnd = 0;         // the input sample its samples end before
    uint64_t windowDeadline = 0;   // the block at whose start it must be done
    int windowSteps = 0;           // its steps done (both channels)
    int windowOwed = 0;            // work owed to it and not yet done (negative: ahead)
    uint64_t halfMultiplyAdds = 0; // single-channel multiply-adds and the bins' passes, in halves
    uint64_t costHalves = 0;       // the work but the short level's at its cost, in halves
    Block fadeWindow{};
    AlignedFloats fadeRing; // (d + 2) entries, each laid out as a StereoSpectrum
    int fadeRingSize = 0, fadeRingWrite = 0;
    HeadJob headJob;
    WorkCounts work;
    std::array<TailJob, tailJobCount> tailJobs;

    juce::AbstractFifo retireFifo{ retireQueueSize };
    std::array<Retired, retireQueueSize> retired{};
};
} // namespace rev
