/*
 * Reads the bearer token from an owner-only file, trims the blanks around it and checks its length
 * and characters, then compares incoming Authorization headers with it in a loop that does not
 * stop at the first mismatch.
 */
#include "app/MetricsToken.h"

#include "app/OwnerOnlyFile.h"

#include <cstring>

namespace
{
    constexpr const char* scheme = "Bearer ";
    constexpr char firstVisible = '!';
    constexpr char lastVisible = '~';

    // Accepts only '!' through '~'; space, control bytes and any byte above 127 fail, whether char
    // is signed or not.
    bool isVisibleAscii (const std::string& text)
    {
        for (const auto c : text)
            if (c < firstVisible || c > lastVisible)
                return false;

        return true;
    }

    std::string trimmed (const std::string& text)
    {
        const auto blanks = " \t\r\n";
        const auto first = text.find_first_not_of (blanks);
        // For "  abc\n" first is 2 and the last non-blank is 4, giving substr (2, 3) = "abc"; text
        // that is all blanks gives an empty string, which the length check then refuses.
        return first == std::string::npos ? std::string() : text.substr (first, text.find_last_not_of (blanks) - first + 1);
    }
}

std::optional<MetricsToken> MetricsToken::load (const juce::File& file, juce::String& problem)
{
    const auto contents = OwnerOnlyFile::read (file, longestFileBytes);

    if (contents.outcome != OwnerOnlyFile::Outcome::read)
    {
        problem = "the metrics token file " + contents.problem;
        return std::nullopt;
    }

    const auto text = trimmed (contents.bytes);

    if ((int) text.size() < shortestLength || (int) text.size() > longestLength || ! isVisibleAscii (text))
    {
        problem = "the metrics token file " + file.getFullPathName() + " must hold one token of "
                  + juce::String (shortestLength) + " to " + juce::String (longestLength)
                  + " visible ASCII characters";
        return std::nullopt;
    }

    return MetricsToken (text);
}

bool MetricsToken::isAuthorisedBy (const char* authorization) const noexcept
{
    if (authorization == nullptr)
        return false;

    const auto schemeLength = std::strlen (scheme);
    const auto length = std::strlen (authorization);

    // The total length is checked first: with a 16-character token only a 23-byte header can pass,
    // and the scheme must match case for case.
    if (length != schemeLength + token.size() || std::strncmp (authorization, scheme, schemeLength) != 0)
        return false;

    // Every byte is looked at, whatever the first difference.
    unsigned char difference = 0;

    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= (unsigned char) (authorization[schemeLength + i] ^ token[i]);

    return difference == 0;
}
