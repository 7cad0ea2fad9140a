/*
 * Keeps two process-wide records in function-local statics, which callers read and fill through
 * the returned references, and turns device names and exit codes into short words for reports.
 * Naming an exit consumes its record, so a second call without a new failure gives the empty text.
 */
#include "core/Diagnostics.h"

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
    static EngineExit record;
    return record;
}

juce::String exceptionNameAt (std::int64_t nowMs)
{
    auto& record = lastEngineExit();
    const auto code = record.exitCode.exchange (0);
    const auto at = record.timeMs.exchange (0);
    // The record is already cleared here, so a stale or unnamed code is dropped too. nowMs must
    // come from the same counter as the stored time: an age of exactly 60000 still counts, 60001
    // does not.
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
    // A status missing from the table keeps its number: 0xC0000006 gives "exception (0xc0000006)",
    // while an ordinary exit code such as 1 gives nothing.
    if (code >= 0xC0000000u && code <= 0xCFFFFFFFu)
        return "exception " + hex;
    return {};
}

juce::String exceptionName()
{
    return exceptionNameAt (static_cast<std::int64_t> (juce::Time::getMillisecondCounterHiRes()));
}
} // namespace rev::diag
