// The pop-up of a panel's controls: what it offers for a panel's state, what each item asks
// of the grid, and the middle-cut names of compact tiles.
#include "metering/IntegrationWindowKeys.h"
#include "support/FedSource.h"
#include "ui/MeterViewComponent.h"
#include "ui/MiddleElision.h"
#include "ui/PanelMenu.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
    // One choosable leaf of a menu as a test sees it: its path of item texts, its ID, and the two
    // flags the menu shows.
    struct Item
    {
        juce::String path;   // "Target > EBU R128 -23"
        int id;
        bool ticked, enabled;
    };

    // Walks the menu depth first. The iterator only sees one level, so each submenu is entered by
    // recursion with its title and " > " added to the prefix. Entries with ID 0 and no submenu,
    // such as separators and headers, are left out, so only items that can be chosen are
    // collected.
    void collect (const juce::PopupMenu& menu, const juce::String& prefix, std::vector<Item>& items)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            const auto path = prefix + item.text;

            if (item.subMenu != nullptr)
                collect (*item.subMenu, path + " > ", items);
            else if (item.itemID != 0)
                items.push_back ({ path, item.itemID, item.isTicked, item.isEnabled });
        }
    }

    // Flattens the whole menu tree into its choosable items, in the order the menu shows them.
    std::vector<Item> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        collect (menu, {}, items);
        return items;
    }

    // Returns the first item with exactly this path, or null. The pointer points into the vector
    // and is valid only while that vector lives.
    const Item* find (const std::vector<Item>& items, const juce::String& path)
    {
        for (const auto& item : items)
            if (item.path == path)
                return &item;

        return nullptr;
    }
}

// Two states that differ only where the menu should differ: a device panel with a chosen input,
// and a copy switched to a stream that is running a programme, shown alone and closeable. Each
// case checks that the item is present or absent, then its tick and enabled flags.
TEST (PanelMenu, OffersEveryControlTickedAsThePanelHasIt)
{
    PanelMenu::State device;
    device.deviceNames = { "Built-in", "USB Audio" };
    device.device = "USB Audio";
    device.target = LoudnessTarget::Preset::streaming;
    device.tileReading = TileReading::integrated;
    device.window = IntegrationWindow::lastHour;
    device.alarmsOff.set (AlarmKind::loudness);
    device.closeable = false;

    // Copied from the device state, so every other choice (target, reading, window, alarms) is the
    // same in both.
    auto stream = device;
    stream.streamMode = true;
    stream.programmeRunning = true;
    stream.shownAlone = true;
    stream.closeable = true;

    struct Case { const PanelMenu::State& state; const char* path; bool present, ticked, enabled; };
    // A ticked alarm is one that is on: loudness is in alarmsOff, so its item is unticked while
    // Silence is ticked. The stream panel has no input-device list but offers the URL edit, Stop
    // programme while one runs, and Back to all panels while shown alone.
    const Case cases[] = {
        { device, "Device", true, true, true },
        { device, "Stream", true, false, true },
        { device, "Input device > USB Audio", true, true, true },
        { device, "Input device > Built-in", true, false, true },
        { device, PanelMenu::editUrlText, false, false, false },
        { device, "Target > Streaming -16", true, true, true },
        { device, "Target > EBU R128 -23", true, false, true },
        { device, "Large reading > Integrated", true, true, true },
        { device, "Large reading > Short-term", true, false, true },
        { device, "Integrated over > Last 1h", true, true, true },
        { device, "Integrated over > Since RESET", true, false, true },
        { device, "Start programme", true, false, true },
        { device, "Alarms > Alarm: Loudness out of tolerance", true, false, true },
        { device, "Alarms > Alarm: Silence", true, true, true },
        { device, "Show alone", true, false, true },
        { device, PanelMenu::closeText, true, false, false },   // the last panel stays
        { stream, "Stream", true, true, true },
        { stream, PanelMenu::editUrlText, true, false, true },
        { stream, "Input device > USB Audio", false, false, false },
        { stream, "Stop programme", true, false, true },
        { stream, "Back to all panels", true, false, true },
        { stream, PanelMenu::closeText, true, false, true },
    };

    for (const auto& c : cases)
    {
        const auto items = itemsOf (PanelMenu::make (c.state));
        const auto* item = find (items, c.path);
        // ASSERT stops at the first item found where it should not be, or missing where it should
        // be. Absent items then have no flags to check.
        ASSERT_EQ (item != nullptr, c.present) << c.path;

        if (item == nullptr)
            continue;

        EXPECT_EQ (item->ticked, c.ticked) << c.path;
        EXPECT_EQ (item->enabled, c.enabled) << c.path;
    }
}

// Every item in a default menu must map to a choice and carry its own ID. The listed IDs must map
// to none; 0 among them is what a dismissed pop-up returns.
TEST (PanelMenu, EveryItemMeansOneThingAndNothingElseMeansAnything)
{
    PanelMenu::State state;
    state.deviceNames = { "A", "B" };
    const auto items = itemsOf (PanelMenu::make (state));
    std::vector<int> seen;

    for (const auto& item : items)
    {
        EXPECT_TRUE (PanelMenu::choiceOf (item.id, state).has_value()) << item.path;
        // Counts this ID among those seen so far. A repeat would make two items mean the same
        // choice.
        EXPECT_EQ (std::count (seen.begin(), seen.end(), item.id), 0) << item.path << ": its ID is another item's";
        seen.push_back (item.id);
    }

    for (int id : { 0, -1, 999, 1099, 1102, 1204, 1303, 1404, 5000 })
        EXPECT_FALSE (PanelMenu::choiceOf (id, state).has_value()) << id;
}

// Drives the real panel: the menu comes from its own state, and a chosen ID must reach exactly one
// of its callbacks, carrying the panel's index 4.
TEST (PanelMenu, ChoosingAnItemOnAPanelAsksTheGridForIt)
{
    testsupport::FedSource source (SourceKind::stream, "http://127.0.0.1:8000/live.m3u8");
    MeterViewComponent panel;
    panel.setMeterIndex (4);
    panel.setSource (&source);
    panel.setBounds (0, 0, 190, 100);   // a compact tile: the menu is its only way to its controls

    std::vector<juce::String> asked;
    // Each callback writes one line in words, so a case can state what the grid is asked as a
    // plain string, and any second call shows up as a second line.
    panel.onSourceTypeChanged = [&] (int i, bool stream) { asked.push_back (juce::String (i) + (stream ? " stream" : " device")); };
    panel.onTargetChosen = [&] (int i, LoudnessTarget::Preset p) { asked.push_back (juce::String (i) + " target " + LoudnessTarget::of (p).key); };
    panel.onTileReadingChosen = [&] (int i, TileReading r) { asked.push_back (juce::String (i) + " reading " + PanelMenu::wordsOf (r)); };
    panel.onIntegrationWindowChosen = [&] (int i, IntegrationWindow w) { asked.push_back (juce::String (i) + " window " + IntegrationWindowKeys::keyOf (w)); };
    panel.onProgrammeToggled = [&] (int i) { asked.push_back (juce::String (i) + " programme"); };
    panel.onAlarmSwitched = [&] (int i, AlarmKind k, bool on) { asked.push_back (juce::String (i) + " alarm " + AlarmKinds::keyOf (k) + (on ? " on" : " off")); };
    panel.onShowAloneRequested = [&] (int i) { asked.push_back (juce::String (i) + " alone"); };
    panel.onCloseClicked = [&] (int i) { asked.push_back (juce::String (i) + " close"); };

    struct Case { const char* path; const char* expected; };
    // "Device" on a panel fed a stream asks to switch to a device, and Silence, ticked because it
    // is on, asks for that alarm off.
    const Case cases[] = {
        { "Device", "4 device" },
        { "Target > ATSC A/85 -24", "4 target atsc-a85" },
        { "Large reading > Momentary", "4 reading Momentary" },
        { "Integrated over > Last 10m", "4 window 10m" },
        { "Start programme", "4 programme" },
        { "Alarms > Alarm: Silence", "4 alarm silence off" },
        { "Show alone", "4 alone" },
        { PanelMenu::closeText, "4 close" },
    };

    for (const auto& c : cases)
    {
        // The menu is built afresh on each pass, so each ID is taken from the menu the panel would
        // show at that moment.
        const auto items = itemsOf (panel.makePanelMenu());
        const auto* item = find (items, c.path);
        ASSERT_NE (item, nullptr) << c.path;

        asked.clear();
        panel.panelMenuItemChosen (item->id);
        ASSERT_EQ (asked.size(), 1u) << c.path;
        EXPECT_EQ (asked.front(), juce::String (c.expected)) << c.path;
    }

    // The callback only records what it is asked, so the momentary reading here was taken by the
    // panel itself when chosen.
    EXPECT_EQ (panel.getTileReading(), TileReading::momentary) << "the tile shows the reading chosen at once";

    asked.clear();
    // ID 0 is what a dismissed pop-up returns; it must ask the grid nothing.
    panel.panelMenuItemChosen (0);   // dismissed
    EXPECT_TRUE (asked.empty());
}

// Fits a long URL to four widths. At 1000 it comes back whole. At the narrower widths the middle
// is cut out, leaving a head and a tail of the original around one ellipsis, never wider than the
// width, with the tail at least as long as the head.
TEST (MiddleElision, KeepsBothEndsOfATextTooLongForItsPlace)
{
    const juce::Font font (11.0f);
    const juce::String url ("streams.example.net/broadcast/channel-one/variant-720p/master.m3u8");
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    struct Case { float width; bool whole; };
    const Case cases[] = { { 1000.0f, true }, { 200.0f, false }, { 90.0f, false }, { 30.0f, false } };

    for (const auto& c : cases)
    {
        const auto shown = MiddleElision::fit (url, font, c.width);
        // Measured with the same font it was fitted for; every width must hold its result, cut or
        // whole.
        EXPECT_LE (font.getStringWidthFloat (shown), c.width) << c.width;

        if (c.whole)
        {
            EXPECT_EQ (shown, url);
            continue;
        }

        ASSERT_TRUE (shown.contains (ellipsis)) << c.width;
        // These are the pieces around the first ellipsis. The URL holds no ellipsis of its own, so
        // they are exactly the kept start and end.
        const auto head = shown.upToFirstOccurrenceOf (ellipsis, false, false);
        const auto tail = shown.fromFirstOccurrenceOf (ellipsis, false, false);
        EXPECT_TRUE (url.startsWith (head)) << shown;
        EXPECT_TRUE (url.endsWith (tail)) << shown;
        EXPECT_GE (tail.length(), head.length()) << "the end of a path tells more: " << shown;
    }

    EXPECT_TRUE (MiddleElision::fit (url, font, 200.0f).endsWith ("master.m3u8"));
    EXPECT_TRUE (MiddleElision::fit (url, font, 200.0f).startsWith ("streams."));
    // At 2 pixels even the ellipsis alone is too wide, so the result is empty rather than wider
    // than its place. An empty text stays empty.
    EXPECT_EQ (MiddleElision::fit (url, font, 2.0f), juce::String()) << "not even the ellipsis fits";
    EXPECT_EQ (MiddleElision::fit ({}, font, 50.0f), juce::String());
}
