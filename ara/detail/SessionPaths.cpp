/*
 * Names lock files and checks paths against the cache folder. The cache checks resolve both paths
 * through canonicalPath first and then compare them component by component, so links and ".." are
 * followed before anything is decided.
 */
#include "ara/detail/SessionPaths.h"

#include "jobs/AnalysisFolder.h"

#include <filesystem>
#include <system_error>

namespace rev::detail
{
namespace
{
std::optional<std::filesystem::path> canonicalPath (const juce::File& file)
{
    const auto text = file.getFullPathName();
    // An empty File has an empty path and stops here. canonical also fails for a path that does
    // not exist.
    if (!text.startsWithChar ('/'))
        return std::nullopt;
    std::error_code ec;
    auto resolved = std::filesystem::canonical (std::filesystem::path (text.toStdString()), ec);
    if (ec)
        return std::nullopt;
    return resolved;
}

/** Whether inner lies strictly below outer, comparing whole path components. */
bool isStrictlyBelow (const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    // Whole components are compared, so /a/cache2 is not below /a/cache, and a folder is not below
    // itself.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return i != inner.end();
}
} // namespace

juce::String instanceLockName (const juce::String& instance)
{
    return "corvane-" + instance;
}

juce::File instanceLockFile (const juce::String& instance)
{
    const juce::File varTmp ("/var/tmp");
    return (varTmp.isDirectory() ? varTmp : juce::File ("/tmp")).getChildFile (instanceLockName (instance));
}

juce::File fileFromStoredPath (const juce::String& text)
{
    // Text that is not an absolute path gives an empty File.
    if (!text.startsWithChar ('/'))
        return {};
    return juce::File (text);
}

std::optional<juce::File> resolvedInsideCache (const juce::File& candidate, const juce::File& cacheFolder)
{
    const auto inner = canonicalPath (candidate);
    const auto outer = canonicalPath (cacheFolder);
    if (!inner || !outer || !isStrictlyBelow (*inner, *outer))
        return std::nullopt;
    return juce::File (juce::String (inner->string()));
}

bool isResolvedInstanceFolder (const juce::File& candidate, const juce::File& cacheFolder)
{
    const auto inner = canonicalPath (candidate);
    const auto outer = canonicalPath (cacheFolder);
    if (!inner || !outer)
        return false;
    // The folder must sit directly in Tracks and be named by an instance id; a folder deeper
    // inside an instance does not pass.
    return isStrictlyBelow (*inner, *outer) && inner->parent_path() == *outer / "Tracks"
           && isSessionInstanceId (juce::String (inner->filename().string()));
}

bool deleteFolderTree (const juce::File& target)
{
    const auto text = target.getFullPathName();
    if (!text.startsWithChar ('/'))
        return false;
    std::error_code ec;
    // remove_all removes a link as a link and never descends through one.
    std::filesystem::remove_all (std::filesystem::path (text.toStdString()), ec);
    // A target that does not exist is no error for remove_all, so it counts as deleted.
    return !ec;
}
} // namespace rev::detail
