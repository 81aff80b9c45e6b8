/*
 * Maps each meaning of a reading against its target to one of four colours and, except for within
 * and unjudged, a word. Within is green, below and nearLimit share amber, above and overLimit
 * share red, and unjudged takes the panel's light text.
 */
#include "ui/TargetColours.h"

namespace
{
    using Meaning = LoudnessTarget::Meaning;

    namespace Colours
    {
        const juce::Colour within   { 0xff44dd44 };   // green
        const juce::Colour caution  { 0xffffaa33 };   // amber
        const juce::Colour alarm    { 0xffff4444 };   // red
        const juce::Colour unjudged { 0xffccddee };   // the panel's light text
    }
}

namespace TargetColours
{
    juce::Colour colourOf (Meaning meaning)
    {
        switch (meaning)
        {
            case Meaning::within:    return Colours::within;
            case Meaning::below:
            case Meaning::nearLimit: return Colours::caution;
            case Meaning::above:
            case Meaning::overLimit: return Colours::alarm;
            // unjudged, and any value outside the listed cases, reaches the light-text colour
            // returned after the switch.
            case Meaning::unjudged:  break;
        }

        return Colours::unjudged;
    }

    juce::String markOf (Meaning meaning)
    {
        switch (meaning)
        {
            case Meaning::below:     return "LOW";
            case Meaning::above:     return "HIGH";
            case Meaning::nearLimit: return "NEAR";
            case Meaning::overLimit: return "OVER";
            case Meaning::within:
            case Meaning::unjudged:  break;
        }

        return {};
    }
}
