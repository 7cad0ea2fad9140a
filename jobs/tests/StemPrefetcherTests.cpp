/*
 * Checks the prefetcher that brings the audio around the play position into memory: the window it
 * computes, its list of weakly held sources, the life of the shared instance and a pass over a
 * mapped file. A source notes its play position, is added to the list, and a pass then reads its
 * window. Some tests run the pass themselves to get a repeatable result, others hold a handle so
 * that the shared service exists. Use counts of the sources show that a registration keeps none of
 * them alive.
 */
#include "jobs/DecayTracker.h"
#include "jobs/StemPrefetcher.h"
#include "jobs/StemSource.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace rev;

TEST (StemPrefetcher, TheWindowRunsFromHalfASecondBeforeToFourSecondsAfterThePlayPosition)
{
    struct Case
    {
        const char* name;
        std::int64_t position;
        double rate;
        std::int64_t start, count;
    };
    // The count is 4.5 s at any position: 4.5 * 44100 = 198450. The window isn't clipped to the
    // source, so the first case starts at -21050. At 44100.7 Hz, half a second is 22050.35 and the
    // count 198453.15, both cut to whole samples. The largest hint is capped at 2^60, which leaves
    // room to add and subtract without overflowing 64 bits.
    const Case cases[] = {
        { "near the start: the part before sample 0 is skipped by the reads", 1000, 44100.0, 1000 - 22050, 198450 },
        { "at 48 kHz", 480000, 48000.0, 456000, 216000 },
        { "whole samples, truncated", 0, 44100.7, -22050, 198453 },
        // The playing thread stores the position past each block, trunc (position + count x
        // speed): at any speed the window is in source samples from that hint.
        { "after a block of 512 at speed 2 from 44100", 45124, 44100.0, 45124 - 22050, 198450 },
        { "past the end of the source", 10'000'000'000, 96000.0, 10'000'000'000 - 48000, 432000 },
        { "a wild hint stays computable", std::numeric_limits<std::int64_t>::max(), 44100.0, (std::int64_t{ 1 } << 60) - 22050, 198450 },
    };
    for (const auto& c : cases)
    {
        const auto window = prefetchWindow (c.position, c.rate);
        EXPECT_EQ (window.start, c.start) << c.name;
        EXPECT_EQ (window.count, c.count) << c.name;
    }
}

TEST (StemPrefetcher, APassDropsReleasedSourcesKeepsDuplicatesAndHoldsNoneAfterwards)
{
    StemPrefetcher prefetcher; // not started: the test runs the passes
    auto kept = std::make_shared<StemSource>();
    auto released = std::make_shared<StemSource>();
    // The contents are filled in by hand and no original is set, so the test is about the list and
    // not about reading.
    StemSourceTestAccess::contents (*kept).sampleRate = 48000.0;
    kept->notePlayPosition (96000);
    prefetcher.add (kept);
    prefetcher.add (kept);
    prefetcher.add (released);
    EXPECT_EQ (prefetcher.registeredCount(), 3u);

    released.reset();
    prefetcher.prefetchPass();
    EXPECT_EQ (prefetcher.registeredCount(), 2u) << "the released source is gone, the one registered twice stays twice";
    // A pass has to lock the weak references while it works; a lock left over would show as a
    // count above 1.
    EXPECT_EQ (kept.use_count(), 1) << "the pass holds no source once it is over";

    kept.reset();
    prefetcher.prefetchPass();
    EXPECT_EQ (prefetcher.registeredCount(), 0u);
}

TEST (StemPrefetcher, TheSharedInstanceRunsWhileHeldAndKeepsNoSourceAlive)
{
    auto source = std::make_shared<StemSource>();
    StemPrefetcher::addToInstance (source);
    EXPECT_FALSE (SharedService<StemPrefetcher>::exists()) << "a registration makes no prefetcher";
    {
        // The handle creates the service and, as the only one, destroys it at the end of the
        // block.
        const SharedServiceHandle<StemPrefetcher> prefetcher;
        EXPECT_TRUE (prefetcher->isThreadRunning());
        EXPECT_EQ (prefetcher->getThreadName(), "Corvane prefetch");
        StemPrefetcher::addToInstance (source);
        // One and not two: the registration made before the service existed was dropped, not kept
        // for later.
        EXPECT_EQ (prefetcher->registeredCount(), 1u);
    }
    EXPECT_FALSE (SharedService<StemPrefetcher>::exists());
    EXPECT_EQ (source.use_count(), 1) << "the list held a weak reference only";
}

namespace
{
/** Whether each page of the file's mapping in this process is in memory, from /proc/self/maps and
    mincore; empty when the file is not mapped. */
std::vector<bool> residentPages (const juce::File& file)
{
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    const auto path = file.getFullPathName().toStdString();
    while (std::getline (maps, line))
    {
        // The path ends the line in /proc/self/maps, so only the end of the line is compared.
        if (line.size() < path.size() || line.compare (line.size() - path.size(), path.size(), path) != 0)
            continue;
        std::uintptr_t from = 0, to = 0;
        unsigned long long offset = 0;
        // Only a mapping from offset 0 will do, so that index p in the result is page p of the
        // file.
        if (std::sscanf (line.c_str(), "%lx-%lx %*s %llx", &from, &to, &offset) != 3 || offset != 0)
            continue;
        const auto page = static_cast<size_t> (sysconf (_SC_PAGESIZE));
        // mincore writes one byte per page, so the length is rounded up to whole pages.
        std::vector<unsigned char> flags ((to - from + page - 1) / page);
        if (mincore (reinterpret_cast<void*> (from), to - from, flags.data()) != 0)
            return {};
        std::vector<bool> resident;
        // Only the lowest bit tells residency; the others are reserved.
        for (const auto f : flags)
            resident.push_back ((f & 1) != 0);
        return resident;
    }
    return {};
}

/** Writes the file's pages to disk and drops them from the page cache. */
void evictFromMemory (const juce::File& file)
{
    // The sync has to come before the advice, as the kernel doesn't drop pages that are still
    // waiting to be written.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    ::fdatasync (fd);
    ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close (fd);
}
} // namespace

TEST (StemPrefetcher, APassBringsThePagesOfTheWindowIntoMemory)
{
    rev::testing::TempFolder work;
    const auto file = work / "original.wav";
    constexpr int frames = 12 * 44100;
    {
        // The block ends the writer's life, and with it the writing of the file, before the pages
        // are evicted.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 44100.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (2, frames);
        buffer.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
    }
    evictFromMemory (file);

    // Built by hand, so that neither the envelopes nor the process-wide prefetcher touch it.
    auto source = std::make_shared<StemSource>();
    auto& built = StemSourceTestAccess::contents (*source);
    built.original = openProcessedWav (file).value();
    built.sampleRate = 44100.0;
    built.length = frames;
    source->notePlayPosition (8 * 44100);
    // Taken after the open, since the file must be mapped to be found, and before the pass, to
    // have something to compare with.
    const auto before = residentPages (file);
    ASSERT_FALSE (before.empty());

    StemPrefetcher prefetcher;
    prefetcher.add (source);
    prefetcher.prefetchPass();
    const auto after = residentPages (file);
    ASSERT_EQ (after.size(), before.size());

    // 8 bytes a frame: the window [7.5 s, 12 s) is the file's last 4.5 s; pages well before it
    // (beyond the kernel's read-around) stay out unless they were in memory already.
    const auto bytesPerSecond = 44100.0 * 8.0;
    const auto page = static_cast<double> (sysconf (_SC_PAGESIZE));
    // The added 4096 bytes leave room for the header. With 4 KiB pages the window starts at page
    // 647, and the pages checked as lying before it end at 516, which leaves 1.5 s of audio
    // between them for read-around.
    const auto firstInWindow = static_cast<size_t> (std::ceil ((7.5 * bytesPerSecond + 4096.0) / page));
    const auto lastBeforeWindow = static_cast<size_t> (6.0 * bytesPerSecond / page);
    // If more than two of the window's pages were in memory beforehand, the eviction had no effect
    // and the pass would prove nothing.
    if (std::count (before.begin() + static_cast<std::ptrdiff_t> (firstInWindow), before.end(), true) > 2)
        GTEST_SKIP() << "this file system keeps the file in memory: residency can't be told here";
    for (size_t p = firstInWindow; p + 1 < after.size(); ++p)
        EXPECT_TRUE (after[p]) << "page " << p << " of the window";
    // Page 0 is left out, as it holds the header that opening the file reads.
    for (size_t p = 1; p < lastBeforeWindow; ++p)
        EXPECT_EQ (after[p], before[p]) << "page " << p << " before the window";
}

TEST (StemPrefetcher, RegistrationsRacingTheTeardownNeverReachADeletedService)
{
    // Sources opened on worker threads while the last processor drops the services and a new one
    // makes them again: each registration finds a live instance or none (the sanitizer build
    // checks the rest).
    auto source = std::make_shared<StemSource>();
    std::atomic<bool> isDone{ false };
    std::atomic<int> registrations{ 0 };
    std::vector<std::thread> openers;
    for (int i = 0; i < 4; ++i)
        openers.emplace_back ([&]
                              {
                                  while (!isDone)
                                  {
                                      StemPrefetcher::addToInstance (source);
                                      DecayTracker::addToInstance (source);
                                      ++registrations;
                                  } });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // The loop header has no increment: a round counts only once a registration has happened since
    // the last one, so 200 rounds can't pass without the openers running. The deadline bounds the
    // test on a slow build.
    for (int teardowns = 0; teardowns < 200 && std::chrono::steady_clock::now() < deadline;)
    {
        if (registrations.exchange (0) == 0)
        {
            std::this_thread::yield();
            continue;
        }
        {
            // The handles go in reverse order at the end of the block, the tracker before the
            // prefetcher, while the openers keep registering.
            const SharedServiceHandle<StemPrefetcher> prefetcher;
            const SharedServiceHandle<DecayTracker> tracker;
            std::this_thread::yield();
        }
        ++teardowns;
    }
    // Set before the joins, which would otherwise wait forever. The threads use the locals by
    // reference, so they must be joined before the test returns.
    isDone = true;
    for (auto& t : openers)
        t.join();
    EXPECT_FALSE (SharedService<StemPrefetcher>::exists() || SharedService<DecayTracker>::exists());
    EXPECT_EQ (source.use_count(), 1);
}
