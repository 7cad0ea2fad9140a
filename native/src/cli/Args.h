#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rvb
{
/** The six part words in part-table order. */
inline constexpr std::array<std::string_view, 6> kStemNames{ "vocals", "drums", "bass", "guitar", "piano", "other" };

/** The de-reverb strengths. */
inline constexpr std::array<std::string_view, 4> kStrengthNames{ "low", "medium", "high", "xhigh" };

bool isStemName (std::string_view name);

/** The engine's options, read from its command line. */
struct Args
{
    std::string input, out;
    std::string mode = "mix";
    std::string stem = "other";
    std::string strength = "high"; // always one of kStrengthNames
    std::string device = "auto";
    std::map<std::string, double> prior;
    std::vector<std::string> stems; // empty: all six parts
    bool complement = true;
    int32_t separatorOverlap = 0;
    int32_t dereverbOverlap = 0;
    bool benchmark = false, quick = false, probe = false;
};

struct CommandLine
{
    Args args;
    bool help = false; // --help or -h was met; the arguments after it were not read
};

/** Reads the arguments (without the program name) from first to last. Throws
    std::runtime_error with the failure's text. */
CommandLine parseCommandLine (const std::vector<std::string>& arguments);

/** A base-10 integer after optional white space, other characters after it ignored; throws
    "invalid stoi argument" or "stoi argument out of range". */
int32_t parseInteger (std::string_view text);

/** The longest leading decimal number of a text; 0 when there is none. */
double parseLeadingNumber (std::string_view text);

/** The checks that come before an analysis run, in their order; throws the first failure. */
void checkAnalysisArgs (const Args& args);
} // namespace rvb
