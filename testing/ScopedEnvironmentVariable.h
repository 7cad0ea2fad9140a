#pragma once

#include <map>
#include <optional>
#include <string>

namespace rev::testing
{
/** One environment variable changed for a test's scope: the constructor remembers its value (or
    that it was unset) and the destructor puts that back. No JUCE, so the engine's tests use it
    too. Not thread-safe, like the environment itself: change it only while no other thread of the
    test reads the environment. */
class ScopedEnvironmentVariable
{
public:
    /** Remembers the variable and leaves it as it is. */
    explicit ScopedEnvironmentVariable (std::string name);
    /** Remembers the variable and sets it to the value, or unsets it when the value is null. */
    ScopedEnvironmentVariable (std::string name, const char* value);
    ~ScopedEnvironmentVariable();

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

    void set (const std::string& value);
    void unset();

private:
    std::string name;
    std::optional<std::string> previous;
};

/** Any number of environment variables changed for a test's scope, each put back as
    ScopedEnvironmentVariable does when the scope ends. */
class ScopedEnvironment
{
public:
    void set (const std::string& name, const std::string& value);
    void unset (const std::string& name);

private:
    ScopedEnvironmentVariable& variable (const std::string& name);

    std::map<std::string, ScopedEnvironmentVariable> variables;
};
} // namespace rev::testing
