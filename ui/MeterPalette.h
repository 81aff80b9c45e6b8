#pragma once

#include <juce_graphics/juce_graphics.h>

/** The colours of a meter panel, shared by its controls and its painting. */
namespace MeterPalette
{
    inline const juce::Colour panelBackground { 0xff1a1a2e };
    inline const juce::Colour panelFace       { 0xff16213e };
    inline const juce::Colour titleText       { 0xffe0e0e0 };
    inline const juce::Colour labelGrey       { 0xff8899aa };
    inline const juce::Colour meterWell       { 0xff0a0a1a };
    inline const juce::Colour referenceGold   { 0xffffd700 };
    inline const juce::Colour darkGreen       { 0xff22aa66 };
    inline const juce::Colour alertRed        { 0xffff4444 };
    inline const juce::Colour cautionAmber    { 0xffffaa33 };

    inline const juce::Colour controlBackground { 0xff222244 };
    inline const juce::Colour controlOutline    { 0xff444466 };
    inline const juce::Colour controlText       { 0xffccddee };

    inline const juce::Colour graphGrid         { 0x20ffffff };
    inline const juce::Colour momentaryLine     { 0xccffcc44 };
    inline const juce::Colour shortTermLine     { 0xcc44ddff };
    inline const juce::Colour shortTermAlert    { 0xccff4444 };
    inline const juce::Colour shortTermArea     { 0x1844ddff };
    inline const juce::Colour shortTermAlertArea{ 0x18ff4444 };
    inline const juce::Colour integratedLine    { 0xaa44ff44 };

    // Deep badge colours under light words, like the rest of the panel's text.
    inline const juce::Colour healthGood        { 0xff1d6b2b };
    inline const juce::Colour healthWarning     { 0xff8a5a00 };
    inline const juce::Colour healthBad         { 0xff9b1c1c };
    inline const juce::Colour healthInactive    { 0xff3c414c };
    inline const juce::Colour healthText        { 0xfff2f2f2 };

    // A compact tile's whole face while its source fails or is silent: trouble seen across a room.
    inline const juce::Colour alarmBackground   { 0xff7a1c1c };
}
