#pragma once

#include "app/ReportOutcome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

/** The window's "Report...": asks where to save, then writes the PDF of the last 24 hours of
    every panel from the loudness log (ReportWriter) on a thread of its own, and says how it
    went in a message box. The window goes on measuring and drawing meanwhile; a second request
    while one is being written is answered by saying so.

    The writer reads only the log files on this machine, so the thread ends within seconds; the
    destructor waits for it. Create, use and destroy on the message thread. */
class WindowReport
{
public:
    /** Where the log is read from and where the file chooser opens. */
    WindowReport (juce::File logFolder, juce::File firstFolder);
    ~WindowReport();

    /** Asks for a file and writes the report into it. */
    void request();

    /** Writes the report into this file at once, as if the user had chosen it; calls done with
        the outcome on the message thread (tests, and the chooser's answer). */
    void writeTo (const juce::File& file, std::function<void (const ReportOutcome&)> done);

    bool isWriting() const noexcept   { return writing.load(); }

private:
    void showOutcome (const juce::File& file, const ReportOutcome& outcome);

    const juce::File logFolder, firstFolder;
    std::unique_ptr<juce::FileChooser> chooser;
    std::thread worker;                 // [writer thread] while a report is written
    std::atomic<bool> writing { false };
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);   // false once this is gone: late answers are dropped

    JUCE_DECLARE_NON_COPYABLE (WindowReport)
};
