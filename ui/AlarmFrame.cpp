/*
 * Picks the colour of the alarm frame from the set of raised alarms and draws it as a rounded
 * outline just inside a panel's bounds.
 */
#include "ui/AlarmFrame.h"

#include "sources/AlarmWatch.h"

namespace AlarmFrame
{
    std::optional<juce::Colour> colourFor (const AlarmSet& raised)
    {
        if (raised.isEmpty())
            return std::nullopt;

        // Any urgent alarm selects the urgent colour, whatever the order of kinds.
        for (auto kind : AlarmKinds::all)
            if (raised.contains (kind) && AlarmWatch::isUrgent (kind))
                return urgentColour;

        return warningColour;
    }

    void draw (juce::Graphics& g, juce::Rectangle<float> panelBounds, const AlarmSet& raised)
    {
        if (const auto colour = colourFor (raised))
        {
            g.setColour (*colour);
            // The stroke is centred on the path, so insetting by half the width keeps it inside
            // panelBounds.
            g.drawRoundedRectangle (panelBounds.reduced (width / 2.0f), cornerSize, width);
        }
    }
}
