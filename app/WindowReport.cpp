/*
 * Runs the report on the message thread and one writer thread. request opens an asynchronous save
 * dialog whose answer goes to writeTo, which starts the worker and posts its outcome back to the
 * message thread. The atomic writing flag is set by writeTo and cleared only in that posted
 * callback, so only one report runs at a time. Each callback holds a weak reference to alive,
 * which expires once this object's members are gone, so late answers are dropped.
 */
#include "app/WindowReport.h"

#include "app/ReportRequest.h"
#include "app/ReportWriter.h"

namespace
{
    constexpr int chooserFlags = juce::FileBrowserComponent::saveMode
                               | juce::FileBrowserComponent::canSelectFiles
                               | juce::FileBrowserComponent::warnAboutOverwriting;

    /** "Tarnowell report 2026-12-14 0930.pdf", in the local time the user reads. */
    juce::String suggestedName()
    {
        return "Tarnowell report " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H%M") + ".pdf";
    }
}

WindowReport::WindowReport (juce::File logFolderToRead, juce::File folderToOpen)
    : logFolder (std::move (logFolderToRead)), firstFolder (std::move (folderToOpen))
{
}

WindowReport::~WindowReport()
{
    *alive = false;

    // Blocks until the writer thread ends, so it never outlives the object it captured.
    if (worker.joinable())
        worker.join();
}

void WindowReport::request()
{
    if (writing.load())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Report",
                                                "A report is being written; please wait for it.");
        return;
    }

    chooser = std::make_unique<juce::FileChooser> ("Save the report of the last 24 hours",
                                                   firstFolder.getChildFile (suggestedName()), "*.pdf");
    chooser->launchAsync (chooserFlags, [this, guard = std::weak_ptr<bool> (alive)] (const juce::FileChooser& chosen)
    {
        if (guard.expired())
            return;

        const auto file = chosen.getResult();

        // A cancelled chooser gives an empty File.
        if (file == juce::File())
            return;   // cancelled

        // "report" becomes "report.pdf" and "report.txt" becomes "report.pdf".
        const auto pdf = file.hasFileExtension ("pdf") ? file : file.withFileExtension ("pdf");
        writeTo (pdf, [this, pdf] (const ReportOutcome& outcome) { showOutcome (pdf, outcome); });
    });
}

void WindowReport::writeTo (const juce::File& file, std::function<void (const ReportOutcome&)> done)
{
    // exchange returns the old value, so a call made while a report is written returns at once and
    // its done is never called.
    if (writing.exchange (true))
        return;

    // Assigning a new thread to a worker that is still joinable would call std::terminate.
    if (worker.joinable())
        worker.join();   // the last one has ended: it cleared the flag as it finished

    const auto request = ReportRequest::lastDayAsPdf (file, logFolder, juce::Time::currentTimeMillis());
    worker = std::thread ([this, request, done = std::move (done), guard = std::weak_ptr<bool> (alive)]
    {
        // The outcome is copied into the posted callback, so nothing on the writer thread is read
        // after it ends.
        const auto outcome = ReportWriter::write (request);   // [writer thread]

        juce::MessageManager::callAsync ([this, outcome, done, guard]
        {
            if (guard.expired())
                return;

            // The flag is cleared before done runs, so showOutcome already sees isWriting false.
            writing = false;
            done (outcome);
        });
    });
}

void WindowReport::showOutcome (const juce::File& file, const ReportOutcome& outcome)
{
    if (outcome.succeeded())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Report",
                                                "The report of the last 24 hours is in " + file.getFullPathName() + ".");
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Report",
                                                "No report was written: " + outcome.detail);
}
