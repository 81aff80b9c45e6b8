/*
 * Builds a panel's popup menu from a State snapshot and turns a chosen item ID back into a Choice.
 * make and choiceOf share one ID scheme: the single items sit just above firstId, and each list
 * (devices, targets, large readings, windows) gets its own base with room for listLength items, so
 * an ID minus its base is the index into the list it was built from. Alarm items come from
 * AlarmMenu and are decoded first. choiceOf should get the same State that make was given, since
 * device indices and the close rule are read from it.
 */
#include "ui/PanelMenu.h"

#include "metering/IntegrationWindowKeys.h"
#include "ui/AlarmMenu.h"

#include <array>

namespace
{
    // Item IDs: AlarmMenu's stay below firstId; the lists take a range each.
    enum ItemId
    {
        firstId = 1000,
        devicesId = firstId + 1,
        streamId,
        editUrlId,
        programmeId,
        aloneId,
        closeId,
        firstDeviceId = 1100,
        firstTargetId = 1200,
        firstReadingId = 1300,
        firstWindowId = 1400,
        // Each list's width: a list longer than this would run into the next list's IDs, so both
        // make and indexIn stop at it.
        listLength = 100
    };

    // A Choice's index for chooseTileReading is a position in this array, so the order here is the
    // order in the menu.
    constexpr std::array<TileReading, 3> allReadings { TileReading::shortTerm, TileReading::integrated, TileReading::momentary };

    // Example: itemId 1203 with first 1200 and count 5 gives index 3; 1199 or 1205 give nothing.
    std::optional<int> indexIn (int itemId, int first, int count)
    {
        const int index = itemId - first;
        return index >= 0 && index < std::min (count, (int) listLength) ? std::optional<int> (index) : std::nullopt;
    }

    juce::String windowText (IntegrationWindow window)
    {
        // Every window except sinceReset is named by its key, as in "Last " followed by that key.
        return window == IntegrationWindow::sinceReset ? juce::String ("Since RESET")
                                                       : "Last " + juce::String (IntegrationWindowKeys::keyOf (window));
    }
}

namespace PanelMenu
{
    const char* wordsOf (TileReading reading) noexcept
    {
        switch (reading)
        {
            case TileReading::integrated: return "Integrated";
            case TileReading::momentary:  return "Momentary";
            // shortTerm, and any value no case names, falls out of the switch to "Short-term".
            case TileReading::shortTerm:  break;
        }

        return "Short-term";
    }

    juce::PopupMenu make (const State& state)
    {
        juce::PopupMenu menu;
        menu.addSectionHeader ("Source");
        menu.addItem (devicesId, "Device", true, ! state.streamMode);
        menu.addItem (streamId, "Stream", true, state.streamMode);

        if (state.streamMode)
        {
            menu.addItem (editUrlId, editUrlText);
        }
        else
        {
            juce::PopupMenu devices;

            // At most listLength devices are listed; the one whose name equals state.device is
            // ticked.
            for (int i = 0; i < std::min (state.deviceNames.size(), (int) listLength); ++i)
                devices.addItem (firstDeviceId + i, state.deviceNames[i], true, state.deviceNames[i] == state.device);

            // With no devices the submenu is shown disabled rather than left out.
            menu.addSubMenu ("Input device", devices, devices.getNumItems() > 0);
        }

        menu.addSectionHeader ("Measurement");
        juce::PopupMenu targets, readings, windows;

        for (size_t i = 0; i < LoudnessTarget::allPresets.size(); ++i)
            targets.addItem (firstTargetId + (int) i, LoudnessTarget::of (LoudnessTarget::allPresets[i]).name, true,
                             LoudnessTarget::allPresets[i] == state.target);

        for (size_t i = 0; i < allReadings.size(); ++i)
            readings.addItem (firstReadingId + (int) i, wordsOf (allReadings[i]), true, allReadings[i] == state.tileReading);

        for (size_t i = 0; i < IntegrationWindowKeys::all.size(); ++i)
            windows.addItem (firstWindowId + (int) i, windowText (IntegrationWindowKeys::all[i]), true,
                             IntegrationWindowKeys::all[i] == state.window);

        menu.addSubMenu ("Target", targets);
        menu.addSubMenu ("Large reading", readings);
        menu.addSubMenu ("Integrated over", windows);
        menu.addItem (programmeId, state.programmeRunning ? "Stop programme" : "Start programme");
        menu.addSubMenu ("Alarms", AlarmMenu::make (state.alarmsOff));

        menu.addSeparator();
        menu.addItem (aloneId, state.shownAlone ? "Back to all panels" : "Show alone");
        menu.addItem (closeId, closeText, state.closeable);
        return menu;
    }

    std::optional<Choice> choiceOf (int itemId, const State& state)
    {
        // Alarm IDs stay below firstId, so they never clash with the cases below; their Choice
        // carries kind and enabled, with index 0.
        if (const auto alarm = AlarmMenu::choiceOf (itemId, state.alarmsOff))
            return Choice { Action::switchAlarm, 0, alarm->kind, alarm->enabled };

        switch (itemId)
        {
            case devicesId:   return Choice { Action::chooseDevices };
            case streamId:    return Choice { Action::chooseStream };
            case editUrlId:   return Choice { Action::editUrl };
            case programmeId: return Choice { Action::toggleProgramme };
            case aloneId:     return Choice { Action::showAloneOrReturn };
            // The item is disabled when the panel can't be closed, and this check turns down that
            // ID even if it arrives anyway.
            case closeId:     return state.closeable ? std::optional<Choice> (Choice { Action::close }) : std::nullopt;
            default:          break;
        }

        // The device count isn't capped here; indexIn caps every count at listLength, the same cap
        // make uses.
        const struct { int first, count; Action action; } lists[] = {
            { firstDeviceId, state.deviceNames.size(), Action::chooseDevice },
            { firstTargetId, (int) LoudnessTarget::allPresets.size(), Action::chooseTarget },
            { firstReadingId, (int) allReadings.size(), Action::chooseTileReading },
            { firstWindowId, (int) IntegrationWindowKeys::all.size(), Action::chooseWindow } };

        for (const auto& list : lists)
            if (const auto index = indexIn (itemId, list.first, list.count))
                return Choice { list.action, *index };

        return std::nullopt;
    }
}
