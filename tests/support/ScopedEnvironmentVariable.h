#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace testsupport
{
    /** Changes one environment variable of the test process and puts it back as it was
        (set or unset) when destroyed. */
    class ScopedEnvironmentVariable
    {
    public:
        explicit ScopedEnvironmentVariable (const char* variableName);
        ScopedEnvironmentVariable (const char* variableName, const juce::String& value);
        ~ScopedEnvironmentVariable();

        /** Sets the variable; an empty value unsets it. */
        void set (const juce::String& value) const;

    private:
        const char* name;
        std::optional<std::string> original;

        JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
    };
}
