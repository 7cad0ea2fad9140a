/*
 * Keeps process-wide records about compute devices, engine exits and pings, and turns an error
 * notice into a log entry plus, once per code, a call to the installed carrier. reportErrorDialog
 * logs the notice first, takes a fault name from the last engine exit when the engine stopped
 * unexpectedly, then asks ReportedCodes whether the code still counts as new. Reading the exit
 * record empties it, so one recorded exit names at most one notice.
 */
#include "core/status/Diagnostics.h"

#include "core/logging/Logger.h"

#include <algorithm>
#include <vector>

namespace rev::diag
{
ComputeInfo& computeInfo()
{
    static auto* info = new ComputeInfo(); // never destroyed: error reports may read it during exit
    return *info;
}

juce::String deviceKind (const juce::String& deviceName)
{
    if (deviceName.startsWith ("CUDA"))
        return "CUDA";
    if (deviceName.startsWith ("Vulkan"))
        return "Vulkan";
    if (deviceName.startsWith ("MTL") || deviceName.startsWith ("Metal"))
        return "Metal";
    if (deviceName.startsWith ("CPU"))
        return "CPU";
    return {};
}

EngineExit& lastEngineExit()
{
    // Only integer atomics live here, so nothing is torn down at exit and the record needs no heap
    // allocation to stay readable.
    static EngineExit record;
    return record;
}

juce::String exceptionNameAt (std::int64_t nowMs)
{
    auto& record = lastEngineExit();
    // The writer stores the code before the time, so the time is taken first.
    const auto at = record.timeMs.exchange (0);
    const auto code = record.exitCode.exchange (0);
    // An age of exactly 60000 ms still counts; 60001 ms gives the empty text, and the record is
    // already cleared by then.
    if ((code == 0 && at == 0) || nowMs - at > 60000)
        return {};

    struct Known
    {
        std::uint32_t status;
        const char* name;
    };
    static constexpr Known known[] = {
        { 0xC0000005u, "access_violation" },
        { 0xC000001Du, "illegal_instruction" },
        { 0xC000008Cu, "array_bounds_exceeded" },
        { 0xC0000094u, "int_divide_by_zero" },
        { 0xC0000095u, "int_overflow" },
        { 0xC0000096u, "privileged_instruction" },
        { 0xC00000FDu, "stack_overflow" },
        { 0xC0000374u, "heap_corruption" },
        { 0xC0000409u, "stack_buffer_overrun" },
    };
    const auto hex = juce::String::formatted ("(0x%08x)", static_cast<unsigned int> (code));
    for (const auto& k : known)
        if (k.status == code)
            return juce::String (k.name) + " " + hex;
    // Reached only by statuses missing from the table: 0xC0000006 gives "exception (0xc0000006)",
    // while an ordinary exit code such as 1 falls through to the empty text.
    if (code >= 0xC0000000u && code <= 0xCFFFFFFFu)
        return "exception " + hex;
    return {};
}

juce::String exceptionName()
{
    return exceptionNameAt (static_cast<std::int64_t> (juce::Time::getMillisecondCounterHiRes()));
}

const char* whereName (Where where)
{
    // There is no default label, so a compiler can warn about a missing enumerator; notice and
    // out-of-range values both end at the return below.
    switch (where)
    {
        case Where::processing:
            return "Processing";
        case Where::roomBrowser:
            return "Room browser";
        case Where::exportPanel:
            return "Export";
        case Where::eqPresets:
            return "EQ presets";
        case Where::settings:
            return "Settings";
        case Where::room:
            return "Room";
        case Where::notice:
            break;
    }
    return "Notice";
}

MainThreadPing& mainThreadPing()
{
    static auto* ping = new MainThreadPing(); // never destroyed: the telemetry thread may read it during exit
    return *ping;
}

void answerMainThreadPing()
{
    auto& ping = mainThreadPing();
    ping.lastMs.store (juce::Time::currentTimeMillis());
    ping.count.fetch_add (1);
    // Cleared last, so a thread that sees 0 here also finds the new time and count.
    ping.pending.store (0);
}

namespace
{
std::atomic<ErrorNoticeCarrier> noticeCarrier{ nullptr };

struct ReportedCodes
{
    static constexpr size_t limit = 8;
    juce::CriticalSection lock;
    std::vector<int> codes;

    /** True when the code is new and there was room for it. */
    bool take (int code)
    {
        const juce::ScopedLock hold (lock);
        // A full list refuses new codes just as it refuses repeats: after eight different codes, a
        // ninth returns false.
        if (codes.size() >= limit || std::find (codes.begin(), codes.end(), code) != codes.end())
            return false;
        codes.push_back (code);
        return true;
    }
};

ReportedCodes& reportedCodes()
{
    static auto* codes = new ReportedCodes(); // never destroyed, like the other records
    return *codes;
}
} // namespace

void setErrorNoticeCarrier (ErrorNoticeCarrier carrier)
{
    noticeCarrier.store (carrier);
}

void reportErrorDialog (const Failure& failure, Where where)
{
    if (failure.text().isEmpty())
        return;
    const int code = failure.codeNumber();
    logEvent (LogCode::errorNoticeShown, LogFields (code, static_cast<int> (where)));
    if (failure.code() == ErrorCode::none)
        return;

    // Fetched before the duplicate check, so a repeated code also uses up the exit record and its
    // fault can't be attached to a later notice.
    const auto fault = failure.code() == ErrorCode::engineStoppedUnexpectedly ? exceptionName() : juce::String();
    if (!reportedCodes().take (code))
    {
        logEvent (LogCode::errorCodeReported, LogFields (code, 0, 0));
        return;
    }
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // installs a carrier meanwhile. The code is already marked as reported when no carrier is set.
    if (auto* carrier = noticeCarrier.load())
        carrier (code, where, fault);
    else
        logEvent (LogCode::errorCodeReported, LogFields (code, 0, 0));
}

void forgetReportedCodesForTests()
{
    const juce::ScopedLock hold (reportedCodes().lock);
    reportedCodes().codes.clear();
}
} // namespace rev::diag
