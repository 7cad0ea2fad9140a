/*
 * Gives the end-to-end tests their subjects: an in-process VST3 instance, a WAV file made by sox,
 * and the standalone application as a child process. The constructor of StandaloneApp builds the
 * child's environment and argument list and spawns it. After that, reap() is the one place that
 * collects its end, and terminate(), isRunning() and the destructor go through it before they send
 * or report anything. Screen turns the JSON lines the application writes into a flat list of
 * items, which the lookups search in file order.
 */
#include "plugin/tests/AppUnderTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace rev::testing
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle (double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, CORVANE_VST3_BUNDLE);
    if (types.isEmpty())
        return {};
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

bool makeWav (const juce::File& file, double seconds)
{
    juce::ChildProcess sox;
    return sox.start (juce::StringArray{ "sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file.getFullPathName(), "synth", juce::String (seconds), "sine", "440" })
           && sox.waitForProcessToFinish (20000) && sox.getExitCode() == 0 && file.existsAsFile();
}

StandaloneApp::StandaloneApp (const juce::File& home, const std::map<juce::String, juce::String>& environment, const juce::StringArray& arguments)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const juce::String entry (*e);
        // Inherited entries about to be set again are left out, as a name given twice leaves it
        // unclear which value the child reads. With a LANG key in the map, an inherited "LANG=C"
        // is dropped here.
        if (!entry.startsWith ("HOME=") && !entry.startsWith ("XDG_CONFIG_HOME=") && !entry.startsWith ("XDG_DATA_DIRS=")
            && environment.count (entry.upToFirstOccurrenceOf ("=", false, false)) == 0)
            env.push_back (*e);
    }
    env.push_back ("HOME=" + home.getFullPathName().toStdString());
    env.push_back ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString());
    env.push_back ("XDG_DATA_DIRS=" + home.getChildFile ("share").getFullPathName().toStdString());
    for (const auto& [name, value] : environment)
        env.push_back ((name + "=" + value).toStdString());

    std::vector<std::string> args{ CORVANE_STANDALONE_APP };
    for (const auto& a : arguments)
        args.push_back (a.toStdString());

    // These pointers lead into the strings of args and env, so neither vector may change between
    // here and the spawn. Both lists must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    started = posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0;
}

StandaloneApp::~StandaloneApp()
{
    // The blocking reap after SIGKILL collects the child, so no zombie outlives the object.
    if (started && !reap (WNOHANG))
    {
        kill (pid, SIGKILL);
        reap (0);
    }
}

bool StandaloneApp::reap (int options)
{
    // With WNOHANG, waitpid gives 0 while the child runs, so exited stays false. Once it is true,
    // waitpid is not called again and status keeps its value.
    if (!exited && waitpid (pid, &status, options) == pid)
        exited = true;
    return exited;
}

int StandaloneApp::exitStatus() const
{
    // Meaningful only after reap() has returned true. An exit code of 3 gives 3; an end by SIGTERM
    // (15) gives 128 + 15 = 143.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

int StandaloneApp::terminate (int timeoutMs)
{
    if (!started)
        return -1;
    // An application that has already ended gets no signal, and its own exit status is returned.
    if (!reap (WNOHANG))
        kill (pid, SIGTERM);
    if (!waitFor ([&]
                  { return reap (WNOHANG); },
                  timeoutMs))
        return -1;
    return exitStatus();
}

bool StandaloneApp::isRunning()
{
    return started && !reap (WNOHANG);
}

Screen Screen::read (const juce::File& description)
{
    Screen screen;
    juce::StringArray lines;
    lines.addLines (description.loadFileAsString());
    for (const auto& line : lines)
    {
        const auto v = juce::JSON::parse (line);
        // Blank or half-written lines don't parse to an object and are skipped; a file that
        // doesn't exist gives an empty screen.
        if (!v.isObject())
            continue;
        ScreenItem item;
        item.index = static_cast<int> (v["index"]);
        item.parent = static_cast<int> (v["parent"]);
        item.kind = v["kind"].toString();
        item.name = v["name"].toString();
        item.id = v["id"].toString();
        item.title = v["title"].toString();
        item.text = v["text"].toString();
        item.tooltip = v["tooltip"].toString();
        item.on = static_cast<bool> (v["on"]);
        item.enabled = static_cast<bool> (v["enabled"]);
        item.box = { static_cast<int> (v["x"]), static_cast<int> (v["y"]), static_cast<int> (v["w"]), static_cast<int> (v["h"]) };
        screen.all.push_back (item);
    }
    return screen;
}

std::optional<ScreenItem> Screen::find (const juce::String& label) const
{
    for (const auto& item : all)
        if (item.text == label || item.name == label || item.title == label || item.tooltip == label || item.id == label)
            return item;
    return std::nullopt;
}

std::optional<ScreenItem> Screen::findKind (const juce::String& kindPart, std::optional<juce::Point<int>> inside) const
{
    for (const auto& item : all)
        if (item.kind.contains (kindPart) && (!inside || item.box.contains (*inside)))
            return item;
    return std::nullopt;
}

std::vector<ScreenItem> Screen::inside (const ScreenItem& holder) const
{
    std::vector<ScreenItem> found;
    // One pass is enough when parents are listed before their children: from holder 4, item 5
    // (parent 4) is taken first, then item 6 (parent 5). The holder itself is not in the result.
    std::vector<int> held{ holder.index };
    for (const auto& item : all)
        if (std::find (held.begin(), held.end(), item.parent) != held.end())
        {
            found.push_back (item);
            held.push_back (item.index);
        }
    return found;
}

juce::String Screen::summary() const
{
    juce::String text;
    for (const auto& item : all)
        text << item.kind << " '" << item.text << "' '" << item.name << "' " << item.box.toString() << "\n";
    return text;
}
} // namespace rev::testing
