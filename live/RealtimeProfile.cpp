/*
 * Keeps the measured thread count of Live mode in a small text file and supplies the pure steps
 * that lead to it. The candidates come in rising order, medianHopMs reduces each one's hop times
 * to a single number, and chooseThreadCount compares those numbers in the same order. The result
 * is stored as text that parse reads back, along with a fingerprint that ties it to processor,
 * kernel set, model shape and version.
 */
#include "live/RealtimeProfile.h"

#include "core/CoreVersion.h"
#include "core/settings/DataFolders.h"
#include "core/settings/OutsideFiles.h"
#include "live/RealtimeRuntime.h"
#include "platform/cpu/CpuFeatures.h"
#include "platform/files/AtomicFile.h"

#include <algorithm>
#include <cmath>

namespace rev
{
namespace
{
// Both the first line of the file and the first fingerprint field, so changing it makes parse
// refuse older files.
const char* const formatTag = "corvane-rt-profile 1";
constexpr std::uint64_t largestProfile = 4096;
} // namespace

juce::File RealtimeProfile::file()
{
    return appDataFolder().getChildFile ("rt_perf.profile");
}

// Fields are filled while the lines are scanned and checked at the end, so use the record only
// after a true result.
bool RealtimeProfile::parse (const juce::String& content)
{
    juce::StringArray lines;
    lines.addLines (content);
    // addLines splits at CR LF and LF; a lone CR ends a line too.
    juce::StringArray split;
    for (const auto& line : lines)
        split.addTokens (line, "\r", {});
    if (split.size() < 3 || split[0] != formatTag)
        return false;
    for (const auto& line : split)
    {
        // Cuts at the first "=" alone, so a value may itself contain "=". If a key is repeated,
        // the last line wins.
        const auto value = line.fromFirstOccurrenceOf ("=", false, false);
        if (line.startsWith ("fingerprint="))
            fingerprint = value;
        else if (line.startsWith ("threads="))
            threads = leadingDecimal (value.toRawUTF8());
        else if (line.startsWith ("measured="))
            measured = value;
    }
    // A threads value without digits decodes to 0 and is refused here. A missing measured line is
    // accepted.
    return fingerprint.isNotEmpty() && threads >= 1 && threads <= 16;
}

bool RealtimeProfile::read()
{
    const auto text = readOutsideText (file(), largestProfile);
    return text.has_value() && parse (*text);
}

juce::String RealtimeProfile::text() const
{
    return juce::String (formatTag) + "\r\nfingerprint=" + fingerprint + "\r\nthreads=" + juce::String (threads) + "\r\nmeasured=" + measured
           + "\r\n";
}

bool RealtimeProfile::write() const
{
    const auto target = file();
    if (!target.getParentDirectory().createDirectory())
        return false;
    const auto bytes = text().toStdString();
    return platform::replaceFileContents (target.getFullPathName().toStdString(), bytes, platform::FileAccess::readableAsUmaskAllows).isOk();
}

juce::String realtimeTuningKey (int hop, int lookAhead, int fftSize)
{
    // For hop 480, look-ahead 2 and FFT size 960: (2 + 2) * 480 + 480 gives "rt 480/2400".
    return "rt " + juce::String (hop) + "/" + juce::String ((lookAhead + 2) * hop + fftSize / 2);
}

juce::String realtimeFingerprint (const juce::String& tuningKey, int hop)
{
    juce::StringArray fields;
    fields.add (formatTag);
    fields.add (juce::String (platform::cpuBrandString()).trim());
    fields.add (juce::String (juce::SystemStats::getNumPhysicalCpus()) + "/" + juce::String (juce::SystemStats::getNumCpus()));
    fields.add (rtIsaName (rtIsa()));
    fields.add (tuningKey);
    fields.add (juce::String (hop));
    fields.add (versionText());
    fields.add ("x86");
    return fields.joinIntoString ("|");
}

std::vector<int> candidateThreadCountsFor (int cores)
{
    // 8 cores give 2, 3, 4, 6; 5 cores cap at 3 and give 2, 3; one core gives just 1.
    const int most = cores < 2 ? 1 : std::max (2, cores - 2);
    std::vector<int> candidates;
    for (const int k : { 2, 3, 4, 6 })
    {
        const int count = std::min (most, k);
        if (std::find (candidates.begin(), candidates.end(), count) == candidates.end())
            candidates.push_back (count);
    }
    return candidates;
}

std::vector<int> candidateThreadCounts()
{
    return candidateThreadCountsFor (physicalCoreCount());
}

double medianHopMs (std::vector<double> keptMs)
{
    std::sort (keptMs.begin(), keptMs.end());
    return keptMs.empty() ? 0.0 : keptMs[keptMs.size() / 2];
}

int chooseThreadCount (const std::vector<int>& candidates, const std::vector<double>& mediansMs)
{
    // Medians 1.00, 0.97, 0.95 for 2, 3, 4 threads: 0.97 is not below 0.96, 0.95 is, so 4 wins.
    // Empty lists give 0.
    int best = 0;
    double bestMs = 1e9;
    for (size_t i = 0; i < std::min (candidates.size(), mediansMs.size()); ++i)
        if (mediansMs[i] < 0.96 * bestMs)
        {
            best = candidates[i];
            bestMs = mediansMs[i];
        }
    return best;
}

juce::String measuredEntry (int threads, double medianMs)
{
    const double hundredths = std::floor (medianMs * 100.0 + 0.5);
    return juce::String (threads) + ":" + juce::String (hundredths / 100.0, 2);
}
} // namespace rev
