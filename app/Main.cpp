#include "app/CommandLine.h"
#include "app/InstanceChannel.h"
#include "app/InstanceLock.h"
#include "app/InstanceNames.h"
#include "app/ReportCommand.h"
#include "app/SessionFile.h"
#include "app/TarnowellApplication.h"

#include <iostream>
#include <memory>

JUCE_CREATE_APPLICATION_DEFINE (TarnowellApplication)

#if JUCE_WINDOWS
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// A program with a window has no console of its own on Windows: what it prints goes to the
// console it was started from, unless it is redirected.
static void useStartingConsole()
{
    if (::AttachConsole (ATTACH_PARENT_PROCESS) == 0)
        return;

    if (_fileno (stdout) < 0)
        std::freopen ("CONOUT$", "w", stdout);

    if (_fileno (stderr) < 0)
        std::freopen ("CONOUT$", "w", stderr);
}

// Windows passes the command line as UTF-16 text, which JUCE splits as the system does; JUCE's
// main for a Windows program reads it from there itself.
// A report on stdout is written byte for byte: CSV's CR LF must not become CR CR LF.
static void useBinaryStandardOutput()
{
    _setmode (_fileno (stdout), _O_BINARY);
}

static juce::StringArray programArguments (int, char*[])
{
    return juce::JUCEApplicationBase::getCommandLineParameterArray();
}

static int runApplication (int, char*[])
{
    return juce::JUCEApplicationBase::main();
}
#else
static void useStartingConsole() {}
static void useBinaryStandardOutput() {}

static juce::StringArray programArguments (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    return arguments;
}

static int runApplication (int argc, char* argv[])
{
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
#endif

// JUCE's own main, but first: what needs no window (--help, --version, a refused line) and
// the hand-over to an instance that already runs. JUCE would end a second start before the
// application could see its arguments; the program keeps one instance per user and session
// itself, with a lock this start holds until it ends. A headless run is on its own: it takes
// no lock and hands nothing over, so any number run beside each other and beside a window.
int main (int argc, char* argv[])
{
    useStartingConsole();
    const auto arguments = programArguments (argc, argv);
    const auto commandLine = CommandLine::parse (arguments);

    // A report only reads the log: no window, no lock, nothing handed over.
    if (commandLine.action == CommandLine::Action::report)
    {
        useBinaryStandardOutput();
        return ReportCommand::run (commandLine.reportArguments, std::cout, std::cerr);
    }

    if (commandLine.action != CommandLine::Action::run)
        return commandLine.report (std::cout, std::cerr);

    std::unique_ptr<InstanceLock> lock;

    if (! commandLine.headless)
    {
        const auto names = InstanceNames::forSession (SessionFile::defaultLocation());
        lock = std::make_unique<InstanceLock> (names.lock);

        if (const auto status = InstanceChannel::handOver (names, *lock, arguments, std::cerr))
            return *status;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return runApplication (argc, argv);
}
