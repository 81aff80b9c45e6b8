#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The version yt-dlp prints for --version: the date of its release, "2023.03.04" (a nightly
    adds a time: "2024.08.06.232346"). YouTube changes what yt-dlp must know every few weeks, so
    a release older than staleAfterDays is likely to fail on it. Pure: the day to judge by is
    passed in. */
class YtDlpVersion
{
public:
    static constexpr int staleAfterDays = 90;

    /** The version in the tool's answer (its first line, trimmed); empty when it is not a
        release date. */
    static std::optional<YtDlpVersion> parse (const juce::String& answer);

    /** The version as the tool prints it: "2023.03.04". */
    const juce::String& getText() const noexcept   { return text; }

    /** True when the release is more than staleAfterDays before `now`. */
    bool isStale (juce::Time now) const;

private:
    YtDlpVersion (const juce::String& text, juce::Time released) : text (text), released (released) {}

    juce::String text;
    juce::Time released;   // midnight UTC of the release day
};
