/*
 * Builds small crash reports as text, runs them through parseIpsReport and compares what is
 * derived from them: exception JSON, blamed module, debug images and a reduced report. reportOf
 * puts a one-line JSON header in front of the body a test supplies. Frames name their image by
 * position, so the order of the entries in threeImages is part of what the tests expect. Thread
 * classification is tested apart from this, on plain structs.
 */
#include "telemetry/IpsEventFields.h"

#include <gtest/gtest.h>

namespace rev::telem
{
namespace
{
IpsReport reportOf (const std::string& body)
{
    return parseIpsReport ("{\"app_name\":\"Host\"}\n" + body);
}

// A fragment without outer braces, to be set inside a body object. Index 0 is a system library, 1
// the host and 2 a plug-in under a user folder. Reordering the entries changes which module the
// frames below point to.
const char* threeImages = R"("usedImages":[{"name":"libsystem_kernel.dylib","path":"/usr/lib/system/libsystem_kernel.dylib","uuid":"a","base":4096,"size":10},
 {"name":"Host","path":"/Applications/Host.app/Contents/MacOS/Host","uuid":"b","base":8192,"size":20,"arch":"arm64"},
 {"name":"Other","path":"/Users/alice/Library/Audio/Plug-Ins/VST3/Other.vst3/Contents/MacOS/Other","uuid":"c","base":65536,"size":30}])";
} // namespace

TEST (IpsEventFields, ExceptionFramesRunOutermostFirst)
{
    // The frames are given innermost first. Index 5 lies beyond the three images, so that frame
    // has just its offset, 16, which becomes 0x10. Index 2 has base 65536, and with offset 1 gives
    // 0x10001. The empty signal leaves the subtype alone as the value, with no separator.
    const auto report = reportOf (std::string ("{\"procPath\":\"/Applications/Host.app/Contents/MacOS/Host\",\"exception\":{\"signal\":\"\",\"subtype\":\"KERN_INVALID_ADDRESS\"},") + threeImages
                                  + R"(,"threads":[{"frames":[{"imageIndex":5,"imageOffset":16},{"imageIndex":2,"imageOffset":1,"symbol":"run"}]}]})");
    const auto exception = ipsExceptionJson (report);
    const auto& value = exception.get ("values").at (0);
    EXPECT_EQ (value.get ("type").asString(), "crash");
    EXPECT_EQ (value.get ("value").asString(), "KERN_INVALID_ADDRESS");
    const auto& frames = value.get ("stacktrace").get ("frames");
    ASSERT_EQ (frames.items().size(), 2u);
    EXPECT_EQ (frames.at (0).get ("instruction_addr").asString(), "0x10001");
    EXPECT_EQ (frames.at (0).get ("package").asString(), "/Users/USER/Library/Audio/Plug-Ins/VST3/Other.vst3/Contents/MacOS/Other");
    EXPECT_EQ (frames.at (0).get ("function").asString(), "run");
    EXPECT_EQ (frames.at (1).get ("instruction_addr").asString(), "0x10");
    // With no image there is nothing to judge by, so in_app reads as null and not as false.
    EXPECT_EQ (frames.at (1).get ("in_app").kind(), JsonKind::null);
    // The innermost frame has no image and is passed over, so the blame falls on the next one,
    // shortened to its bundle name.
    EXPECT_EQ (blamedModule (report), "Other.vst3");
}

TEST (IpsEventFields, SignalAndSubtypeJoin)
{
    const auto report = reportOf (R"({"exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV","subtype":"KERN_INVALID_ADDRESS"}})");
    EXPECT_EQ (ipsExceptionJson (report).get ("values").at (0).get ("value").asString(), "SIGSEGV / KERN_INVALID_ADDRESS");
}

TEST (IpsEventFields, BlamesNothingWhenSystemFramesLeadIntoTheHost)
{
    // The system frame is skipped, then the host, known by procPath, ends the search. The plug-in
    // farther out is therefore not blamed.
    const auto report = reportOf (std::string ("{\"procPath\":\"/Applications/Host.app/Contents/MacOS/Host\",") + threeImages
                                  + R"(,"threads":[{"frames":[{"imageIndex":0},{"imageIndex":1},{"imageIndex":2}]}]})");
    EXPECT_EQ (blamedModule (report), "");
}

TEST (IpsEventFields, ThreadClasses)
{
    // The two sets passed below are { 6, 7 } and { 5 }. Thread 7 is in the first, yet its name
    // decides and it is no corvane-audio; the unnamed 6 and 5 are classed by their set. Thread 8
    // is in neither, so its name or queue decides.
    const struct
    {
        IpsThreadInfo thread;
        const char* expected;
    } cases[] = {
        { { 7, "Corvane render", "" }, "corvane-thread" },
        { { 9, "reverb-worker", "" }, "corvane-thread" },
        { { 5, "", "" }, "corvane-thread" },
        { { 6, "", "" }, "corvane-audio" },
        { { 8, "", "com.apple.main-thread" }, "main-thread" },
        { { 8, "AudioIO", "" }, "other" },
        { { 0, "", "" }, "unknown" },
        { { 8, "", "q" }, "dispatch-queue" },
        { { 8, "", "" }, "unnamed" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (classifyThreadName (c.thread, { 6, 7 }, { 5 }), c.expected) << c.thread.name << " " << c.thread.id;
}

TEST (IpsEventFields, DebugImagesStopAt128)
{
    std::string images = "\"usedImages\":[";
    // Names and uuids all differ, so the drop from 300 to 128 comes from the limit and not from
    // merging duplicates.
    for (int i = 0; i < 300; ++i)
        images += std::string (i == 0 ? "" : ",") + "{\"name\":\"Corvane" + std::to_string (i) + "\",\"uuid\":\"u" + std::to_string (i) + "\",\"base\":1}";
    const auto report = reportOf ("{" + images + "]}");
    EXPECT_EQ (ipsDebugMetaJson (report).get ("images").items().size(), 128u);
}

TEST (IpsEventFields, ReducedReportKeepsTheCrashedThreadWithItsIndex)
{
    std::string threads = "\"threads\":[";
    for (int i = 0; i < 40; ++i)
        threads += std::string (i == 0 ? "" : ",") + "{\"frames\":[{\"imageIndex\":0}]}";
    // Thread 2 of 40 is the faulting one. Once it stands alone at position 0, its old place
    // survives just in the added "index" field.
    const auto report = reportOf ("{\"procName\":\"Host\",\"secret\":\"x\",\"faultingThread\":2,\"usedImages\":[{\"name\":\"Host\"}]," + threads + "]}");
    const auto text = reducedIpsReport (report);
    const auto reduced = parseIpsReport (text);
    ASSERT_TRUE (reduced.valid);
    const auto& kept = reduced.body.get ("threads").items();
    ASSERT_EQ (kept.size(), 1u);
    // The fallback of -1 makes an absent index fail here instead of passing for a real position.
    EXPECT_EQ (kept[0].get ("index").asInt (-1), 2);
    EXPECT_EQ (reduced.body.get ("secret").kind(), JsonKind::null);
    EXPECT_EQ (reduced.body.get ("procName").asString(), "Host");
}
} // namespace rev::telem
