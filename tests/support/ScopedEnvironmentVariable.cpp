#include "ScopedEnvironmentVariable.h"

#include <cstdlib>

namespace testsupport
{
    ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName)
        : name (variableName)
    {
        if (const char* value = std::getenv (name))
            original = value;
    }

    ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
        : ScopedEnvironmentVariable (variableName)
    {
        set (value);
    }

    ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
    {
        if (original)
            ::setenv (name, original->c_str(), 1);
        else
            ::unsetenv (name);
    }

    void ScopedEnvironmentVariable::set (const juce::String& value) const
    {
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }
}
