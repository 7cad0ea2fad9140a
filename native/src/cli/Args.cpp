/*
 * Turns the command line's words into an Args record and checks that record before an analysis
 * run. parseCommandLine walks the words once from left to right, so a later option overwrites an
 * earlier one, while the part and prior lists keep growing. Strength words and integers are
 * checked as they are read; the mode and the part names wait for checkAnalysisArgs, so help and
 * benchmark runs don't depend on them.
 */
#include "native/src/cli/Args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace rvb
{
namespace
{
bool isSpace (char c)
{
    // A fixed list keeps the answer independent of the locale and valid for negative char values,
    // which std::isspace doesn't accept.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Maps two alternative spellings to the stored names and throws on unknown words, which keeps
// Args::strength within kStrengthNames.
std::string normaliseStrength (const std::string& value)
{
    if (value == "full")
        return "high";
    if (value == "x-high")
        return "xhigh";
    if (std::find (kStrengthNames.begin(), kStrengthNames.end(), value) != kStrengthNames.end())
        return value;
    throw std::runtime_error ("unknown strength " + value);
}

// Appends the non-empty items of a comma list, so "vocals,,bass" adds two names and a repeated
// --stems adds to the earlier ones. The names aren't checked here.
void addStems (std::vector<std::string>& stems, std::string_view list)
{
    size_t begin = 0;
    // A missing comma sets end to the list's size and begin to one past it, which ends the loop.
    // After a trailing comma begin equals the size: substr still accepts that, and the round sees
    // an empty item.
    while (begin <= list.size())
    {
        const auto end = std::min (list.find (',', begin), list.size());
        if (end > begin)
            stems.emplace_back (list.substr (begin, end - begin));
        begin = end + 1;
    }
}

// Items without '=' are dropped and a repeated key keeps its last value:
// "vocals=0.5,drums,vocals=0.7" leaves one entry, 0.7. A value that doesn't start with a number is
// stored as 0.
void addPriors (std::map<std::string, double>& prior, std::string_view list)
{
    size_t begin = 0;
    while (begin <= list.size())
    {
        const auto end = std::min (list.find (',', begin), list.size());
        const auto item = list.substr (begin, end - begin);
        if (const auto equals = item.find ('='); equals != std::string_view::npos)
            prior[std::string (item.substr (0, equals))] = parseLeadingNumber (item.substr (equals + 1));
        begin = end + 1;
    }
}
} // namespace

bool isStemName (std::string_view name)
{
    return std::find (kStemNames.begin(), kStemNames.end(), name) != kStemNames.end();
}

int32_t parseInteger (std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isSpace (text[i]))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        throw std::invalid_argument ("invalid stoi argument");

    // Accumulate as a negative number so that the most negative 32-bit value fits.
    constexpr auto lowest = static_cast<int64_t> (std::numeric_limits<int32_t>::min());
    int64_t value = 0;
    bool outOfRange = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        // Accumulation stops at the first value out of range, so a long run of digits can't
        // overflow the 64-bit value.
        if (!outOfRange)
        {
            value = value * 10 - (text[i] - '0');
            outOfRange = value < lowest;
        }
    }
    // The positive range is one shorter: 2147483648 passes the loop as -2147483648 and is refused
    // here, while "-2147483648" is kept.
    if (!negative)
    {
        value = -value;
        outOfRange = outOfRange || value > std::numeric_limits<int32_t>::max();
    }
    if (outOfRange)
        throw std::out_of_range ("stoi argument out of range");
    return static_cast<int32_t> (value);
}

double parseLeadingNumber (std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isSpace (text[i]))
        ++i;
    // The sign is read by hand because from_chars doesn't accept a leading '+'.
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Keeps out a second sign and the words "inf" and "nan", which from_chars would otherwise
    // read.
    if (i >= text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
        return 0.0;

    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
    {
        // from_chars leaves the value alone here; strtod on the same digits gives the overflow
        // or underflow value.
        value = std::strtod (std::string (text.substr (i, static_cast<size_t> (end - (text.data() + i)))).c_str(), nullptr);
    }
    else if (error != std::errc())
    {
        return 0.0;
    }
    return negative ? -value : value;
}

CommandLine parseCommandLine (const std::vector<std::string>& arguments)
{
    CommandLine result;
    auto& args = result.args;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& option = arguments[i];
        // Moves the loop index on to the value, so the loop's own step then lands on the next
        // option. The next word is taken whatever it looks like: "--out --quick" sets the folder
        // to "--quick".
        const auto value = [&]() -> const std::string&
        {
            if (i + 1 >= arguments.size())
                throw std::runtime_error ("missing value for " + option);
            return arguments[++i];
        };

        // Order matters for the overlaps: "--overlap 4 --separator-overlap 2" gives 2 and 4, the
        // reverse order gives 4 and 4.
        if (option == "--input")
            args.input = value();
        else if (option == "--out")
            args.out = value();
        else if (option == "--mode")
            args.mode = value();
        else if (option == "--stem")
            args.stem = value();
        else if (option == "--stems")
            addStems (args.stems, value());
        else if (option == "--strength")
            args.strength = normaliseStrength (value());
        else if (option == "--device")
            args.device = value();
        else if (option == "--prior")
            addPriors (args.prior, value());
        else if (option == "--no-complement")
            args.complement = false;
        else if (option == "--overlap")
            args.separatorOverlap = args.dereverbOverlap = parseInteger (value());
        else if (option == "--separator-overlap")
            args.separatorOverlap = parseInteger (value());
        else if (option == "--dereverb-overlap")
            args.dereverbOverlap = parseInteger (value());
        else if (option == "--benchmark")
            args.benchmark = true;
        else if (option == "--quick")
            args.quick = true;
        else if (option == "--probe")
            args.probe = true;
        else if (option == "--help" || option == "-h")
        {
            result.help = true;
            return result;
        }
        else
            throw std::runtime_error ("unknown option " + option);
    }
    return result;
}

void checkAnalysisArgs (const Args& args)
{
    if (args.input.empty() || args.out.empty())
        throw std::runtime_error ("--input and --out are required");
    if (args.mode != "mix" && args.mode != "single")
        throw std::runtime_error ("--mode is mix or single");
    if (!isStemName (args.stem))
        throw std::runtime_error ("unknown stem");
    for (const auto& item : args.stems)
        if (!isStemName (item))
            throw std::runtime_error ("unknown stem " + item);
}
} // namespace rvb
