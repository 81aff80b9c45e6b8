/*
 * Turns a report request into a written report. write checks the range, then make reads the day
 * files for the chosen panels and renders CSV, JSON or PDF into memory. The bytes go either to the
 * output file, through a temporary file renamed over it, or to the stream given. CSV rows are
 * written as the seconds are read; JSON and PDF first gather each panel's seconds into a PanelLog,
 * summarise them with the logged programmes and render from that. Every failure returns a
 * ReportOutcome with a one-line detail.
 */
#include "app/ReportWriter.h"

#include "app/IsoTime.h"
#include "app/LogReader.h"
#include "app/ReportContent.h"
#include "app/ReportCsv.h"
#include "app/ReportJson.h"
#include "app/ReportPdf.h"

#include <map>
#include <sstream>

namespace
{
    constexpr juce::int64 msPerSecond = 1000;

    // ok falls through to the default outcome, written, which callers read as success; each other
    // status maps to its namesake.
    ReportOutcome outcomeOf (const LogReader::Outcome& read)
    {
        switch (read.status)
        {
            case LogReader::Status::noData:         return { ReportOutcome::Status::noData, read.detail };
            case LogReader::Status::damagedFile:    return { ReportOutcome::Status::damagedFile, read.detail };
            case LogReader::Status::unknownVersion: return { ReportOutcome::Status::unknownVersion, read.detail };
            case LogReader::Status::ok:             break;
        }

        return {};
    }

    juce::String rangeInWords (const ReportRequest& request)
    {
        return "from " + IsoTime::utcSeconds (request.fromUtcMs / msPerSecond) + " to " + IsoTime::utcSeconds (request.toUtcMs / msPerSecond);
    }

    bool isChosen (const ReportRequest::SourceChoice& choice, const LoggedSource& source)
    {
        // A panel number wins over a name; with neither, every source is chosen, and a name must
        // match exactly.
        if (choice.panel)
            return source.panel == *choice.panel;

        return choice.name.isEmpty() || source.name == choice.name.toStdString();
    }

    /** The whole report, made in memory. */
    ReportOutcome make (const ReportRequest& request, std::string& bytes)
    {
        LogReader reader (request.logFolder, request.fromUtcMs, request.toUtcMs);

        if (const auto opened = reader.open(); opened.status != LogReader::Status::ok)
            return outcomeOf (opened);

        std::vector<int> panels;

        for (const auto& [panel, source] : reader.getSources())
            if (isChosen (request.sources, source))
                panels.push_back (panel);

        if (panels.empty())
        {
            const auto asked = request.sources.panel ? "source " + juce::String (*request.sources.panel)
                                                     : request.sources.name.isNotEmpty() ? "source " + request.sources.name.quoted() : juce::String ("source");
            return { ReportOutcome::Status::unknownSource, "no " + asked + " in the log " + rangeInWords (request) };
        }

        std::ostringstream text;

        if (request.format == ReportRequest::Format::csv)
        {
            ReportCsv::writeHeader (text);

            // CSV rows are written as each second is read, so the seconds themselves are never
            // kept.
            if (const auto read = reader.readSeconds (panels, [&text] (const LoggedSecond& second) { ReportCsv::writeRow (text, second); });
                read.status != LogReader::Status::ok)
                return outcomeOf (read);

            bytes = text.str();
            return {};
        }

        std::map<int, std::unique_ptr<PanelLog>> logs;

        // Each chosen panel gets its log before reading, so the callback's logs[second.panel]
        // finds it; readSeconds is given only these panels.
        for (const auto panel : panels)
            logs[panel] = std::make_unique<PanelLog> (reader.getSources().at (panel));

        if (const auto read = reader.readSeconds (panels, [&logs] (const LoggedSecond& second) { logs[second.panel]->add (second); });
            read.status != LogReader::Status::ok)
            return outcomeOf (read);

        ReportContent content;
        content.fromUtcMs = request.fromUtcMs;
        content.toUtcMs = request.toUtcMs;

        // A panel with no seconds in the range gets neither a JSON entry nor a PDF page; the
        // others move their log into the content.
        for (auto& [panel, log] : logs)
            if (! log->getSeconds().empty())
                content.panels.push_back ({ std::move (log), {}, {} });

        // Runs once every non-empty panel is in the content, with the programmes the reader found.
        content.summarise (reader.getProgrammes());

        if (request.format == ReportRequest::Format::json)
        {
            bytes = ReportJson::make (content);
            return {};
        }

        std::string problem;

        if (auto pdf = ReportPdf::make (content, problem))
        {
            bytes = std::move (*pdf);
            return {};
        }

        // `problem` holds libharu's first error or its start failure, and may be empty when only
        // saving or reading the stream failed.
        return { ReportOutcome::Status::cannotWrite, "the PDF could not be made: " + juce::String (problem) };
    }

    // Writes to a temporary file beside the output and replaces the output only once that file is
    // complete, so a failed write leaves the earlier file as it was.
    ReportOutcome save (const std::string& bytes, const juce::File& output)
    {
        // A temporary file beside the output, renamed over it once complete.
        juce::TemporaryFile temporary (output);

        {
            juce::FileOutputStream stream (temporary.getFile());

            if (! stream.openedOk() || ! stream.write (bytes.data(), bytes.size()))
                return { ReportOutcome::Status::cannotWrite, "cannot write " + output.getFullPathName() + ": "
                                                                 + stream.getStatus().getErrorMessage() };

            // Flushed before the status check, since buffered bytes can fail only when flushed.
            stream.flush();

            if (stream.getStatus().failed())
                return { ReportOutcome::Status::cannotWrite, "cannot write " + output.getFullPathName() + ": "
                                                                 + stream.getStatus().getErrorMessage() };
        }

        // The stream's scope has closed the file before it replaces the output.
        if (! temporary.overwriteTargetFileWithTemporary())
            return { ReportOutcome::Status::cannotWrite, "cannot replace " + output.getFullPathName() };

        return {};
    }
}

ReportOutcome ReportWriter::write (const ReportRequest& request)
{
    // A default juce::File has no path; the stream passed on stays unused, because the other
    // overload saves to the file whenever one is given.
    if (request.output == juce::File())
        return { ReportOutcome::Status::cannotWrite, "no file was given for the report" };

    std::ostringstream unused;
    return write (request, unused);
}

ReportOutcome ReportWriter::write (const ReportRequest& request, std::ostream& standardOutput)
{
    // Rejects a negative start and an empty or reversed range; from == to counts as empty.
    if (request.fromUtcMs < 0 || request.fromUtcMs >= request.toUtcMs)
        return { ReportOutcome::Status::badRange, "the range must start before it ends" };

    if (request.toUtcMs - request.fromUtcMs > ReportRequest::longestSpanMs)
        return { ReportOutcome::Status::badRange, "a report covers at most "
                                                      + juce::String (ReportRequest::longestSpanMs / ReportRequest::defaultSpanMs) + " days" };

    std::string bytes;

    if (auto made = make (request, bytes); ! made.succeeded())
        return made;

    if (request.output != juce::File())
        return save (bytes, request.output);

    standardOutput.write (bytes.data(), (std::streamsize) bytes.size());
    standardOutput.flush();

    // The stream's state shows whether the write or the flush failed.
    if (! standardOutput)
        return { ReportOutcome::Status::cannotWrite, "cannot write the report to the standard output" };

    return {};
}
