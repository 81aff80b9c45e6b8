#pragma once

#include "metering/LoudnessTarget.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

/** A source as a day's log file describes it (its "sources" row). */
struct LoggedSource
{
    int panel = 0;
    std::string kind, name, targetKey, targetName;
    double targetLufs = 0.0, targetToleranceLu = 0.0, targetTruePeakDbtp = 0.0;

    /** The target it was measured against; names point into this source, which must outlive it. */
    LoudnessTarget target() const
    {
        return { targetName.c_str(), targetKey.c_str(), targetLufs, targetToleranceLu, targetTruePeakDbtp };
    }
};

/** One logged second of one source (a "seconds" row), with its readings checked: a value
    outside what any measurement gives reads as no value. The slices point into the reader's
    current row and last only until the next one. */
struct LoggedSecond
{
    juce::int64 time = 0;   // UTC seconds
    int panel = 0;
    std::optional<double> momentary, shortTerm, integrated, loudnessRange, truePeak, samplePeak;
    juce::int64 frames = 0;
    bool outage = false;
    std::string healthText;
    const std::uint8_t* slices = nullptr;
    std::size_t sliceBytes = 0;
};

/** A programme as the log recorded it when it stopped (a "programmes" row). */
struct LoggedProgramme
{
    int panel = 0;
    std::string name, verdict;
    juce::int64 startMs = 0, endMs = 0;
};
