#pragma once

#include "app/MetricsSnapshot.h"

namespace testsupport
{
    /** A metrics snapshot's entry of a stream in play around `loudness` LUFS: every reading has
        a value but the 24-hour one (short-term 1.25 LU above, integrated 0.25 below, the last 10
        minutes 1 below, the last hour 1.5 below; a range of 4.5 LU, a true peak of -1.5 dBTP),
        audio flows, its health is good, the default target, every alarm watched. */
    inline MetricsSnapshot::Entry playingEntry (int number, const juce::String& url, double loudness, int reconnects)
    {
        MetricsSnapshot::Entry entry;
        entry.number = number;
        entry.description = SourceDescription::stream (url);
        entry.readings.momentary = loudness;
        entry.readings.shortTerm = loudness + 1.25;
        entry.readings.integrated = loudness - 0.25;
        entry.readings.integratedLast10Minutes = loudness - 1.0;
        entry.readings.integratedLastHour = loudness - 1.5;
        entry.readings.loudnessRange = 4.5;
        entry.readings.truePeak = -1.5;
        entry.readings.framesAnalysed = 480000;
        entry.status.kind = SourceKind::stream;
        entry.status.delivering = true;
        entry.status.healthText = "Playing";
        entry.status.healthLevel = StreamHealth::Level::good;
        entry.status.reconnects = reconnects;
        entry.target = LoudnessTarget::of (LoudnessTarget::defaultPreset);

        for (const auto kind : AlarmKinds::all)
            entry.watchedAlarms.set (kind);

        return entry;
    }
}
