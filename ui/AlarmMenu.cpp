/*
 * Builds a panel's checkable alarm menu and turns a chosen item ID back into an alarm and its new
 * state. make and choiceOf both use itemIdOf, so the IDs in the menu and the IDs decoded always
 * agree.
 */
#include "ui/AlarmMenu.h"

namespace AlarmMenu
{
    juce::String itemText (AlarmKind kind)
    {
        return "Alarm: " + juce::String (AlarmKinds::wordsOf (kind));
    }

    int itemIdOf (AlarmKind kind) noexcept
    {
        // The offset of one keeps every ID above 0, which the popup menu returns when it is
        // dismissed.
        return (int) kind + 1;
    }

    juce::PopupMenu make (const AlarmSet& switchedOff)
    {
        juce::PopupMenu menu;

        for (auto kind : AlarmKinds::all)
            menu.addItem (itemIdOf (kind), itemText (kind), true, ! switchedOff.contains (kind));

        return menu;
    }

    std::optional<Choice> choiceOf (int itemId, const AlarmSet& switchedOff)
    {
        for (auto kind : AlarmKinds::all)
            if (itemIdOf (kind) == itemId)
                return Choice { kind, switchedOff.contains (kind) };

        return std::nullopt;
    }
}
