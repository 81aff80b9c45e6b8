#pragma once

#include "AlarmKind.h"
#include "SourceKind.h"
#include "StreamHealth.h"

#include <juce_core/juce_core.h>

/** How a source is doing, as one value: what a panel shows around its readings, what a
    headless run prints beside them. Made by Source::tick on the message thread. */
struct SourceStatus
{
    /** What the title says of the source; with a number, numberedTitle makes the panel's title. */
    enum class TitleForm
    {
        device,         // the device's name: "Name #3"
        stream,         // a URL plays or waits to: "Stream #3 URL"
        waitingForUrl,  // "Stream #3 (no URL)"
        message         // something is going on, unnumbered: "YouTube: resolving...", "FFmpeg not available"
    };

    SourceKind kind = SourceKind::device;
    TitleForm titleForm = TitleForm::device;
    juce::String title;          // the device's name, the URL, or the message

    juce::String healthText;     // "Playing", "Silence 12 s", "No signal"...; empty: nothing to say
    StreamHealth::Level healthLevel = StreamHealth::Level::inactive;

    int sampleRate = 0;          // what the source delivers now; 0 when nothing runs
    int numChannels = 0;
    bool stale = false;          // nothing measured for more than SignalWatch::staleAfterMs
    bool silence = false;        // the dead-air alarm is raised: alarms contains silence
    bool delivering = false;     // the audio measured so far lasts until this tick (SignalWatch)
    AlarmSet alarms;             // the alarms raised now
    int reconnects = 0;          // a stream's reconnect attempts so far (StreamHealth); 0 for a device

    juce::String logProblem;     // why the loudness log stopped; empty while it writes or is off

    /** The title a panel numbered `number` (1 for the first) shows. */
    juce::String numberedTitle (int number) const;

    /** What the health line says: the health text, then the log's problem if it has one. */
    juce::String healthLine() const;

    /** "NONE", "MONO", "STEREO", "5.1", "7.1" or the channel count followed by "ch". */
    juce::String channelText() const;
};
