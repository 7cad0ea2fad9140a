/*
 * Splits crash recording into a start that may allocate and a signal handler that may not.
 * startRecorder opens the folders, picks a random report name, builds the minidump and the
 * buffers, and installs the handlers last. On a fatal signal, onFatalSignal has recordCrash put
 * the time, thread and exception code into the ready dump, write it out, and then replace the
 * index with a copy holding one more entry. Both sides share one Prepared object without a lock,
 * so whatever the handler reads must be in place before the handlers are installed.
 */
#include "platform/crash/CrashRecorder.h"

#include "platform/files/OwnFolder.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace rev::platform::crash
{
namespace
{
constexpr std::array<int, 6> caughtSignals{ SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };
constexpr std::size_t headerBytes = 32;
constexpr std::size_t directoryBytes = 3 * 12;
constexpr std::size_t miscBytes = 24;
constexpr std::size_t exceptionBytes = 168;
constexpr std::size_t moduleBytes = 108;
// Each part starts where the one before it ends: 32 + 36 puts the miscellaneous stream at 68, the
// exception at 92, the module list at 260 and, after its count and single entry, the module name
// at 372.
constexpr std::size_t miscRva = headerBytes + directoryBytes;
constexpr std::size_t exceptionRva = miscRva + miscBytes;
constexpr std::size_t moduleListRva = exceptionRva + exceptionBytes;
constexpr std::size_t moduleNameRva = moduleListRva + 4 + moduleBytes;
constexpr std::size_t indexEntryBytes = 56;
// 1 MiB. An index that fills the whole read buffer is refused, since it may have been cut off.
constexpr std::size_t maxIndexBytes = 1 << 20;
constexpr std::uint32_t indexMagic = 0x43504144; // 'CPAD' (bytes "DAPC")
constexpr const char* metadataName = "metadata";
// Never blocking on a FIFO and never through a link planted in a file's place.
constexpr int handlerOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

/** Everything the handler touches, prepared before any crash. */
struct Prepared
{
    bool running = false;
    std::vector<unsigned char> dump;       // the minidump with all but the times filled in
    std::vector<unsigned char> indexRead;  // the old index, read in the handler
    std::vector<unsigned char> indexWrite; // the new index, built in the handler
    std::array<unsigned char, 16> uuid{};
    std::string reportPath; // full path, the index's string
    std::string reportName; // below reportsFolder
    std::string metadataTemporaryName;
    // The database and its "reports", opened and checked at start: the handler's files are
    // opened below these descriptors, so a folder swapped for a link later changes nothing.
    int databaseFolder = -1;
    int reportsFolder = -1;
    std::vector<char> alternateStack;
    // Same order as caughtSignals; installHandlers fills it and stopRecorder puts it back.
    std::array<struct sigaction, caughtSignals.size()> previous{};
};

Prepared& prepared()
{
    static auto* state = new Prepared(); // never destroyed: a late crash may still need it
    return *state;
}

// Writes the lowest byte first whatever the processor's own order: 0x43504144 becomes 44 41 50 43.
void put32 (unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char> (value >> (8 * i));
}

void put64 (unsigned char* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char> (value >> (8 * i));
}

std::uint32_t get32 (const unsigned char* at)
{
    return static_cast<std::uint32_t> (at[0]) | (static_cast<std::uint32_t> (at[1]) << 8) | (static_cast<std::uint32_t> (at[2]) << 16)
           | (static_cast<std::uint32_t> (at[3]) << 24);
}

/** UTF-8 to UTF-16LE code units; a malformed byte becomes U+FFFD. */
std::vector<unsigned char> utf16Bytes (const std::string& text)
{
    std::vector<unsigned char> out;
    auto unit = [&out] (std::uint32_t u)
    {
        out.push_back (static_cast<unsigned char> (u & 0xFF));
        out.push_back (static_cast<unsigned char> (u >> 8));
    };
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        // The lead byte's top bits give the number of bytes that follow, -1 for a byte that can't
        // start a sequence. E2 82 AC has two more; 2, then 0x82, then 0x20AC build up in cp and go
        // out as AC 20.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1
                               : (c >> 4) == 14  ? 2
                               : (c >> 3) == 30  ? 3
                                                 : -1;
        std::uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F)
                                        : extra == 2   ? (c & 0x0F)
                                                       : (c & 0x07);
        // A byte that can't lead, or a sequence running past the end of the text, costs one U+FFFD
        // and one byte, so decoding resumes at the very next byte.
        if (extra < 0 || i + static_cast<std::size_t> (extra) >= text.size())
        {
            unit (0xFFFD);
            ++i;
            continue;
        }
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char> (text[i + static_cast<std::size_t> (k)]) & 0x3F);
        i += static_cast<std::size_t> (extra) + 1;
        // Code points beyond 16 bits need a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, which gives D83D and DE00.
        if (cp >= 0x10000)
        {
            unit (0xD800 + ((cp - 0x10000) >> 10));
            unit (0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        else
        {
            unit (cp);
        }
    }
    return out;
}

// Lays the whole dump out in one block that starts zeroed, so fields not set here or in
// recordCrash stay 0. The executable's name comes last because its length is the only one that
// varies.
std::vector<unsigned char> dumpTemplate (const RecorderOptions& options)
{
    const auto name = utf16Bytes (options.executablePath);
    std::vector<unsigned char> dump (moduleNameRva + 4 + name.size(), 0);
    std::memcpy (dump.data(), "MDMP", 4);
    put32 (dump.data() + 4, 0xA793);
    put32 (dump.data() + 8, 3);
    put32 (dump.data() + 12, static_cast<std::uint32_t> (headerBytes));
    // Each row holds a stream's type, size and offset, in the order in which the directory stores
    // them.
    const std::array<std::array<std::size_t, 3>, 3> streams{ { { 15, miscBytes, miscRva },
                                                               { 6, exceptionBytes, exceptionRva },
                                                               { 4, 4 + moduleBytes, moduleListRva } } };
    for (std::size_t i = 0; i < streams.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            put32 (dump.data() + headerBytes + 12 * i + 4 * k, static_cast<std::uint32_t> (streams[i][k]));
    auto* misc = dump.data() + miscRva;
    put32 (misc, static_cast<std::uint32_t> (miscBytes));
    // The second flag bit says that the start time below is valid, so it is set only when one was
    // given.
    put32 (misc + 4, options.processStartMs > 0 ? 3u : 1u);
    put32 (misc + 8, static_cast<std::uint32_t> (options.processId));
    put32 (misc + 12, static_cast<std::uint32_t> (options.processStartMs / 1000));
    put32 (dump.data() + moduleListRva, 1);
    put32 (dump.data() + moduleListRva + 4 + 20, static_cast<std::uint32_t> (moduleNameRva));
    put32 (dump.data() + moduleNameRva, static_cast<std::uint32_t> (name.size()));
    std::memcpy (dump.data() + moduleNameRva + 4, name.data(), name.size());
    return dump;
}

// A write may take fewer bytes than asked, so this goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
bool writeAllBytes (int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t> (written);
    }
    return true;
}

/** Reads the current index into the preallocated buffer; its valid length, or 0. Signal-safe. */
std::size_t readIndex (Prepared& state)
{
    const int fd = ::openat (state.databaseFolder, metadataName, O_RDONLY | handlerOpenFlags);
    if (fd < 0)
        return 0;
    struct stat status
    {
    };
    // Opening without blocking lets even a FIFO open, so anything but a regular file is turned
    // away here before the first read.
    if (::fstat (fd, &status) != 0 || !S_ISREG (status.st_mode))
    {
        ::close (fd);
        return 0;
    }
    std::size_t length = 0;
    while (length < state.indexRead.size())
    {
        const auto got = ::read (fd, state.indexRead.data() + length, state.indexRead.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += static_cast<std::size_t> (got);
    }
    ::close (fd);
    const auto* bytes = state.indexRead.data();
    // Returning 0 for an unusable index makes buildIndex start a new one that holds this crash
    // alone.
    if (length < 16 || length >= state.indexRead.size() || get32 (bytes) != indexMagic || get32 (bytes + 4) != 1)
        return 0;
    const auto count = get32 (bytes + 8);
    // The entries the header promises must lie within the bytes read: a count of 2 needs 16 + 2 *
    // 56 = 128. buildIndex relies on this when it subtracts to find the length of the strings.
    if (count >= 100000 || 16 + static_cast<std::size_t> (count) * indexEntryBytes > length)
        return 0;
    return length;
}

/** Builds the old index plus this crash's entry in the write buffer; its length. Signal-safe. */
std::size_t buildIndex (Prepared& state, std::size_t oldLength, std::int64_t createdSeconds)
{
    // The layout is a 16-byte header, the entries, then the strings. The new entry goes between
    // the old entries and the old strings. With 2 entries and 60 bytes of strings, it lands at 128
    // and the strings move from 128 to 184.
    const auto count = oldLength == 0 ? 0u : get32 (state.indexRead.data() + 8);
    const std::size_t entries = 16 + static_cast<std::size_t> (count) * indexEntryBytes;
    const std::size_t oldStrings = oldLength == 0 ? 0 : oldLength - entries;
    const std::size_t total = entries + indexEntryBytes + oldStrings + state.reportPath.size() + 1;
    if (total > state.indexWrite.size())
        return 0;
    auto* out = state.indexWrite.data();
    // Clearing also supplies the zero byte that ends the new path, which is copied without one.
    std::memset (out, 0, total);
    put32 (out, indexMagic);
    put32 (out + 4, 1);
    put32 (out + 8, count + 1);
    if (entries > 16)
        std::memcpy (out + 16, state.indexRead.data() + 16, entries - 16);
    auto* entry = out + entries;
    std::memcpy (entry, state.uuid.data(), 16);
    // String offsets count from the start of the strings, so old entries stay right when the
    // strings move, and the new path begins where the old strings end.
    put32 (entry + 16, static_cast<std::uint32_t> (oldStrings));
    put64 (entry + 24, static_cast<std::uint64_t> (createdSeconds));
    put32 (entry + 44, 2);
    auto* strings = entry + indexEntryBytes;
    if (oldStrings > 0)
        std::memcpy (strings, state.indexRead.data() + entries, oldStrings);
    std::memcpy (strings + oldStrings, state.reportPath.data(), state.reportPath.size());
    return total;
}

// The dump is complete before the index is touched, so the index never names a report that failed
// to be written. A failing step just returns, as nobody is left to tell.
void recordCrash (int signalNumber)
{
    auto& state = prepared();
    struct timespec now
    {
    };
    ::clock_gettime (CLOCK_REALTIME, &now);
    auto* dump = state.dump.data();
    put32 (dump + 20, static_cast<std::uint32_t> (now.tv_sec));
    put32 (dump + exceptionRva, static_cast<std::uint32_t> (::syscall (SYS_gettid)));
    put32 (dump + exceptionRva + 8, exceptionCodeForSignal (signalNumber));

    // The name was fixed at start, so O_EXCL lets just one handler run create the report; another
    // run in the same process returns here and leaves the index alone.
    const int dumpFd = ::openat (state.reportsFolder, state.reportName.c_str(), O_CREAT | O_EXCL | O_WRONLY | handlerOpenFlags, 0600);
    if (dumpFd < 0)
        return;
    const bool dumpWritten = writeAllBytes (dumpFd, dump, state.dump.size());
    ::close (dumpFd);
    if (!dumpWritten)
        return;

    const auto length = buildIndex (state, readIndex (state), now.tv_sec);
    if (length == 0)
        return;
    // An earlier process with the same id may have left this file behind, and O_EXCL would then
    // fail.
    const char* temporary = state.metadataTemporaryName.c_str();
    ::unlinkat (state.databaseFolder, temporary, 0);
    const int indexFd = ::openat (state.databaseFolder, temporary, O_CREAT | O_EXCL | O_WRONLY | handlerOpenFlags, 0600);
    if (indexFd < 0)
        return;
    const bool indexWritten = writeAllBytes (indexFd, state.indexWrite.data(), length);
    ::close (indexFd);
    // The rename replaces whatever stands at "metadata" (a link or a FIFO) rather than entering it.
    if (indexWritten)
        ::renameat (state.databaseFolder, temporary, state.databaseFolder, metadataName);
    else
        ::unlinkat (state.databaseFolder, temporary, 0);
}

extern "C" void onFatalSignal (int signalNumber, siginfo_t*, void*)
{
    // The signal stays blocked while its handler runs, so the one raised at the end is delivered
    // only once the handler returns.
    const int savedErrno = errno;
    recordCrash (signalNumber);
    errno = savedErrno;
    // The handler was reset on entry: the signal raised again (or the fault repeated on return)
    // ends the process as it would have without the recorder.
    ::raise (signalNumber);
}

// The first three groups are read lowest byte first, the rest in byte order: bytes 01 02 03 04
// start the text with "04030201". The index stores the same 16 bytes unchanged.
std::string uuidText (const std::array<unsigned char, 16>& b)
{
    char text[40];
    std::snprintf (text, sizeof (text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", get32 (b.data()),
                   static_cast<unsigned> (b[4] | (b[5] << 8)), static_cast<unsigned> (b[6] | (b[7] << 8)), b[8], b[9], b[10], b[11],
                   b[12], b[13], b[14], b[15]);
    return text;
}

// Setting -1 makes a second call harmless and keeps a reused descriptor number from being closed
// by mistake.
void closeFolders (Prepared& state)
{
    for (int* fd : { &state.databaseFolder, &state.reportsFolder })
    {
        if (*fd >= 0)
            ::close (*fd);
        *fd = -1;
    }
}

// A short read counts as failure, and startRecorder then refuses to start rather than use a partly
// zero name.
bool fillRandom (std::array<unsigned char, 16>& bytes)
{
    const int fd = ::open ("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::read (fd, bytes.data(), bytes.size()) == static_cast<ssize_t> (bytes.size());
    ::close (fd);
    return ok;
}

bool installHandlers (Prepared& state)
{
    // An alternate stack lets the handler run even when the thread's own stack has overflowed. It
    // holds for the calling thread alone.
    stack_t stack{};
    stack.ss_sp = state.alternateStack.data();
    stack.ss_size = state.alternateStack.size();
    ::sigaltstack (&stack, nullptr);
    struct sigaction action
    {
    };
    action.sa_sigaction = onFatalSignal;
    // SA_RESETHAND restores the default action on entry, so the signal raised again ends the
    // process instead of entering the handler once more.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset (&action.sa_mask);
    for (std::size_t i = 0; i < caughtSignals.size(); ++i)
        if (::sigaction (caughtSignals[i], &action, &state.previous[i]) != 0)
            return false;
    return true;
}
} // namespace

std::uint32_t exceptionCodeForSignal (int signalNumber)
{
    switch (signalNumber)
    {
        case SIGSEGV:
        case SIGBUS:
            return 0xC0000005u;
        case SIGILL:
            return 0xC000001Du;
        case SIGFPE:
            return 0xC0000094u;
        case SIGABRT:
            return 0x40000015u;
        case SIGTRAP:
            return 0x80000003u;
        default:
            return static_cast<std::uint32_t> (signalNumber);
    }
}

bool startRecorder (const RecorderOptions& options)
{
    auto& state = prepared();
    if (state.running || options.databasePath.empty())
        return false;
    // The results of mkdir are ignored because the folders may already exist; openOwnFolder
    // decides whether they can be used.
    const auto reports = options.databasePath + "/reports";
    ::mkdir (options.databasePath.c_str(), 0700);
    ::mkdir (reports.c_str(), 0700);
    closeFolders (state);
    // Both folders must be real folders of ours, not links to folders elsewhere.
    state.databaseFolder = openOwnFolder (options.databasePath);
    state.reportsFolder = state.databaseFolder < 0 ? -1 : openOwnFolder (reports);
    if (state.reportsFolder < 0 || !fillRandom (state.uuid))
    {
        closeFolders (state);
        return false;
    }
    // From here to the buffers, everything must be done before installHandlers: a signal can
    // arrive as soon as the first handler is in place.
    state.dump = dumpTemplate (options);
    state.reportName = uuidText (state.uuid) + ".dmp";
    state.reportPath = reports + "/" + state.reportName;
    state.metadataTemporaryName = std::string (metadataName) + ".crash-" + std::to_string (::getpid());
    state.indexRead.assign (maxIndexBytes, 0);
    // Room for the largest index readIndex accepts plus one entry, the path and its zero byte, so
    // the handler never needs to grow it.
    state.indexWrite.assign (maxIndexBytes + indexEntryBytes + state.reportPath.size() + 1, 0);
    state.alternateStack.assign (static_cast<std::size_t> (SIGSTKSZ) * 4, 0);
    state.running = installHandlers (state);
    if (!state.running)
        stopRecorder();
    return state.running;
}

void stopRecorder()
{
    // The handlers go back before the folders close; in the other order, a crash in between would
    // find no folder to write to.
    auto& state = prepared();
    for (std::size_t i = 0; i < caughtSignals.size(); ++i)
        if (state.previous[i].sa_sigaction != nullptr || state.previous[i].sa_handler != nullptr || state.running)
            ::sigaction (caughtSignals[i], &state.previous[i], nullptr);
    state.running = false;
    closeFolders (state);
}

bool isRecorderRunning()
{
    return prepared().running;
}
} // namespace rev::platform::crash
