#pragma once

#include "metering/IntegrationWindow.h"
#include "metering/LoudnessTarget.h"
#include "sources/AlarmKind.h"
#include "sources/TileReading.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The pop-up of a panel's controls, which a right-click on the panel or its "⋯" button opens,
    so that every control stays within reach however small the panel: the source's type, its
    device or URL, the target, the large reading of a compact tile, the window of the integrated
    loudness, the programme, the alarms (AlarmMenu, as a submenu), showing the panel alone, and
    closing it.

    Its model is plain: the menu made for a panel's state, and what choosing an item means. */
namespace PanelMenu
{
    /** What the menu shows ticked or enabled. */
    struct State
    {
        bool streamMode = false;
        juce::StringArray deviceNames;
        juce::String device;   // the device the panel plays
        LoudnessTarget::Preset target = LoudnessTarget::defaultPreset;
        TileReading tileReading = TileReading::shortTerm;
        IntegrationWindow window = IntegrationWindow::sinceReset;
        bool programmeRunning = false;
        AlarmSet alarmsOff;
        bool closeable = true;
        bool shownAlone = false;
    };

    enum class Action
    {
        chooseDevices,    // the source type "Device"
        chooseStream,     // the source type "Stream"
        chooseDevice,     // index: in State::deviceNames
        editUrl,
        chooseTarget,     // index: in LoudnessTarget::allPresets
        chooseTileReading,// index: (int) TileReading
        chooseWindow,     // index: in IntegrationWindowKeys::all
        toggleProgramme,
        switchAlarm,      // alarm and enabled: AlarmMenu's choice
        showAloneOrReturn,
        close
    };

    struct Choice
    {
        Action action;
        int index = 0;
        AlarmKind alarm = AlarmKind::silence;
        bool enabled = false;
    };

    /** The item texts a test or a reader looks for. */
    inline constexpr const char* editUrlText = "Stream URL...";
    inline constexpr const char* closeText = "Close panel";

    juce::PopupMenu make (const State&);

    /** What choosing the item with this ID does; nothing for 0 (dismissed) or an unknown ID. */
    std::optional<Choice> choiceOf (int itemId, const State&);

    /** The words for a tile reading: "Short-term", "Integrated", "Momentary". */
    const char* wordsOf (TileReading) noexcept;
}
