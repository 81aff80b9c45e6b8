/*
 * Runs the loudness log: the collector hands each batch of the Monitor's readings to the writer,
 * and a timer polls the writer so that damaged files, dropped seconds and a stopping fault reach
 * the error stream.
 */
#include "app/LoudnessLog.h"

#include "app/LogDayFiles.h"

LoudnessLog::LoudnessLog (Monitor& m, const juce::File& folder, int keepDays, std::ostream& errorStream)
    : monitor (m),
      errors (errorStream),
      writer (folder, keepDays),
      collector (m, [this] (LogBatch batch) { writer.post (std::move (batch)); })
{
    collector.start();
    startTimer (faultCheckIntervalMs);
}

LoudnessLog::~LoudnessLog()
{
    stopTimer();
}

void LoudnessLog::checkWriter()
{
    // Reported whenever the rename count grows, so two renames between checks give a single line.
    if (const auto moved = writer.getDamagedMovedAside(); moved > damagedReported)
    {
        damagedReported = moved;
        errors << "Tarnowell: a damaged log file was renamed aside (" << LogDayFiles::damagedSuffix
               << ") and a new one started" << std::endl;
    }

    if (faultReported)
        return;

    // Once: a disk so slow that the queue overflowed; the log goes on.
    if (! dropsReported && writer.getBatchesDropped() > 0 && ! writer.getFault().has_value())
    {
        dropsReported = true;
        errors << "Tarnowell: the log's disk is too slow; " << writer.getBatchesDropped()
               << " second(s) were not logged" << std::endl;
    }

    if (const auto fault = writer.getFault())
    {
        faultReported = true;
        const auto line = fault->describe();
        errors << "Tarnowell: " << line << std::endl;
        monitor.setLogProblem (line);
    }
}
