/*
 * Turns an outcome into the one status line shown for the log, adding the detail text to each kind
 * of stop.
 */
#include "app/LogOutcome.h"

juce::String LogOutcome::describe() const
{
    switch (kind)
    {
        case Kind::written:    return "Log writes";
        case Kind::unwritable: return "Log stopped: cannot write (" + detail + ")";
        case Kind::diskFull:   return "Log stopped: disk full (" + detail + ")";
        case Kind::failed:     return "Log stopped: " + detail;
    }

    return {};
}
