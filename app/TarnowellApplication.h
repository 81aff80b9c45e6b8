#pragma once

#include "app/SessionFile.h"
#include "sources/Monitor.h"
#include "ui/ProgramLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class AlarmNotifier;
class CommandLine;
class HeadlessRun;
class LoudnessLog;
class MetricsProbe;
class InstanceChannel;
class MainWindow;
class WineRepaintWorkaround;

/** Starts the program's measurement core (a Monitor) and its single window, and deletes
    them, with every panel and source, at shutdown. One instance runs per user and session file (app/Main.cpp holds its InstanceLock):
    a later start hands its sources over through an InstanceChannel, and they open as new panels
    here.

    The window opens the panels of the saved session followed by the sources of the command
    line, as a later start adds them to a running one; with --fresh only the sources of the
    command line, the saved session being kept as session.xml.bak at the first write; and one
    panel on the default input device when that makes none. The session is saved whenever
    the panels change, and at once when the command line named sources.

    With --headless there is no window, no lock (app/Main.cpp takes none) and no channel: a
    HeadlessRun measures and prints until it is over, and the desktop is never touched, so it
    runs without a display. Both write the loudness log (LoudnessLog) unless --no-log, and
    serve metrics (MetricsProbe) with --metrics; a server that cannot listen ends a headless
    run with status 1 and is only said on stderr in the window. The window also tells the
    desktop of each alarm that starts (AlarmNotifier), unless --no-notify.
*/
class TarnowellApplication : public juce::JUCEApplication,
                             private Monitor::Listener
{
public:
    TarnowellApplication();
    ~TarnowellApplication() override;

    const juce::String getApplicationName() override       { return "Tarnowell"; }
    const juce::String getApplicationVersion() override    { return JUCE_APPLICATION_VERSION_STRING; }
    // JUCE's own single-instance lock is one for every user of the machine: InstanceLock is used instead.
    bool moreThanOneInstanceAllowed() override             { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

private:
    void startHeadless (const CommandLine& commandLine);
    void startMetrics (const CommandLine& commandLine);
    void listenForLaterStarts();
    std::vector<SourceDescription> startingSources (const CommandLine& commandLine);
    void sourcesHandedOver (const std::vector<SourceDescription>& sources);
    void saveSession();
    void sourcesChanged() override   { saveSession(); }

    SessionFile session { SessionFile::defaultLocation() };
    bool saveFailureReported = false;
    std::unique_ptr<InstanceChannel> channel;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<LoudnessLog> log;         // goes before the monitor
    std::unique_ptr<MetricsProbe> metrics;    // goes before the monitor
    std::unique_ptr<ProgramLookAndFeel::Scoped> lookAndFeel;   // the window's; outlives it
    std::unique_ptr<MainWindow> mainWindow;   // goes before the monitor
    std::unique_ptr<AlarmNotifier> alarmNotifier;   // goes before the monitor
    std::unique_ptr<WineRepaintWorkaround> wineRepaints;   // only under Wine
    std::unique_ptr<HeadlessRun> headlessRun;              // only with --headless
};
