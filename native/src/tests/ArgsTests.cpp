/*
 * Runs tables of command lines through the parser and through the check that follows it, and
 * compares the outcome with fixed values or with an exact failure text. The parser reads options
 * from left to right and stops at the first failure or at a help option. The check takes the
 * finished arguments and tests input and output, then the mode, then the stems. Each table row
 * becomes a test of its own, named by its first field. A last test covers how the parts to analyse
 * are chosen from parsed arguments.
 */
#include "native/src/cli/AnalysisRun.h"
#include "native/src/cli/Args.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <stdexcept>

namespace rvb
{
namespace
{
// A row expects either a failure or a result: when failure is set, check isn't called, so such
// rows pass {} for it.
struct ParseCase
{
    const char* name;
    std::vector<std::string> arguments;
    std::string failure; // empty: the parse succeeds
    // May be empty; then it's enough that the parse throws nothing.
    std::function<void (const CommandLine&)> check;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo (const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLineParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (CommandLineParsing, ReadsOptionsAsTheEngineDefinesThem)
{
    const auto& c = GetParam();
    if (!c.failure.empty())
    {
        try
        {
            parseCommandLine (c.arguments);
            // FAIL() records the failure and returns from the test body, so the handler below
            // doesn't take it for the expected exception.
            FAIL() << "expected the failure \"" << c.failure << "\"";
        }
        catch (const std::exception& e)
        {
            // Only the text is compared. The tests don't fix the exception's type beyond
            // std::exception.
            EXPECT_EQ (std::string (e.what()), c.failure);
        }
        return;
    }
    // Outside a try block on purpose: an unexpected exception reaches the test framework, which
    // reports it as this row's failure.
    const auto parsed = parseCommandLine (c.arguments);
    if (c.check)
        c.check (parsed);
}

// The names end up in test names, so they must be unique and hold only letters and digits. Many
// rows put a second fault or a repeated option after the one of interest, to show which of the two
// counts.
const ParseCase parseCases[] = {
    { "defaults", {}, "", [] (const CommandLine& c)
      {
          EXPECT_FALSE (c.help);
          EXPECT_EQ (c.args.mode, "mix");
          EXPECT_EQ (c.args.stem, "other");
          EXPECT_EQ (c.args.strength, "high");
          EXPECT_EQ (c.args.device, "auto");
          EXPECT_TRUE (c.args.complement);
          // An empty list is how "no choice made" is stored. analysisParts turns it into the full
          // set, as the row with only commas shows.
          EXPECT_TRUE (c.args.stems.empty());
          EXPECT_EQ (c.args.separatorOverlap, 0);
          EXPECT_EQ (c.args.dereverbOverlap, 0);
      } },
    { "valueOptionsTakeTheNextArgumentWhateverItLooksLike", { "--input", "--out" }, "", [] (const CommandLine& c)
      {
          // The parser takes the next argument unseen, so "--out" becomes the input's value and
          // isn't read as an option. That's why out stays empty.
          EXPECT_EQ (c.args.input, "--out");
          EXPECT_TRUE (c.args.out.empty());
      } },
    { "lastValueWins", { "--input", "a.wav", "--input", "b.wav", "--mode", "single", "--mode", "mix" }, "", [] (const CommandLine& c)
      {
          EXPECT_EQ (c.args.input, "b.wav");
          EXPECT_EQ (c.args.mode, "mix");
      } },
    { "missingValueNamesTheOptionAsWritten", { "--input", "x.wav", "--out" }, "missing value for --out", {} },
    { "missingIntegerValue", { "--overlap" }, "missing value for --overlap", {} },
    { "stemsOfEveryOccurrenceAreAppended", { "--stems", "vocals", "--stems", "drums,,bass" }, "", [] (const CommandLine& c)
      { EXPECT_EQ (c.args.stems, (std::vector<std::string>{ "vocals", "drums", "bass" })); } },
    { "stemsOfOnlyCommasMeanAllParts", { "--stems", ",,," }, "", [] (const CommandLine& c)
      {
          // Splitting ",,," gives only empty items, which are dropped. The list is then the same
          // as if the option had not been given, and the default mix mode yields all six parts.
          EXPECT_TRUE (c.args.stems.empty());
          EXPECT_EQ (analysisParts (c.args).size(), 6u);
      } },
    { "priorKeepsTheLaterValueAndAnEmptyKey", { "--prior", "sep=0.5,sep=0.7,junk,=3", "--prior", "der=0.2x,measure=abc,,write=-1.5e-1" }, "", [] (const CommandLine& c)
      {
          // Both options add to one map. "sep" is set to 0.5 and then to 0.7, "junk" has no equals
          // sign and is skipped, and "=3" is stored under the empty key. "0.2x" counts up to the
          // x, "abc" has no number and gives 0, and the empty item between two commas is skipped.
          // The doubles are compared exactly.
          const std::map<std::string, double> expected{ { "sep", 0.7 }, { "", 3.0 }, { "der", 0.2 }, { "measure", 0.0 }, { "write", -0.15 } };
          EXPECT_EQ (c.args.prior, expected);
      } },
    { "priorKeyIsTextBeforeTheFirstEquals", { "--prior", " a =1=2" }, "", [] (const CommandLine& c)
      { EXPECT_EQ (c.args.prior, (std::map<std::string, double>{ { " a ", 1.0 } })); } },
    { "strengthFullIsHigh", { "--strength", "full" }, "", [] (const CommandLine& c)
      { EXPECT_EQ (c.args.strength, "high"); } },
    { "strengthXHighIsXhigh", { "--strength", "x-high" }, "", [] (const CommandLine& c)
      { EXPECT_EQ (c.args.strength, "xhigh"); } },
    { "strengthIsCheckedAtOnce", { "--strength", "XHIGH", "--bogus" }, "unknown strength XHIGH", {} },
    { "unknownOption", { "--input", "a", "--frobnicate" }, "unknown option --frobnicate", {} },
    { "optionsCompareAsWholeArguments", { "--input=a.wav" }, "unknown option --input=a.wav", {} },
    { "noComplement", { "--no-complement", "--no-complement" }, "", [] (const CommandLine& c)
      { EXPECT_FALSE (c.args.complement); } },
    { "overlapSetsBoth", { "--overlap", "2x" }, "", [] (const CommandLine& c)
      {
          // The number ends at the first character that isn't a digit, so "2x" reads as 2 and
          // isn't refused.
          EXPECT_EQ (c.args.separatorOverlap, 2);
          EXPECT_EQ (c.args.dereverbOverlap, 2);
      } },
    { "separateOverlapsAfterOverlap", { "--overlap", "4", "--separator-overlap", " \t-3", "--dereverb-overlap", "+7" }, "", [] (const CommandLine& c)
      {
          // The specific options come later and replace the 4 that --overlap had put in both
          // fields. Leading blanks and a sign are accepted, and a negative value passes the parser
          // unchecked.
          EXPECT_EQ (c.args.separatorOverlap, -3);
          EXPECT_EQ (c.args.dereverbOverlap, 7);
      } },
    { "overlapWithoutDigits", { "--overlap", "x" }, "invalid stoi argument", {} },
    { "overlapEmpty", { "--separator-overlap", "" }, "invalid stoi argument", {} },
    { "overlapSignAlone", { "--dereverb-overlap", "-" }, "invalid stoi argument", {} },
    { "overlapTooLarge", { "--overlap", "2147483648" }, "stoi argument out of range", {} },
    { "overlapTooSmall", { "--overlap", "-2147483649" }, "stoi argument out of range", {} },
    { "overlapManyDigits", { "--overlap", "99999999999999999999999" }, "stoi argument out of range", {} },
    { "overlapLimits", { "--separator-overlap", "2147483647", "--dereverb-overlap", "-2147483648" }, "", [] (const CommandLine& c)
      {
          // The two ends of a 32-bit int still fit. The rows above go one past each end, to
          // 2147483648 and -2147483649, and fail.
          EXPECT_EQ (c.args.separatorOverlap, 2147483647);
          // Written as a subtraction because 2147483648 alone doesn't fit an int, so the plain
          // negative literal would have a wider type.
          EXPECT_EQ (c.args.dereverbOverlap, -2147483647 - 1);
      } },
    { "deviceWordsAreKeptAsGiven", { "--device", "cudaXYZ" }, "", [] (const CommandLine& c)
      { EXPECT_EQ (c.args.device, "cudaXYZ"); } },
    { "helpStopsReading", { "--mode", "single", "-h", "--bogus" }, "", [] (const CommandLine& c)
      {
          // Reading ends at -h, so the unknown option after it raises nothing, while the mode set
          // before it is kept.
          EXPECT_TRUE (c.help);
          EXPECT_EQ (c.args.mode, "single");
      } },
    { "argumentsBeforeHelpCanFail", { "--bogus", "--help" }, "unknown option --bogus", {} },
    { "benchmarkFlags", { "--probe", "--benchmark", "--quick", "--benchmark" }, "", [] (const CommandLine& c)
      {
          // The flags are stored independently and may be repeated. The parser doesn't choose
          // between them.
          EXPECT_TRUE (c.args.benchmark);
          EXPECT_TRUE (c.args.quick);
          EXPECT_TRUE (c.args.probe);
      } },
};

INSTANTIATE_TEST_SUITE_P (Table, CommandLineParsing, ::testing::ValuesIn (parseCases),
                          [] (const ::testing::TestParamInfo<ParseCase>& testInfo)
                          { return std::string (testInfo.param.name); });

// The arguments of a row must parse without error, since failure describes only what the check
// says afterwards. An empty failure means that the check must pass.
struct CheckCase
{
    const char* name;
    std::vector<std::string> arguments;
    std::string failure;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo (const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnalysisChecks : public ::testing::TestWithParam<CheckCase>
{
};

TEST_P (AnalysisChecks, FailInTheirOrderWithTheirTexts)
{
    const auto& c = GetParam();
    // Parsed outside the try block, so that a parser failure can't be mistaken for the check's
    // own.
    const auto args = parseCommandLine (c.arguments).args;
    if (c.failure.empty())
    {
        EXPECT_NO_THROW (checkAnalysisArgs (args));
        return;
    }
    try
    {
        checkAnalysisArgs (args);
        FAIL() << "expected the failure \"" << c.failure << "\"";
    }
    catch (const std::exception& e)
    {
        EXPECT_EQ (std::string (e.what()), c.failure);
    }
}

// The order of the checks shows in rows with two faults: "outMissing" also has a bad mode, and
// "badMode" also has a bad stem, yet only the first fault is reported. A bad mode gets as far as
// this check because the parser stores it as given, unlike a bad strength, which it refuses at
// once.
const CheckCase checkCases[] = {
    { "nothingGiven", {}, "--input and --out are required" },
    { "outMissing", { "--input", "a.wav", "--mode", "bogus" }, "--input and --out are required" },
    { "badMode", { "--input", "a.wav", "--out", "o", "--mode", "Mix", "--stem", "x" }, "--mode is mix or single" },
    { "stemCaseMatters", { "--input", "a.wav", "--out", "o", "--stem", "Vocals" }, "unknown stem" },
    { "stemCheckedInMixModeToo", { "--input", "a.wav", "--out", "o", "--mode", "mix", "--stem", "vocals" }, "" },
    { "firstBadStemsItem", { "--input", "a.wav", "--out", "o", "--stems", "vocals,nothing,bad" }, "unknown stem nothing" },
    { "stemsCheckedInSingleMode", { "--input", "a.wav", "--out", "o", "--mode", "single", "--stems", "vocals,nothing" }, "unknown stem nothing" },
    { "stemCheckedBeforeStems", { "--input", "a.wav", "--out", "o", "--stem", "x", "--stems", "y" }, "unknown stem" },
};

INSTANTIATE_TEST_SUITE_P (Table, AnalysisChecks, ::testing::ValuesIn (checkCases),
                          [] (const ::testing::TestParamInfo<CheckCase>& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (AnalysisParts, AreInPartTableOrderWhateverTheListOrder)
{
    // The list gives "drums" twice and "other" first. The result has each part once, in the
    // table's order.
    auto args = parseCommandLine ({ "--stems", "other,drums,vocals,drums" }).args;
    EXPECT_EQ (analysisParts (args), (std::vector<std::string>{ "vocals", "drums", "other" }));

    // In single mode the part comes from --stem alone. The --stems list is still checked for
    // unknown names elsewhere, but it doesn't add "vocals" here.
    args = parseCommandLine ({ "--mode", "single", "--stem", "bass", "--stems", "vocals" }).args;
    EXPECT_EQ (analysisParts (args), (std::vector<std::string>{ "bass" }));
}
} // namespace
} // namespace rvb
