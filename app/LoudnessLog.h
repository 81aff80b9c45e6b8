#pragma once

#include "app/LogCollector.h"
#include "app/LogWriter.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <ostream>

/** The loudness log of a run, in the window and headless alike: a LogCollector that takes every
    source of the Monitor once a UTC second and a LogWriter that writes it into the day's file
    in the log folder (LogFolder), keeping keepDays days of files.

    When the writer stops on a fault, the log says so once: one line on `errors` and the same
    words in every panel's health (Monitor::setLogProblem); the meters go on. A damaged file
    moved aside is said once on `errors` too, and so is the first second the writer's queue had to
    drop. Create and destroy on the message thread, after
    the Monitor is made and before it goes. */
class LoudnessLog : private juce::Timer
{
public:
    static constexpr int defaultKeepDays = 90;
    static constexpr int faultCheckIntervalMs = 500;

    LoudnessLog (Monitor& monitor, const juce::File& folder, int keepDays, std::ostream& errors);
    ~LoudnessLog() override;

    const LogWriter& getWriter() const noexcept   { return writer; }

    /** Says what the writer found since the last check (tests call it; the timer does too). */
    void checkWriter();

private:
    void timerCallback() override   { checkWriter(); }

    Monitor& monitor;
    std::ostream& errors;
    LogWriter writer;
    LogCollector collector;
    bool faultReported = false;
    bool dropsReported = false;
    std::uint64_t damagedReported = 0;

    JUCE_DECLARE_NON_COPYABLE (LoudnessLog)
};
