/*
 * Turns a SourceStatus into the words shown for it: the numbered panel title, the channel-layout
 * label, and one health line joining stream health and log problems.
 */
#include "SourceStatus.h"

juce::String SourceStatus::numberedTitle (int number) const
{
    const auto mark = " #" + juce::String (number);

    switch (titleForm)
    {
        case TitleForm::device:         return title + mark;
        case TitleForm::stream:         return "Stream" + mark + " " + title;
        case TitleForm::waitingForUrl:  return "Stream" + mark + " (no URL)";
        // A message title such as "YouTube: resolving..." is returned without a number.
        case TitleForm::message:        break;
    }

    return title;
}

juce::String SourceStatus::channelText() const
{
    switch (numChannels)
    {
        case 0:  return "NONE";
        case 1:  return "MONO";
        case 2:  return "STEREO";
        case 6:  return "5.1";
        case 8:  return "7.1";
        default: return juce::String (numChannels) + "ch";
    }
}

juce::String SourceStatus::healthLine() const
{
    if (logProblem.isEmpty())
        return healthText;

    // Example: "Playing" with a log problem reads "Playing | " and the problem; an empty health
    // text gives the problem alone.
    return healthText.isEmpty() ? logProblem : healthText + " | " + logProblem;
}
