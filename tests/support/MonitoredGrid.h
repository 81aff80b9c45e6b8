#pragma once

#include "sources/Monitor.h"
#include "ui/MainGridComponent.h"

#include <vector>

namespace testsupport
{
    /** A grid on a monitor of its own that holds the given sources before the grid opens, as
        the program's start gives them; the monitor ticks while messages are pumped. */
    struct MonitoredGrid
    {
        explicit MonitoredGrid (const std::vector<SourceDescription>& sources = {})
            : added (addAll (monitor, sources))
        {
            monitor.startTicking();
        }

        /** Ticks every source now, as the monitor's timer does. */
        void tick()   { monitor.tick (juce::Time::getMillisecondCounterHiRes()); }

        static int addAll (Monitor& monitor, const std::vector<SourceDescription>& sources)
        {
            int count = 0;

            for (const auto& source : sources)
                count += monitor.add (source) != nullptr ? 1 : 0;

            return count;
        }

        Monitor monitor;
        const int added;
        MainGridComponent grid { monitor };
    };
}
