/*
 * Changes environment variables and puts back what each guard read when it was made.
 * ScopedEnvironment keeps one guard per name in a map, created at the first change of that name.
 */
#include "testing/ScopedEnvironmentVariable.h"

#include <cstdlib>
#include <utility>

namespace rev::testing
{
ScopedEnvironmentVariable::ScopedEnvironmentVariable (std::string variableName)
    : name (std::move (variableName))
{
    // A variable set to an empty string is remembered as such, so the destructor sets it again
    // instead of unsetting it.
    if (const char* old = std::getenv (name.c_str()))
        previous = old;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (std::string variableName, const char* value)
    : ScopedEnvironmentVariable (std::move (variableName))
{
    if (value != nullptr)
        set (value);
    else
        unset();
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (previous)
        set (*previous);
    else
        unset();
}

void ScopedEnvironmentVariable::set (const std::string& value)
{
    ::setenv (name.c_str(), value.c_str(), 1);
}

void ScopedEnvironmentVariable::unset()
{
    ::unsetenv (name.c_str());
}

void ScopedEnvironment::set (const std::string& name, const std::string& value)
{
    variable (name).set (value);
}

void ScopedEnvironment::unset (const std::string& name)
{
    variable (name).unset();
}

ScopedEnvironmentVariable& ScopedEnvironment::variable (const std::string& name)
{
    // An existing guard is reused: setting a variable to 1 and then to 2 still restores the value
    // from before the 1.
    return variables.try_emplace (name, name).first->second;
}
} // namespace rev::testing
