/*
 * Pins down the text of the engine's event lines, from single escaped strings and formatted
 * numbers up to whole lines. Exact comparisons fix the layout, and a pass through Python's parser
 * shows that another JSON reader gets the same values back. The last test checks that emitted
 * lines reach the sink that is in place.
 */
#include "native/src/events/EventStream.h"
#include "native/src/events/JsonFormat.h"
#include "native/src/tests/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rvb
{
namespace
{
TEST (JsonEscape, EscapesControlBytesAndQuotesAndPassesUtf8Through)
{
    EXPECT_EQ (jsonEscape ("a\tb\nc\"d\\e\rf\x01g\x1f"), "a\\tb\\nc\\\"d\\\\e\\u000df\\u0001g\\u001f");
    // The literal is split after \xa4 because the "f" that follows would otherwise be read as
    // another hex digit.
    EXPECT_EQ (jsonEscape ("Gr\xc3\xa4"
                           "fin \xe2\x80\x94 GPU"),
               "Gr\xc3\xa4"
               "fin \xe2\x80\x94 GPU");
    // 0x7f lies outside the control range below 0x20, so it passes unchanged, as does the slash.
    EXPECT_EQ (jsonEscape ("/\x7f"), "/\x7f");
}

TEST (NumberFormats, FixedAndGeneralFollowPrintf)
{
    // The double nearest to 12.345 lies slightly above it, so two decimals give 12.35. With no
    // decimals the point goes too.
    const struct
    {
        double value;
        int decimals;
        const char* expected;
    } fixedCases[] = { { 0.0, 4, "0.0000" }, { 1.0, 4, "1.0000" }, { 12.345, 2, "12.35" }, { -0.5, 3, "-0.500" }, { 0.00004, 4, "0.0000" }, { 1234567.891, 3, "1234567.891" }, { 2.0, 0, "2" } };
    for (const auto& c : fixedCases)
        EXPECT_EQ (formatFixed (c.value, c.decimals), c.expected) << c.value;

    // 1e300 has 301 digits before the point; with the point and two decimals that makes 304
    // characters, so no fixed small buffer may cut it.
    EXPECT_EQ (formatFixed (1e300, 2).size(), 304u);
    // JSON has no NaN or infinity, so such values are written as zero.
    EXPECT_EQ (formatFixed (std::nan (""), 3), "0.000");
    EXPECT_EQ (formatFixed (-HUGE_VAL, 2), "0.00");
    EXPECT_EQ (formatGeneral (HUGE_VAL), "0");

    // Six significant digits, with an exponent below 0.0001 or from a million up: 123456 stays
    // plain and 1234567 becomes 1.23457e+06.
    const struct
    {
        double value;
        const char* expected;
    } generalCases[] = { { 1.5e-05, "1.5e-05" }, { 0.000123456789, "0.000123457" }, { 12.5, "12.5" }, { 3.0, "3" }, { 123456.0, "123456" }, { 1234567.0, "1.23457e+06" }, { 0.0001, "0.0001" }, { 0.0, "0" } };
    for (const auto& c : generalCases)
        EXPECT_EQ (formatGeneral (c.value), c.expected) << c.value;
}

TEST (EventLines, HaveTheExactLayout)
{
    EXPECT_EQ (doneLine ({ "vocals", "drums" }, 12.34), "{\"event\": \"done\", \"stems\": [\"vocals\", \"drums\"], \"seconds\": 12.34}");
    EXPECT_EQ (logLine ("stage 1 on CPU fp32"), "{\"event\": \"log\", \"message\": \"stage 1 on CPU fp32\"}");
    EXPECT_EQ (deviceLine ("Vulkan0 fp16", "llvmpipe", true), "{\"event\": \"device\", \"name\": \"Vulkan0 fp16\", \"adapter\": \"llvmpipe\", \"gpu\": true}");
    EXPECT_EQ (errorLine ("can't open x.wav"), "{\"event\": \"error\", \"message\": \"can't open x.wav\"}");
    // Empty names still appear as members, so a device error has the same shape whether or not the
    // device is known.
    EXPECT_EQ (deviceErrorLine ("lost", "", ""), "{\"event\": \"error\", \"message\": \"lost\", \"device\": true, \"name\": \"\", \"adapter\": \"\"}");
}

TEST (EventLines, ParseWithPythonsJsonModuleMemberByMember)
{
    const std::vector<std::string> lines{
        deviceLine ("GPU \"fast\"\r\n\tone", "Gr\xc3\xa4"
                                             "fin\\card\x02",
                    false),
        doneLine ({ "vocals", "drums", "other" }, 7.005),
        doneLine ({}, 0.0),
        deviceErrorLine ("it \"broke\"", "CUDA0 fp16", "RTX"),
        logLine ("vocals: room lifted out (xhigh)"),
        JsonLine().word ("event", "probe").text ("device", "CPU").text ("adapter", "").word ("kind", "cpu").general ("productSeconds", 1.5e-05).general ("seconds", 0.25).str(),
    };
    const auto parsed = testing::pythonJsonMembers (lines);
    // The loop below indexes both lists together, so their lengths must agree first.
    ASSERT_EQ (parsed.size(), lines.size());

    // Python decodes the JSON and the script escapes the values again, so these show its notation,
    // such as \xe4 for one decoded letter. The double nearest to 7.005 lies just below it, so it's
    // written as 7.00 and read as 7.0.
    const std::vector<std::vector<std::string>> expected{
        { "event:str:device", "name:str:GPU \"fast\"\\r\\n\\tone", "adapter:str:Gr\\xe4fin\\\\card\\x02", "gpu:bool:false" },
        { "event:str:done", "stems:list:str:vocals|str:drums|str:other", "seconds:float:7.0" },
        { "event:str:done", "stems:list:", "seconds:float:0.0" },
        { "event:str:error", "message:str:it \"broke\"", "device:bool:true", "name:str:CUDA0 fp16", "adapter:str:RTX" },
        { "event:str:log", "message:str:vocals: room lifted out (xhigh)" },
        { "event:str:probe", "device:str:CPU", "adapter:str:", "kind:str:cpu", "productSeconds:float:1.5e-05", "seconds:float:0.25" },
    };
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ (parsed[i], expected[i]) << lines[i];
}

TEST (EmitLine, SendsWholeLinesToTheSink)
{
    std::vector<std::string> seen;
    {
        // The sink gets a view, so each line is copied into a string. The block ends the capture
        // before the comparison, and the lines arrive without a line feed.
        ScopedEventSink capture ([&] (std::string_view line)
                                 { seen.emplace_back (line); });
        emitLog ("one");
        emitError ("two");
    }
    EXPECT_EQ (seen, (std::vector<std::string>{ logLine ("one"), errorLine ("two") }));
}
} // namespace
} // namespace rvb
