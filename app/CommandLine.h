#pragma once

#include "sources/SourceDescription.h"

#include <juce_core/juce_core.h>

#include <ostream>
#include <vector>

/** What the program was asked to do by its arguments:

        Tarnowell [--fresh] [SOURCE...]
        Tarnowell --help | --version

    A SOURCE is a URL (anything holding "://", or a YouTube link) or "device:NAME"; each opens
    one panel, in order. "--" ends the options. Arguments are untrusted: at most
    SourceDescription::maxCount sources, each within its limits, or the whole line is refused.
*/
class CommandLine
{
public:
    enum class Action
    {
        run,          // open the window (with the sources, if any)
        showHelp,     // print the usage and exit
        showVersion,  // print the version and exit
        refuse        // print one line of usage to stderr and exit with 2
    };

    static CommandLine parse (const juce::StringArray& arguments);

    /** Prints what the action calls for (nothing for run) and returns the exit status. */
    int report (std::ostream& out, std::ostream& err) const;

    static juce::String usage();

    Action action = Action::run;
    std::vector<SourceDescription> sources;
    bool fresh = false;    // start without the saved session
    juce::String problem;  // why the line was refused

private:
    bool takeOption (const juce::String& argument);
    bool takeSource (const juce::String& argument);
    void refuse (const juce::String& why);
};
