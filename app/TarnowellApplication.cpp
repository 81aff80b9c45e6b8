#include "app/TarnowellApplication.h"

#include "app/AlarmNotifier.h"
#include "app/CommandLine.h"
#include "app/DesktopNotices.h"
#include "app/HeadlessRun.h"
#include "app/InstanceChannel.h"
#include "app/InstanceNames.h"
#include "app/LogFolder.h"
#include "app/LoudnessLog.h"
#include "app/MainWindow.h"
#include "app/MetricsProbe.h"
#include "app/WineRepaintWorkaround.h"
#include "streams/PrivateTemporaryFolder.h"
#include "ui/MainGridComponent.h"
#include "ui/ProgramLookAndFeel.h"

#include <iostream>

TarnowellApplication::TarnowellApplication() = default;

TarnowellApplication::~TarnowellApplication()
{
    metrics.reset();
    alarmNotifier.reset();
    log.reset();
    mainWindow.reset();
    lookAndFeel.reset();
    monitor.reset();
}

void TarnowellApplication::initialise (const juce::String&)
{
    // JUCE's single string quotes arguments loosely; the array keeps each one whole.
    const auto commandLine = CommandLine::parse (getCommandLineParameterArray());

    // Made now, which also removes what earlier runs that ended in a crash left there.
    if (PrivateTemporaryFolder::ofThisProcess() == juce::File())
        std::cerr << "Tarnowell: no private temporary folder can be made; DASH streams will not play" << std::endl;

    // Before anything asks the desktop about its displays, which would open one.
    if (commandLine.headless)
        return startHeadless (commandLine);

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "Tarnowell cannot open its window: no display is available"
                     " (run it on a desktop, under Xvfb: xvfb-run -a Tarnowell, or with --headless)" << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    listenForLaterStarts();

    // Before the first component or font.
    lookAndFeel = std::make_unique<ProgramLookAndFeel::Scoped>();
    monitor = std::make_unique<Monitor>();

    for (const auto& source : startingSources (commandLine))
        monitor->add (source);

    mainWindow = std::make_unique<MainWindow> (getApplicationName(), *monitor);
    monitor->addListener (this);
    alarmNotifier = std::make_unique<AlarmNotifier> (*monitor, commandLine.notifying,
                                                     [] { return DesktopNotices::start (std::cerr); });
    monitor->startTicking();

    if (commandLine.logging)
        log = std::make_unique<LoudnessLog> (*monitor, LogFolder::defaultLocation(), commandLine.logDays, std::cerr);

    if (commandLine.metricsAddress.has_value())
        startMetrics (commandLine);

    if (! commandLine.sources.empty())
        saveSession();

    if (WineRepaintWorkaround::isNeeded())
        wineRepaints = std::make_unique<WineRepaintWorkaround>();
}

void TarnowellApplication::startHeadless (const CommandLine& commandLine)
{
    headlessRun = std::make_unique<HeadlessRun> (HeadlessRun::chooseSources (commandLine, session),
                                                 commandLine.durationSeconds, std::cout,
                                                 [this] (int exitStatus)
                                                 {
                                                     setApplicationReturnValue (exitStatus);
                                                     quit();
                                                 });

    if (commandLine.logging)
        headlessRun->startLog (LogFolder::defaultLocation(), commandLine.logDays);

    if (commandLine.metricsAddress.has_value()
        && ! headlessRun->startMetrics ({ *commandLine.metricsAddress, commandLine.metricsToken }))
    {
        headlessRun.reset();
        setApplicationReturnValue (HeadlessRun::metricsFailedStatus);
        quit();
    }
}

void TarnowellApplication::startMetrics (const CommandLine& commandLine)
{
    metrics = std::make_unique<MetricsProbe> (*monitor, MetricsServer::Settings { *commandLine.metricsAddress, commandLine.metricsToken });
    const auto started = metrics->start();

    if (started.outcome != MetricsServer::Outcome::serving)
    {
        std::cerr << "Tarnowell: " << started.problem << std::endl;
        metrics.reset();
    }
}

void TarnowellApplication::listenForLaterStarts()
{
    // Without names of this user's own there is no channel (main has said so).
    const auto names = InstanceNames::forSession (session.getFile());

    if (names.outcome != InstanceNames::Outcome::usable)
        return;

    // Listening first: a start made while the window opens is answered once it is open.
    channel = std::make_unique<InstanceChannel> (names.channel, [this] (const auto& sources) { sourcesHandedOver (sources); });

    if (! channel->isListening())
        std::cerr << "Tarnowell: later starts cannot hand their sources to this one" << std::endl;
}

std::vector<SourceDescription> TarnowellApplication::startingSources (const CommandLine& commandLine)
{
    if (commandLine.fresh)
    {
        session.keepCopyBeforeWriting();
        return commandLine.sources;
    }

    // A file that cannot be read opens nothing; the session keeps it aside before its first write.
    auto sources = session.load().panels;
    sources.insert (sources.end(), commandLine.sources.begin(), commandLine.sources.end());
    return sources;
}

void TarnowellApplication::sourcesHandedOver (const std::vector<SourceDescription>& sources)
{
    if (mainWindow == nullptr)
        return;

    for (const auto& source : sources)
        monitor->add (source);

    mainWindow->toFront (true);
}

void TarnowellApplication::saveSession()
{
    if (monitor == nullptr || session.save (monitor->describe()) || saveFailureReported)
        return;

    // Once: the program goes on without a saved session.
    std::cerr << "Tarnowell: cannot save the session in " << session.getFile().getFullPathName() << std::endl;
    saveFailureReported = true;
}

void TarnowellApplication::shutdown()
{
    headlessRun.reset();
    wineRepaints.reset();
    channel.reset();

    if (monitor != nullptr)
        monitor->removeListener (this);

    metrics.reset();
    alarmNotifier.reset();   // closes its notifications, waiting on the desktop a moment at most
    log.reset();
    mainWindow.reset();
    lookAndFeel.reset();
    monitor.reset();
}
