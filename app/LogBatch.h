#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** What the loudness log writes for one UTC second, made on the message thread by the
    LogCollector and written whole, in one transaction, by the LogWriter's thread.

    Each row names its source twice: by a key the collector gave it (the same for the whole life
    of a Source) and by what it is now (panel, kind, name, target). The writer adds a row to the
    file's sources table whenever a key is new to the file or what it is has changed. */
struct LogBatch
{
    /** A source as it is logged: the columns of the sources table. */
    struct Source
    {
        int panel = 0;               // 1 for the first
        juce::String kind;           // "device" or "stream"
        juce::String name;           // the device's name, or the URL without credentials and query
        juce::String targetKey, targetName;
        double targetLufs = 0.0, targetToleranceLu = 0.0, targetTruePeakDbtp = 0.0;

        bool operator== (const Source& other) const;
        bool operator!= (const Source& other) const   { return ! operator== (other); }
    };

    /** One row of the seconds table. */
    struct Second
    {
        juce::int64 key = 0;
        Source source;
        std::optional<double> momentary, shortTerm, integrated, loudnessRange, truePeak, samplePeak;
        juce::int64 frames = 0;
        bool outage = false;
        int healthLevel = 0;
        juce::String healthText;
        std::vector<double> slices;   // the energies of the 100-ms slices completed in the second
    };

    /** One row of the markers table: kind is one of LogSchema's marker kinds. */
    struct Marker
    {
        juce::int64 key = 0;
        Source source;
        juce::int64 timeMs = 0;
        const char* kind = "";
        juce::String detail;
    };

    /** One row of the programmes table. */
    struct Programme
    {
        juce::int64 key = 0;
        Source source;
        juce::String name;
        juce::int64 startMs = 0, endMs = 0;
        std::optional<double> integrated, loudnessRange, maxTruePeak, maxShortTerm;
        juce::String verdict;
    };

    juce::int64 utcSecond = 0;   // the second the rows cover: [utcSecond, utcSecond + 1) s since 1970
    std::vector<Second> seconds;
    std::vector<Marker> markers;
    std::vector<Programme> programmes;
};
