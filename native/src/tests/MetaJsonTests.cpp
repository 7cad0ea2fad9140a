/*
 * Pins down the text that metaJsonText produces and how writeMetaJson puts it on disk. The layout
 * tests start from one shared description, compare exact bytes or chosen lines, and have Python
 * parse the result as an independent reader. The writing tests go through a temporary
 * meta.json.part that is renamed over meta.json, and check after each kind of failure that the old
 * target survives and the temporary is gone.
 */
#include "native/src/events/MetaJson.h"
#include "native/src/tests/EngineTestSupport.h"
#include "testing/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace rvb
{
namespace
{
// The values are picked up by the expected text below, so a change here must be made there too.
// The mix test copies this description and overrides only some fields.
MetaDescription singleRun()
{
    MetaDescription d;
    d.sampleRate = 48000;
    d.length = 480000;
    d.mode = "single";
    d.strength = "xhigh";
    // The double nearest 1.2345 lies just below it, so three decimals give 1.234, while 12.345 for
    // the seconds lies just above and gives 12.35. The empty spectrum is written as thirty values
    // of -120.00.
    d.parts.push_back ({ "vocals", 1.2345, -7.891, {} });
    d.seconds = 12.345;
    d.device = "Vulkan0 \"llvmpipe\" fp16";
    d.readSeconds = 0.5;
    d.loadSeconds = 1.25;
    d.dereverbSeconds = 6.0;
    d.measureSeconds = 0.3;
    d.writeSeconds = 0.75;
    // With no windows the time per window is expected as 0.0000, although 6 seconds were spent:
    // there is no division by zero.
    d.dereverbWindows = 0;
    return d;
}

// The spectrum text expected for a part without one: thirty floor values, with a separator before
// each but the first.
const std::string minus120s = []
{
    std::string s;
    for (int i = 0; i < 30; ++i)
        s += std::string (i > 0 ? ", " : "") + "-120.00";
    return s;
}();

TEST (MetaJson, SingleRunHasTheFixedLayoutByteForByte)
{
    // Some values are derived and not copied: 480000 samples at 48000 a second make audioSeconds
    // 10.00, and the quotes in the device name come out escaped.
    const std::string expected = "{\n"
                                 " \"version\": 3,\n"
                                 " \"engine\": \"native\",\n"
                                 " \"sampleRate\": 48000,\n"
                                 " \"length\": 480000,\n"
                                 " \"mode\": \"single\",\n"
                                 " \"strength\": \"xhigh\",\n"
                                 " \"rest\": false,\n"
                                 " \"stages\": 1,\n"
                                 " \"stems\": {\n"
                                 "  \"vocals\": {\"t60\": 1.234, \"roomDb\": -7.89, \"spectrum\": ["
                                 + minus120s
                                 + "]}\n"
                                   " },\n"
                                   " \"timing\": {\"seconds\": 12.35, \"device\": \"Vulkan0 \\\"llvmpipe\\\" fp16\", \"read\": 0.50, \"load\": 1.25, "
                                   "\"separate\": 0.00, \"dereverb\": 6.00, \"measure\": 0.30, \"write\": 0.75, \"audioSeconds\": 10.00, \"parts\": 1, "
                                   "\"separatorWindows\": 0, \"separatorSecondsPerWindow\": 0.0000, \"dereverbWindows\": 0, \"silentWindows\": 0, "
                                   "\"dereverbSecondsPerWindow\": 0.0000},\n"
                                   " \"seconds\": 12.35\n"
                                   "}\n";
    const auto text = metaJsonText (singleRun());
    EXPECT_EQ (text, expected);
    EXPECT_EQ (testing::splitLines (text).size(), 15u);
}

TEST (MetaJson, MixRunOfSixPartsHasTwentyLinesAndParsesAsJson)
{
    MetaDescription d = singleRun();
    d.mode = "mix";
    d.rest = false;
    d.parts.clear();
    for (const char* name : { "vocals", "drums", "bass", "guitar", "piano", "other" })
    {
        std::vector<double> spectrum;
        // The extra -0.004 makes the rounding to two decimals visible: the first value prints as
        // -0.00 with its sign kept, the second, -0.504, as -0.50, and the last, -14.504, as
        // -14.50.
        for (int j = 0; j < 30; ++j)
            spectrum.push_back (-0.5 * j - 0.004);
        d.parts.push_back ({ name, 0.5, -12.0, spectrum });
    }
    d.separatorWindows = 7;
    d.separatorSecondsPerWindow = 0.41234;
    d.dereverbWindows = 48;
    d.silentWindows = 5;
    // Over the 48 windows set above this gives 12 / 48 = 0.25 seconds per window, which the Python
    // check reads back.
    d.dereverbSeconds = 12.0;

    const auto text = metaJsonText (d);
    const auto lines = testing::splitLines (text);
    // An assertion that ends the test, because the lines are indexed next. The count is the 15 of
    // a single run plus five more parts.
    ASSERT_EQ (lines.size(), 20u);
    EXPECT_EQ (lines[8], " \"stages\": 2,");
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ (lines[10].rfind ("  \"vocals\": {\"t60\": 0.500, \"roomDb\": -12.00, \"spectrum\": [-0.00, -0.50, ", 0), 0u);
    // The sixth and last part must end without a comma, or the text would not be valid JSON.
    EXPECT_EQ (lines[15].back(), '}');
    EXPECT_EQ (text.find ('\r'), std::string::npos);

    testing::TempDir dir;
    testing::writeFile (dir / "meta.json", text);
    // Needs python3 on the machine. Python dictionaries keep insertion order, so item 5 of the
    // stems being "other" also shows that the parts keep their order.
    const auto check = testing::runProgram ({ "python3", "-c",
                                              "import json,sys\n"
                                              "m=json.load(open(sys.argv[1]))\n"
                                              "t=m['timing']\n"
                                              "print(m['version'], m['engine'], m['stages'], len(m['stems']), list(m['stems'])[5], len(m['stems']['bass']['spectrum']),\n"
                                              "      m['stems']['piano']['spectrum'][29], t['device'], t['separatorSecondsPerWindow'], t['dereverbSecondsPerWindow'], t['parts'])\n",
                                              dir / "meta.json" });
    EXPECT_EQ (check.exitCode, 0) << check.err;
    EXPECT_EQ (check.out, "3 native 2 6 other 30 -14.5 Vulkan0 \"llvmpipe\" fp16 0.4123 0.25 6\n");
}

TEST (WriteMetaJson, RenamesACompleteFileIntoPlace)
{
    testing::TempDir dir;
    testing::writeFile (dir / "meta.json", "old");
    writeMetaJson (dir.path(), "{\n}\n");
    EXPECT_EQ (testing::readFile (dir / "meta.json"), "{\n}\n");
    EXPECT_FALSE (testing::fileExists (dir / "meta.json.part"));
}

// Turns the outcome into text so that a test can compare it in one line; a write that succeeds
// gives the marker "(no failure)".
std::string failureOf (const std::string& folder)
{
    try
    {
        writeMetaJson (folder, "{\n}\n");
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no failure)";
}

TEST (WriteMetaJson, FailedWritesLeaveNeitherAPartialFileNorTheTemporary)
{
    testing::TempDir dir;
    EXPECT_EQ (failureOf (dir / "missing"), "can't write meta.json: No such file or directory");

    // A full disk: a file-size limit fails the write as one would, and the old file stays.
    const auto full = dir / "full";
    std::filesystem::create_directory (full);
    testing::writeFile (full + "/meta.json", "old");
    {
        // The text is four bytes, more than the limit allows. The inner block ends the limit
        // before the files are checked.
        const rev::testing::ScopedFileSizeLimit limit (2);
        EXPECT_EQ (failureOf (full), "can't write meta.json: File too large");
    }
    EXPECT_EQ (testing::readFile (full + "/meta.json"), "old");
    EXPECT_FALSE (testing::fileExists (full + "/meta.json.part"));

    // A link at the temporary name is removed, never written through.
    const auto linked = dir / "linked";
    std::filesystem::create_directory (linked);
    testing::writeFile (dir / "victim", "keep");
    std::filesystem::create_symlink (dir / "victim", linked + "/meta.json.part");
    EXPECT_EQ (failureOf (linked), "(no failure)");
    EXPECT_EQ (testing::readFile (dir / "victim"), "keep");
    EXPECT_EQ (testing::readFile (linked + "/meta.json"), "{\n}\n");
    // symlink_status looks at the link itself; a plain existence check would follow it.
    EXPECT_FALSE (std::filesystem::exists (std::filesystem::symlink_status (linked + "/meta.json.part")));

    // The target can't be replaced.
    const auto blocked = dir / "blocked";
    // A directory stands where the file should go, so the temporary can be written but the rename
    // over it fails, and the temporary must then be cleaned up.
    std::filesystem::create_directories (blocked + "/meta.json/inside");
    EXPECT_EQ (failureOf (blocked), "can't write meta.json: Is a directory");
    EXPECT_FALSE (testing::fileExists (blocked + "/meta.json.part"));
}
} // namespace
} // namespace rvb
