#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

/** The bearer token a metrics server asks every request for, from --metrics-token FILE: the
    file's text without the blanks and line breaks around it, at least shortestLength and at
    most longestLength visible ASCII characters, in a file only its owner may read
    (OwnerOnlyFile). */
class MetricsToken
{
public:
    static constexpr int shortestLength = 16;
    static constexpr int longestLength = 1024;
    static constexpr std::size_t longestFileBytes = 4096;

    /** The file's token; none, and why (naming the file) in `problem`, when it holds none. */
    static std::optional<MetricsToken> load (const juce::File& file, juce::String& problem);

    /** True when an Authorization header's value is "Bearer " and this token; compares in a
        time that does not depend on where a wrong token differs. [server thread] */
    bool isAuthorisedBy (const char* authorization) const noexcept;

    /** A token made of this text (tests, and load). */
    explicit MetricsToken (std::string text) : token (std::move (text)) {}

private:
    std::string token;
};
