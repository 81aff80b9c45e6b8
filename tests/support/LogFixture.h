#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace testsupport
{
    /** Loudness log day files written directly with SQLite in the format of app/LogSchema.h,
        for the reports to read: sources, seconds and programmes rows as a test needs them.
        Files are in WAL mode, as the program writes them, and stay open until this goes. */
    class LogFixture
    {
    public:
        explicit LogFixture (const juce::File& folder);
        ~LogFixture();

        struct Source
        {
            int panel = 1;
            std::string name = "http://127.0.0.1:8000/live.m3u8";
            std::string kind = "stream";
            std::string targetKey = "ebu-r128", targetName = "EBU R128 -23";
            double targetLufs = -23.0, toleranceLu = 1.0, truePeakLimit = -1.0;
        };

        struct Second
        {
            std::optional<double> momentary, shortTerm, integrated, loudnessRange, truePeak, samplePeak;
            long long frames = 48000;
            bool outage = false;
            int healthLevel = 0;
            std::string health = "Playing";
            std::vector<std::uint8_t> slices;   // as LogSliceCodec codes them
        };

        /** A second measured at a steady loudness: every reading at it, ten slices of it. */
        static Second steady (double lufs, double truePeak);

        /** A second with no audio: no readings, no slices, an outage. */
        static Second outage();

        /** Adds the source to the file of the day that holds utcSeconds; its row id there. */
        int addSource (juce::int64 utcSeconds, const Source& source);

        /** Adds `count` consecutive seconds from `firstUtcSecond`, all alike, in one transaction. */
        void addSeconds (juce::int64 firstUtcSecond, int count, int sourceId, const Second& second);

        void addProgramme (juce::int64 utcSeconds, int sourceId, const std::string& name,
                           juce::int64 startMs, juce::int64 endMs, const std::string& verdict);

        /** Runs SQL in the file of the day that holds utcSeconds (made if need be). */
        void execute (juce::int64 utcSeconds, const std::string& sql);

        /** The open connection to that day's file, for a test that writes while a report reads. */
        sqlite3* database (juce::int64 utcSeconds);

        /** Closes every file (their WAL is folded in), so that a test may change them as bytes. */
        void close();

        juce::File fileOf (juce::int64 utcSeconds) const;

    private:
        juce::File folder;
        std::map<juce::int64, sqlite3*> databases;   // by UTC day

        JUCE_DECLARE_NON_COPYABLE (LogFixture)
    };
}
