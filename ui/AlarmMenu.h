#pragma once

#include "sources/AlarmKind.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The alarms of a panel's menu (PanelMenu): one checkable item for each alarm ("Alarm:
    Silence", ...), ticked while the alarm is switched on for the panel's source. Its model is
    plain: the menu made for a set of alarms switched off, and what choosing an item means. */
namespace AlarmMenu
{
    /** "Alarm: Silence". */
    juce::String itemText (AlarmKind kind);

    /** The item's ID in the menu (never 0, which means nothing was chosen). */
    int itemIdOf (AlarmKind kind) noexcept;

    /** The menu for a source with these alarms switched off. */
    juce::PopupMenu make (const AlarmSet& switchedOff);

    /** What choosing the item with this ID does: the alarm and whether it is to be on
        afterwards (it flips); nothing for 0 (dismissed) or an ID of no item. */
    struct Choice
    {
        AlarmKind kind;
        bool enabled;
    };

    std::optional<Choice> choiceOf (int itemId, const AlarmSet& switchedOff);
}
