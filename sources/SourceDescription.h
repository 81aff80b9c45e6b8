#pragma once

#include "AlarmKind.h"
#include "SourceKind.h"
#include "TileReading.h"
#include "metering/IntegrationWindow.h"

#include <juce_core/juce_core.h>

/** What a panel measures, as the user named it: a device ("" = the default input device) or a
    stream URL ("" = a stream panel still waiting for one). This is what the command line, the
    session file and a hand-over from another start of the program describe.

    The session file also keeps the panel's loudness target, as the key of a preset
    ("ebu-r128", ...); sources from the command line or a hand-over leave it empty, and their
    panels take the target last chosen. It keeps the window the panel's integrated loudness is
    shown over too (since RESET unless chosen otherwise), the alarms switched off in it, and
    the reading the panel shows large as a compact tile (short-term unless chosen otherwise).

    Descriptions from outside the program are checked with isWithinLimits before use.
*/
struct SourceDescription
{
    static constexpr int maxCount = 256;            // sources the program opens at most: a wall of 200 feeds, with room
    static constexpr int maxUrlLength = 8192;       // characters
    static constexpr int maxDeviceNameLength = 256; // characters

    SourceKind kind = SourceKind::device;
    juce::String name;     // the device name or the URL
    juce::String target;   // the panel's loudness target; empty: the one last chosen
    IntegrationWindow integration = IntegrationWindow::sinceReset;   // what the panel's "I" shows
    AlarmSet disabledAlarms;   // the alarms switched off in the panel

    TileReading tileReading = TileReading::shortTerm;   // what the panel shows large as a compact tile

    static SourceDescription device (const juce::String& deviceName)   { return named (SourceKind::device, deviceName); }
    static SourceDescription stream (const juce::String& url)          { return named (SourceKind::stream, url); }

    /** This description with the given target. */
    SourceDescription withTarget (const juce::String& targetKey) const   { auto d = *this; d.target = targetKey; return d; }

    /** This description with the given integration window. */
    SourceDescription withIntegration (IntegrationWindow window) const   { auto d = *this; d.integration = window; return d; }

    /** This description with these alarms switched off. */
    SourceDescription withDisabledAlarms (const AlarmSet& off) const   { auto d = *this; d.disabledAlarms = off; return d; }

    /** This description with the given reading shown large in a compact tile. */
    SourceDescription withTileReading (TileReading reading) const   { auto d = *this; d.tileReading = reading; return d; }

    /** True when the name fits its kind's length limit and holds no control characters. */
    bool isWithinLimits() const;

    bool operator== (const SourceDescription& other) const noexcept
    {
        return kind == other.kind && name == other.name && target == other.target && integration == other.integration
               && disabledAlarms == other.disabledAlarms && tileReading == other.tileReading;
    }

    bool operator!= (const SourceDescription& other) const noexcept    { return ! operator== (other); }

private:
    static SourceDescription named (SourceKind kindNamed, const juce::String& nameGiven)
    {
        SourceDescription d;
        d.kind = kindNamed;
        d.name = nameGiven;
        return d;
    }
};
