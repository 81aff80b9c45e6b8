// The `report` command over loudness log files written here with the log's own schema.

#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/IsoTime.h"
#include "app/LogDayFiles.h"
#include "app/LogSchema.h"
#include "app/ReportCommand.h"
#include "app/ReportCsv.h"
#include "app/ReportPdf.h"
#include "app/ReportWriter.h"
#include "app/WindowReport.h"
#include "support/LogFixture.h"
#include "support/TemporaryFolder.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <sstream>

namespace
{
    using testsupport::LogFixture;

    // LogFixture counts in whole seconds, while IsoTime and ReportCommand count in milliseconds.
    // utcSecond divides by this to convert.
    constexpr juce::int64 msPerSecond = 1000;

    juce::int64 utcMs (const char* text)
    {
        // Dereferences the optional without checking, so only texts IsoTime accepts may be passed.
        // Every fixed time in this file is one of them.
        return *IsoTime::parseUtcMs (text);
    }

    juce::int64 utcSecond (const char* text)
    {
        return utcMs (text) / msPerSecond;
    }

    // The exit status and everything the command wrote to its output and error streams, captured
    // as strings.
    struct Run
    {
        int status;
        std::string out, err;
    };

    /** What 'Tarnowell report ARGUMENTS' does with the log in `folder`, at 2026-12-14T00:00:00Z. */
    Run report (const juce::File& folder, const juce::StringArray& arguments)
    {
        std::ostringstream out, err;
        // "Now" is passed as a value, so a run gives the same result whatever the machine's clock
        // says.
        const auto status = ReportCommand::run (arguments, folder, utcMs ("2026-12-14T00:00:00Z"), out, err);
        return { status, out.str(), err.str() };
    }

    std::vector<std::string> linesOf (const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in (text);

        // Drops a trailing carriage return from each line, so CSV written with CRLF line ends
        // compares with plain strings. The CRLF itself is checked on its own.
        for (std::string line; std::getline (in, line);)
            lines.push_back (line.size() > 0 && line.back() == '\r' ? line.substr (0, line.size() - 1) : line);

        return lines;
    }

    /** The test log: panel 1 at -23 LUFS for 10 minutes from 10:00, with a programme from
        10:01 to 10:03; panel 2 at -26 LUFS, with 20 seconds of outage at 10:05 and its short-term
        loudness 10 LU over the target for the last 100 seconds; panel 3 at -23 LUFS but with
        true peaks of -0.5 dBTP. */
    struct TestLog
    {
        // Members are built in declaration order, so temporary exists before log and folder take
        // paths inside it.
        testsupport::TemporaryFolder temporary;
        LogFixture log { temporary.getChildFile ("log") };
        juce::File folder = temporary.getChildFile ("log");

        TestLog()
        {
            const auto start = utcSecond ("2026-12-13T10:00:00Z");
            // A default Source becomes panel 1, a stream, running at -23 LUFS for all 600 seconds.
            const auto one = log.addSource (start, {});
            log.addSeconds (start, 600, one, LogFixture::steady (-23.0, -3.0));
            // "pass" is the verdict stored in the log. The report gives it back as logged_verdict
            // next to the verdict it works out itself.
            log.addProgramme (start, one, "Morning news", utcMs ("2026-12-13T10:01:00Z"), utcMs ("2026-12-13T10:03:00Z"), "pass");

            LogFixture::Source second;
            second.panel = 2;
            second.name = "USB Audio CODEC";
            second.kind = "device";
            const auto two = log.addSource (start, second);
            // Panel 2's 600 seconds: 300 s steady, 20 s outage from 10:05:00, 180 s steady, then
            // 100 s from 10:08:20 whose short-term loudness is 13 LU above the rest.
            log.addSeconds (start, 300, two, LogFixture::steady (-26.0, -6.0));
            log.addSeconds (start + 300, 20, two, LogFixture::outage());
            log.addSeconds (start + 320, 180, two, LogFixture::steady (-26.0, -6.0));
            auto loud = LogFixture::steady (-26.0, -6.0);
            // -13 LUFS is 10 LU over the -23 target, well outside the 5 LU short-term band. These
            // 100 of the 580 seconds with a reading give the 0.828 in-band share.
            loud.shortTerm = -13.0;
            log.addSeconds (start + 500, 100, two, loud);

            LogFixture::Source third;
            third.panel = 3;
            third.name = "http://127.0.0.1:8000/peaks.m3u8";
            const auto three = log.addSource (start, third);
            // Panel 3 matches panel 1's loudness, but its -0.5 dBTP peaks are over the -1 dBTP
            // limit, so its only failure is the true peak.
            log.addSeconds (start, 600, three, LogFixture::steady (-23.0, -0.5));
        }
    };

    /** An empty log with panel 1's source in the file of 2026-12-13. */
    struct OneSourceLog
    {
        testsupport::TemporaryFolder temporary;
        juce::File folder = temporary.getChildFile ("log");
        // Unlike TestLog, folder is declared before log here, so log can be built from folder.
        LogFixture log { folder };
        juce::int64 start = utcSecond ("2026-12-13T10:00:00Z");
        // The source is added to the log while the struct is built, so every test starts with
        // panel 1 known and no seconds logged.
        int id = log.addSource (start, {});
    };

    const nlohmann::json& sourceEntry (const nlohmann::json& report, int panel)
    {
        // Throws instead of returning an empty entry, so a missing panel fails the test with the
        // panel's number.
        for (const auto& entry : report["sources"])
            if (entry["panel"] == panel)
                return entry;

        throw std::runtime_error ("no panel " + std::to_string (panel));
    }

    /** Runs a tool of poppler-utils; its standard output, or an empty string when it failed. */
    std::string runTool (const juce::StringArray& command)
    {
        juce::ChildProcess process;

        if (! process.start (command))
            return {};

        const auto output = process.readAllProcessOutput();
        // Returns empty text if the tool cannot start, runs past 60 seconds or exits non-zero. The
        // PDF tests assert non-empty text before looking at it.
        return process.waitForProcessToFinish (60000) && process.getExitCode() == 0 ? output.toStdString() : std::string();
    }
}

TEST (ReportCommandLine, ReportIsItsOwnCommand)
{
    // The arguments after "report" are passed through unparsed, for ReportCommand to read.
    const auto line = CommandLine::parse ({ "report", "--format", "csv" });
    EXPECT_EQ (CommandLine::Action::report, line.action);
    EXPECT_EQ (juce::StringArray ({ "--format", "csv" }), line.reportArguments);

    // Anywhere but first, the word is not a command (and not a source either).
    EXPECT_EQ (CommandLine::Action::refuse, CommandLine::parse ({ "--fresh", "report" }).action);
}

TEST (IsoTime, ReadsUtcAndOffsetsAndRefusesTheRest)
{
    // The first three texts are the same instant: 11:00 at +01:00 and 05:30 at -04:30 are both
    // 10:00 UTC. ".25" is 250 ms. A missing zone, a space instead of T, a day that does not exist,
    // hour 24, a +15:00 offset, trailing text, an empty fraction, a time before the epoch and
    // empty text are all refused.
    const struct { const char* text; std::optional<juce::int64> ms; } cases[] = {
        { "2026-12-13T10:00:00Z", 1797156000000 },
        { "2026-12-13T11:00:00+01:00", 1797156000000 },
        { "2026-12-13T05:30:00-04:30", 1797156000000 },
        { "2026-12-13T10:00:00.25Z", 1797156000250 },
        { "1970-01-01T00:00:00Z", 0 },
        { "2028-02-29T00:00:00Z", 1835395200000 },
        { "2026-12-13T10:00:00", std::nullopt },       // no zone: it would depend on the machine's
        { "2026-12-13 10:00:00Z", std::nullopt },
        { "2026-02-29T00:00:00Z", std::nullopt },      // not a leap year
        { "2026-13-01T00:00:00Z", std::nullopt },
        { "2026-12-13T24:00:00Z", std::nullopt },
        { "2026-12-13T10:00:00+15:00", std::nullopt },
        { "2026-12-13T10:00:00Zjunk", std::nullopt },
        { "2026-12-13T10:00:00.Z", std::nullopt },
        { "1969-12-31T23:59:59Z", std::nullopt },
        { "", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.ms, IsoTime::parseUtcMs (c.text)) << c.text;

    // utcSeconds and utcDate take seconds, not milliseconds, and write UTC.
    EXPECT_EQ (juce::String ("2026-12-13T10:00:00Z"), IsoTime::utcSeconds (1797156000));
    EXPECT_EQ (juce::String ("2028-02-29"), IsoTime::utcDate (1835395200));
}

TEST (ReportCsv, OneRowPerSourcePerSecondWithEmptyCellsForNoValue)
{
    TestLog test;
    const auto run = report (test.folder, { "--from", "2026-12-13T10:04:58Z", "--to", "2026-12-13T10:05:02Z", "--format", "csv" });
    ASSERT_EQ (0, run.status) << run.err;
    EXPECT_TRUE (run.err.empty());

    const auto lines = linesOf (run.out);
    // The range is half-open: 10:04:58 to 10:05:02 gives four seconds, each with one row for each
    // of the three panels, plus the header line.
    ASSERT_EQ (1u + 4u * 3u, lines.size());
    EXPECT_EQ ("time_utc,source,momentary_lufs,short_term_lufs,integrated_lufs,lra_lu,true_peak_dbtp,sample_peak_dbfs,frames,health",
               lines[0]);
    EXPECT_EQ ("2026-12-13T10:04:58Z,1,-23.0,-23.0,-23.0,0.0,-3.0,-3.5,48000,Playing", lines[1]);
    EXPECT_EQ ("2026-12-13T10:04:58Z,2,-26.0,-26.0,-26.0,0.0,-6.0,-6.5,48000,Playing", lines[2]);
    // Rows are sorted by time, then by panel, so lines[8] is panel 2's first outage second: every
    // reading is empty, frames is 0 and the health text comes from the log.
    EXPECT_EQ ("2026-12-13T10:05:00Z,2,,,,,,,0,No audio", lines[8]);
    EXPECT_EQ ("2026-12-13T10:05:01Z,3,-23.0,-23.0,-23.0,0.0,-0.5,-1.0,48000,Playing", lines[12]);
    // The CSV's line ends are CRLF. linesOf strips them before comparing.
    EXPECT_NE (std::string::npos, run.out.find ("\r\n"));
}

TEST (ReportCsv, OneSourceByNumberOrName)
{
    TestLog test;
    // A source can be chosen by its panel number, by a device name with or without "device:" in
    // front, or by a stream's full address. Each choice must select the panel shown.
    const struct { const char* source; const char* firstRow; } cases[] = {
        { "3", "2026-12-13T10:00:00Z,3," },
        { "USB Audio CODEC", "2026-12-13T10:00:00Z,2," },
        { "device:USB Audio CODEC", "2026-12-13T10:00:00Z,2," },
        { "http://127.0.0.1:8000/live.m3u8", "2026-12-13T10:00:00Z,1," },
    };

    for (const auto& c : cases)
    {
        const auto run = report (test.folder, { "--from", "2026-12-13T10:00:00Z", "--to", "2026-12-13T10:00:10Z",
                                                "--source", c.source, "--format", "csv" });
        ASSERT_EQ (0, run.status) << c.source << ": " << run.err;
        const auto lines = linesOf (run.out);
        // Ten seconds, 10:00:00 to 10:00:09, of the chosen source only, plus the header.
        ASSERT_EQ (11u, lines.size()) << c.source;
        // rfind at position 0 returns 0 only if the line starts with the expected prefix.
        EXPECT_EQ (0u, lines[1].rfind (c.firstRow, 0)) << lines[1];
    }
}

TEST (ReportCsv, QuotesFieldsAsRfc4180Says)
{
    // A field containing a comma, a quote or a newline is wrapped in quotes, and each inner quote
    // is doubled. Other fields, the empty one included, are written unchanged.
    const struct { const char* field, * written; } cases[] = {
        { "Playing", "Playing" },
        { "Buffering, 2 s", "\"Buffering, 2 s\"" },
        { "Says \"late\"", "\"Says \"\"late\"\"\"" },
        { "two\nlines", "\"two\nlines\"" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.written, ReportCsv::quoted (c.field));
}

TEST (ReportJson, FiguresComputedAfreshFromTheSlices)
{
    TestLog test;
    // The range is wider than the log, so each source covers its full 600 logged seconds.
    const auto run = report (test.folder, { "--from", "2026-12-13T09:00:00Z", "--to", "2026-12-13T11:00:00Z", "--format", "json" });
    ASSERT_EQ (0, run.status) << run.err;
    const auto json = nlohmann::json::parse (run.out);

    EXPECT_EQ ("Tarnowell", json["program"]);
    EXPECT_EQ (JUCE_APPLICATION_VERSION_STRING, json["version"]);
    EXPECT_EQ ("2026-12-13T09:00:00Z", json["from"]);
    EXPECT_EQ ("2026-12-13T11:00:00Z", json["to"]);
    ASSERT_EQ (3u, json["sources"].size());

    const auto& one = sourceEntry (json, 1);
    EXPECT_EQ (-23.0, one["integrated_lufs"]);
    EXPECT_EQ (0.0, one["loudness_range_lu"]);
    // -3.0 is the highest true peak of the steady -23 LUFS seconds, 2 dB under the -1 dBTP limit.
    EXPECT_EQ (-3.0, one["max_true_peak_dbtp"]);
    EXPECT_EQ (-23.0, one["max_short_term_lufs"]);
    EXPECT_EQ (-23.0, one["max_momentary_lufs"]);
    EXPECT_EQ (1.0, one["short_term_in_band_share"]);
    EXPECT_EQ (600, one["seconds"]);
    EXPECT_EQ (0, one["outage_seconds"]);
    EXPECT_EQ ("pass", one["verdict"]);
    EXPECT_EQ ("EBU R128 -23", one["target"]["name"]);
    EXPECT_EQ ("ebu-r128", one["target"]["key"]);
    EXPECT_EQ (-23.0, one["target"]["loudness_lufs"]);
    EXPECT_EQ (1.0, one["target"]["tolerance_lu"]);
    EXPECT_EQ (-1.0, one["target"]["true_peak_limit_dbtp"]);
    EXPECT_EQ (5.0, one["target"]["short_term_band_lu"]);

    ASSERT_EQ (1u, one["programmes"].size());
    const auto& programme = one["programmes"][0];
    EXPECT_EQ ("Morning news", programme["name"]);
    EXPECT_EQ ("2026-12-13T10:01:00Z", programme["start"]);
    EXPECT_EQ ("2026-12-13T10:03:00Z", programme["end"]);
    EXPECT_EQ (120, programme["seconds"]);
    EXPECT_EQ (-23.0, programme["integrated_lufs"]);
    EXPECT_EQ ("pass", programme["verdict"]);
    EXPECT_EQ ("pass", programme["logged_verdict"]);

    const auto& two = sourceEntry (json, 2);
    EXPECT_EQ ("device", two["kind"]);
    EXPECT_EQ (-26.0, two["integrated_lufs"]);
    // The outage seconds are counted in seconds (600 here) but have no reading, so the share below
    // divides by 580.
    EXPECT_EQ (20, two["outage_seconds"]);
    EXPECT_EQ (600, two["seconds"]);
    EXPECT_EQ (-13.0, two["max_short_term_lufs"]);
    EXPECT_EQ (0.828, two["short_term_in_band_share"]);   // 480 of the 580 seconds with a reading
    // -26 LUFS is 3 LU under the -23 target, outside its 1 LU tolerance.
    EXPECT_EQ ("fail: integrated loudness below the target", two["verdict"]);
    EXPECT_TRUE (two["programmes"].empty());

    const auto& three = sourceEntry (json, 3);
    EXPECT_EQ (-0.5, three["max_true_peak_dbtp"]);
    EXPECT_EQ ("fail: true peak over the limit", three["verdict"]);
}

TEST (ReportJson, ASpanOfTheLogIsMeasuredOnItsOwn)
{
    // Panel 2 around its outage: 100 s at -26 LUFS, 20 s of nothing, 100 s at -26 LUFS.
    TestLog test;
    // 10:03:20 to 10:07:00 is 220 s: 100 s steady, the 20 s outage and 100 s steady. The loud
    // stretch at 10:08:20 falls outside the range, so the share is 1.0. The --to time is also
    // given with a +00:00 offset.
    const auto run = report (test.folder, { "--from", "2026-12-13T10:03:20Z", "--to", "2026-12-13T10:07:00+00:00",
                                            "--source", "2", "--format", "json" });
    ASSERT_EQ (0, run.status) << run.err;
    const auto json = nlohmann::json::parse (run.out);
    ASSERT_EQ (1u, json["sources"].size());
    const auto& two = json["sources"][0];
    EXPECT_EQ (220, two["seconds"]);
    EXPECT_EQ (20, two["outage_seconds"]);
    EXPECT_EQ (-26.0, two["integrated_lufs"]);
    EXPECT_EQ (1.0, two["short_term_in_band_share"]);

    // A programme cut by the range is measured over the part inside it.
    const auto cut = report (test.folder, { "--from", "2026-12-13T10:02:00Z", "--to", "2026-12-13T10:02:30Z",
                                            "--source", "1", "--format", "json" });
    ASSERT_EQ (0, cut.status) << cut.err;
    // The 10:01–10:03 programme cut to 10:02:00–10:02:30 keeps only its 30 seconds inside the
    // range.
    const auto programme = nlohmann::json::parse (cut.out)["sources"][0]["programmes"][0];
    EXPECT_EQ (30, programme["seconds"]);
    EXPECT_EQ (-23.0, programme["integrated_lufs"]);
}

TEST (ReportJson, ASpanMixingLevelsIntegratesTheirEnergy)
{
    // 300 s at -19 and 300 s at -25 LUFS: both within 10 LU of the mean, so both count.
    OneSourceLog test;
    // A structured binding by reference over the aggregate, so all five members can be used by
    // name.
    auto& [temporary, folder, log, start, id] = test;
    log.addSeconds (start, 300, id, LogFixture::steady (-19.0, -3.0));
    log.addSeconds (start + 300, 300, id, LogFixture::steady (-25.0, -3.0));

    const auto run = report (folder, { "--from", "2026-12-13T10:00:00Z", "--to", "2026-12-13T10:10:00Z", "--format", "json" });
    ASSERT_EQ (0, run.status) << run.err;
    const auto json = nlohmann::json::parse (run.out);
    const auto& entry = json["sources"][0];
    // The power mean of the two halves, 10·log10((10^-1.9 + 10^-2.5)/2), is about -21.0 LUFS. Both
    // halves lie within 10 LU of it, so the relative gate keeps both. The tolerance 0.051 allows
    // the report's rounding to a tenth.
    const auto expected = 10.0 * std::log10 ((std::pow (10.0, -1.9) + std::pow (10.0, -2.5)) / 2.0);
    EXPECT_NEAR (expected, entry["integrated_lufs"].get<double>(), 0.051);
    // The short-term values are only -19 and -25, so the range between their low and high
    // percentiles is 6 LU.
    EXPECT_EQ (6.0, entry["loudness_range_lu"]);
    // -21.0 LUFS is 2 LU above the -23 target, outside its 1 LU tolerance.
    EXPECT_EQ ("fail: integrated loudness above the target", entry["verdict"]);
}

// The program goes on writing while a report reads: what is committed is reported, an open
// transaction is not waited for.
TEST (ReportJson, ReadsALogThatIsBeingWritten)
{
    TestLog test;
    const auto start = utcSecond ("2026-12-13T10:00:00Z");
    auto* db = test.log.database (start);
    // Copies source 1's 600 seconds to 10:10–10:20 inside an open transaction on the fixture's own
    // connection, and leaves it uncommitted while the report runs.
    ASSERT_EQ (SQLITE_OK, sqlite3_exec (db, "BEGIN; INSERT INTO seconds SELECT time + 600, source, momentary, short_term,"
                                            " integrated, lra, true_peak, sample_peak, frames, outage, health_level,"
                                            " health_text, slices FROM seconds WHERE source = 1;", nullptr, nullptr, nullptr));

    const auto run = report (test.folder, { "--from", "2026-12-13T10:00:00Z", "--to", "2026-12-13T11:00:00Z",
                                            "--source", "1", "--format", "json" });
    ASSERT_EQ (0, run.status) << run.err;
    // Only the committed 600 seconds are counted, and the report returns without waiting for the
    // writer's transaction.
    EXPECT_EQ (600, nlohmann::json::parse (run.out)["sources"][0]["seconds"]);

    ASSERT_EQ (SQLITE_OK, sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr));
    const auto after = report (test.folder, { "--from", "2026-12-13T10:00:00Z", "--to", "2026-12-13T11:00:00Z",
                                              "--source", "1", "--format", "json" });
    // After the commit, the same range finds the copied rows as well: 1200 seconds.
    EXPECT_EQ (1200, nlohmann::json::parse (after.out)["sources"][0]["seconds"]);
}

TEST (ReportJson, ARangeOverMidnightReadsBothDays)
{
    testsupport::TemporaryFolder temporary;
    const auto folder = temporary.getChildFile ("log");
    LogFixture log (folder);
    const auto beforeMidnight = utcSecond ("2026-12-12T23:59:00Z");
    const auto afterMidnight = utcSecond ("2026-12-13T00:00:00Z");
    // Each call to addSource is made in a different day's file, and both default sources are panel
    // 1. The one report entry therefore adds both files' 60 seconds.
    log.addSeconds (beforeMidnight, 60, log.addSource (beforeMidnight, {}), LogFixture::steady (-23.0, -3.0));
    log.addSeconds (afterMidnight, 60, log.addSource (afterMidnight, {}), LogFixture::steady (-23.0, -3.0));

    const auto run = report (folder, { "--from", "2026-12-12T23:00:00Z", "--to", "2026-12-13T01:00:00Z", "--format", "json" });
    ASSERT_EQ (0, run.status) << run.err;
    EXPECT_EQ (120, nlohmann::json::parse (run.out)["sources"][0]["seconds"]);
}

// Damaged rows are read as far as they make sense and never beyond: a BLOB of odd or absurd
// size, slices stored as text, readings no measurement gives.
TEST (ReportJson, DamagedRowsAreBoundedNotFatal)
{
    OneSourceLog test;
    auto& [temporary, folder, log, start, id] = test;
    log.addSeconds (start, 60, id, LogFixture::steady (-23.0, -3.0));

    auto odd = LogFixture::steady (-23.0, -3.0);
    // One extra byte makes the slices BLOB a length that is not a whole number of slices.
    odd.slices.push_back (0x7f);
    log.addSeconds (start + 60, 1, id, odd);

    auto huge = LogFixture::steady (-23.0, -3.0);
    // A 1,048,576-byte slices BLOB, far beyond what one second holds.
    huge.slices.resize (1 << 20, 0xff);
    log.addSeconds (start + 61, 1, id, huge);

    auto absurd = LogFixture::steady (-23.0, -3.0);
    // Readings no measurement can give. The CSV row for this second leaves them empty, and the
    // maxima ignore them.
    absurd.momentary = 1e12;
    absurd.truePeak = -1e12;
    log.addSeconds (start + 62, 1, id, absurd);
    // Copies the first second to 10:00:03, where a good row already is. The copy has text in the
    // short-term column, -5 frames, a number as health text and text as slices. Both rows for that
    // second are read, which makes 64 rows in all.
    log.execute (start, "INSERT INTO seconds SELECT time + 3, source, momentary, 'loud', integrated, lra, true_peak,"
                        " sample_peak, -5, outage, health_level, 12345, 'not a blob' FROM seconds WHERE time = "
                        + std::to_string (start));

    for (const auto* format : { "json", "csv" })
    {
        const auto run = report (folder, { "--from", "2026-12-13T10:00:00Z", "--to", "2026-12-13T10:10:00Z", "--format", format });
        ASSERT_EQ (0, run.status) << format << ": " << run.err;

        if (std::string (format) == "json")
        {
            const auto json = nlohmann::json::parse (run.out);
            const auto& entry = json["sources"][0];
            // 60 good seconds plus the odd, huge and absurd rows plus the copy give 64.
            EXPECT_EQ (64, entry["seconds"]);
            EXPECT_EQ (-3.0, entry["max_true_peak_dbtp"]);
            EXPECT_EQ (-23.0, entry["max_momentary_lufs"]);
            EXPECT_TRUE (entry["integrated_lufs"].is_number());
        }
        else
        {
            const auto lines = linesOf (run.out);
            ASSERT_EQ (65u, lines.size());
            EXPECT_EQ ("2026-12-13T10:01:02Z,1,,-23.0,-23.0,0.0,,-3.5,48000,Playing", lines[64]);
            // The copied row is found anywhere in the file. Its short-term cell is empty, its
            // negative frame count is written as 0, and its numeric health text is empty.
            EXPECT_NE (lines.end(), std::find (lines.begin(), lines.end(), "2026-12-13T10:00:03Z,1,-23.0,,-23.0,0.0,-3.0,-3.5,0,"));
        }
    }
}

TEST (ReportPdf, APagePerSourceWithItsFiguresAsText)
{
    TestLog test;
    const auto output = test.temporary.getChildFile ("out").getChildFile ("report.pdf");
    output.getParentDirectory().createDirectory();
    const auto run = report (test.folder, { "--from", "2026-12-13T09:50:00Z", "--to", "2026-12-13T10:20:00Z",
                                            "--format", "pdf", "--out", output.getFullPathName() });
    ASSERT_EQ (0, run.status) << run.err;
    // With --out, the report goes only to the file, and nothing is written to standard output.
    EXPECT_TRUE (run.out.empty());
    ASSERT_TRUE (output.existsAsFile());
    // Only the report is left in its folder, so no temporary file remains after it is written.
    EXPECT_EQ (1, output.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles));

    // pdftotext with "-" writes the page text to standard output, where runTool collects it.
    const auto text = runTool ({ "pdftotext", "-layout", output.getFullPathName(), "-" });
    ASSERT_FALSE (text.empty()) << "pdftotext failed";

    // One page a source, each ended by a form feed.
    EXPECT_EQ (3, std::count (text.begin(), text.end(), '\f'));

    // The figures must be real text in the PDF, not only drawn. "82.8 %" is panel 2's 0.828
    // short-term share.
    for (const auto* words : { "source 1, http://127.0.0.1:8000/live.m3u8", "source 2, USB Audio CODEC",
                               "Verdict: pass", "Verdict: fail: integrated loudness below the target",
                               "Verdict: fail: true peak over the limit", "-23.0 LUFS", "-26.0 LUFS", "-0.5 dBTP",
                               "EBU R128 -23", "Morning news", "82.8 %", "2026-12-13T09:50:00Z" })
        EXPECT_NE (std::string::npos, text.find (words)) << words << " not in:\n" << text;

    // At 72 dots an inch a pixel is a point: look at the plot where the log says what it shows.
    const auto pages = test.temporary.getChildFile ("pages");
    ASSERT_TRUE (pages.createDirectory());
    // Renders each page as a PNG at 72 dpi into the pages folder. Sorting the names puts the first
    // page at images[0].
    runTool ({ "pdftoppm", "-r", "72", "-png", output.getFullPathName(), pages.getChildFile ("page").getFullPathName() });
    auto images = pages.findChildFiles (juce::File::findFiles, false, "*.png");
    ASSERT_EQ (3, images.size());
    images.sort();

    // The plot spans the 30 requested minutes from 09:50, so minute 10 is 10:00, where the log
    // begins.
    const auto xOf = [] (double minutesFromStart)
    {
        return (int) (ReportPdf::plotLeft + (ReportPdf::plotRight - ReportPdf::plotLeft) * minutesFromStart / 30.0);
    };
    // Maps a level to an image row. PDF y counts up from the bottom and image y counts down from
    // the top, hence pageHeight minus the plot's height above the bottom.
    const auto yOf = [] (double db)
    {
        const auto at = (db - ReportPdf::plotLowestDb) / (ReportPdf::plotHighestDb - ReportPdf::plotLowestDb);
        return (int) (ReportPdf::pageHeight - (ReportPdf::plotBottom + (ReportPdf::plotTop - ReportPdf::plotBottom) * at));
    };
    // Searches a 7×7 square around the point, so anti-aliasing and the int truncation in xOf and
    // yOf do not move the sample off the drawn line.
    const auto anyNear = [] (const juce::Image& image, int x, int y, const std::function<bool (juce::Colour)>& wanted)
    {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (wanted (image.getPixelAt (x + dx, y + dy)))
                    return true;

        return false;
    };
    const auto isBlue = [] (juce::Colour c) { return c.getBlue() > 150 && c.getRed() < 100; };
    const auto isBandGreen = [] (juce::Colour c) { return c.getGreen() > 220 && c.getRed() < 225 && c.getRed() > 180; };
    // Red equal to blue in the 201–234 range selects a light neutral grey, not the band's green or
    // the line's blue.
    const auto isOutageGrey = [] (juce::Colour c) { return c.getRed() > 200 && c.getRed() < 235 && c.getRed() == c.getBlue(); };
    const auto isWhite = [] (juce::Colour c) { return c.getRed() > 250 && c.getGreen() > 250 && c.getBlue() > 250; };

    const auto first = juce::ImageFileFormat::loadFrom (images[0]);
    const auto second = juce::ImageFileFormat::loadFrom (images[1]);
    ASSERT_TRUE (first.isValid() && second.isValid());
    EXPECT_EQ ((int) ReportPdf::pageWidth, first.getWidth());

    // Panel 1 measured -23 LUFS from 10:00 to 10:10 (minutes 10 to 20 of the plot).
    EXPECT_TRUE (anyNear (first, xOf (15.5), yOf (-23.0), isBlue));
    // At 09:55:30, before the log starts, no loudness line may be drawn. The target band at -20
    // and the white below it at -40 are drawn over the whole width.
    EXPECT_FALSE (anyNear (first, xOf (5.5), yOf (-23.0), isBlue));
    EXPECT_TRUE (anyNear (first, xOf (5.5), yOf (-20.0), isBandGreen));
    EXPECT_TRUE (anyNear (first, xOf (5.5), yOf (-40.0), isWhite));

    // Panel 2 had no audio from 10:05:00 to 10:05:20.
    EXPECT_TRUE (anyNear (second, xOf (15.5), yOf (-45.0), isOutageGrey));
    // A minute earlier, the same test finds no grey.
    EXPECT_FALSE (anyNear (second, xOf (14.5), yOf (-45.0), isOutageGrey));
}

TEST (ReportBadInput, ExitsWithTwoAndAOneLineMessageAndWritesNothing)
{
    struct Case
    {
        const char* what;
        std::function<void (LogFixture&, const juce::File& folder)> prepare;
        juce::StringArray arguments;
        const char* message;
    };

    const auto start = utcSecond ("2026-12-13T10:00:00Z");
    // Sixty seconds of panel 1 at -23 LUFS from 10:00, enough for a valid report.
    const auto fill = [start] (LogFixture& log, const juce::File&) { log.addSeconds (start, 60, log.addSource (start, {}), LogFixture::steady (-23.0, -3.0)); };
    const juce::StringArray range { "--from", "2026-12-13T10:00:00Z", "--to", "2026-12-13T11:00:00Z" };
    // The fixed one-hour range followed by the case's own arguments.
    const auto with = [&range] (const juce::StringArray& more) { auto all = range; all.addArray (more); return all; };
    // Writes a valid log, then sets its user_version to the given number. formatVersion ± 1 gives
    // the 0 and 2 named in the expected messages.
    const auto version = [start, fill] (int number)
    {
        return [start, fill, number] (LogFixture& log, const juce::File& folder)
        {
            fill (log, folder);
            log.execute (start, "PRAGMA user_version=" + std::to_string (number));
        };
    };

    const Case cases[] = {
        { "no file", [] (LogFixture&, const juce::File&) {}, with ({ "--format", "csv" }), "no loudness log from 2026-12-13T10:00:00Z" },
        { "no data in the range", fill, { "--from", "2026-12-13T12:00:00Z", "--to", "2026-12-13T13:00:00Z", "--format", "json" },
          "no logged seconds from 2026-12-13T12:00:00Z" },
        { "unknown panel", fill, with ({ "--source", "7", "--format", "csv" }), "no source 7 in the log" },
        { "unknown name", fill, with ({ "--source", "http://127.0.0.1/other", "--format", "pdf" }), "no source \"http://127.0.0.1/other\"" },
        { "damaged file", [start] (LogFixture& log, const juce::File&)
          {
              // The fixture's connection is closed before its file is replaced with text.
              log.close();
              log.fileOf (start).replaceWithText (juce::String::repeatedString ("not a database ", 500));
          }, with ({ "--format", "json" }), "cannot be read" },
        { "cut file", [start, fill] (LogFixture& log, const juce::File& folder)
          {
              fill (log, folder);
              log.close();
              juce::MemoryBlock bytes;
              log.fileOf (start).loadFileAsData (bytes);
              // Keeps just over half the file's bytes, so it begins like a database but loses its
              // later part.
              bytes.setSize (bytes.getSize() / 2 + 100);
              log.fileOf (start).replaceWithData (bytes.getData(), bytes.getSize());
          }, with ({ "--format", "csv" }), "cannot be read" },
        { "older version", version (LogSchema::formatVersion - 1), with ({ "--format", "csv" }), "is in log format 0, this program reads format 1" },
        { "newer version", version (LogSchema::formatVersion + 1), with ({ "--format", "pdf" }), "is in log format 2, this program reads format 1" },
        { "reversed range", fill, { "--from", "2026-12-13T11:00:00Z", "--to", "2026-12-13T10:00:00Z", "--format", "csv" },
          "--from must be before --to" },
        { "range too long", fill, { "--from", "2026-01-01T00:00:00Z", "--to", "2026-12-13T10:00:00Z", "--format", "csv" },
          "at most 31 days" },
        { "bad time", fill, { "--from", "yesterday", "--format", "csv" }, "--from needs an ISO 8601 time" },
        { "bad format", fill, with ({ "--format", "xml" }), "--format is csv, json or pdf" },
        { "pdf without a file", fill, with ({ "--format", "pdf" }), "a PDF report needs --out FILE" },
        { "unknown option", fill, with ({ "--format", "csv", "--colour", "red" }), "unknown option \"--colour\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testsupport::TemporaryFolder temporary;
        const auto folder = temporary.getChildFile ("log");
        const auto outputFolder = temporary.getChildFile ("out");
        ASSERT_TRUE (outputFolder.createDirectory());

        {
            LogFixture log (folder);
            c.prepare (log, folder);
        }

        auto arguments = c.arguments;

        // PDF cases are given an --out file so they fail for their own reason, not for lacking
        // one. The case about the missing file is left without it.
        if (! arguments.contains ("--out") && arguments.contains ("pdf") && std::string (c.what) != "pdf without a file")
            arguments.addArray ({ "--out", outputFolder.getChildFile ("report").getFullPathName() });

        const auto run = report (folder, arguments);
        EXPECT_EQ (2, run.status);
        EXPECT_TRUE (run.out.empty());
        EXPECT_NE (std::string::npos, run.err.find (c.message)) << run.err;
        // The error is a single line: exactly one newline, with the command's own prefix at its
        // start.
        EXPECT_EQ (1, std::count (run.err.begin(), run.err.end(), '\n')) << run.err;
        EXPECT_EQ (0u, run.err.rfind ("Tarnowell report: ", 0)) << run.err;
        // Nothing may be left in the output folder, so a failed PDF leaves neither a partial
        // report nor a temporary file.
        EXPECT_EQ (0, outputFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories));
    }
}

// A report into a file replaces it only when complete: a failed one leaves the old one alone.
TEST (ReportBadInput, AFailedReportLeavesAnExistingFileAsItWas)
{
    testsupport::TemporaryFolder temporary;
    const auto output = temporary.getChildFile ("report.json");
    ASSERT_TRUE (output.replaceWithText ("earlier report"));
    // The log folder does not exist, so the report fails. The existing file must keep its old
    // text, and no other file may appear next to it.
    const auto run = report (temporary.getChildFile ("log"), { "--format", "json", "--out", output.getFullPathName() });
    EXPECT_EQ (2, run.status);
    EXPECT_EQ (juce::String ("earlier report"), output.loadFileAsString());
    EXPECT_EQ (1, temporary.getFile().getNumberOfChildFiles (juce::File::findFiles));
}

// The window's "Report...": the PDF of the last 24 hours of every panel, with a typed outcome.
TEST (ReportWriter, TheLastDayOfEveryPanelAsPdfForTheWindow)
{
    TestLog test;
    const auto output = test.temporary.getChildFile ("day.pdf");
    const auto request = ReportRequest::lastDayAsPdf (output, test.folder, utcMs ("2026-12-13T12:00:00Z"));
    // The request's range starts 24 hours before the given time.
    EXPECT_EQ (utcMs ("2026-12-12T12:00:00Z"), request.fromUtcMs);

    const auto outcome = ReportWriter::write (request);
    ASSERT_EQ (ReportOutcome::Status::written, outcome.status) << outcome.detail;
    const auto text = runTool ({ "pdftotext", output.getFullPathName(), "-" });
    EXPECT_EQ (3, std::count (text.begin(), text.end(), '\f'));

    // A time a week later finds no log. An empty File and a path whose folder does not exist
    // cannot be written. Each failure still carries a non-empty detail.
    const struct { const char* what; ReportRequest request; ReportOutcome::Status status; } cases[] = {
        { "a day without a log", ReportRequest::lastDayAsPdf (output, test.folder, utcMs ("2026-12-20T12:00:00Z")), ReportOutcome::Status::noData },
        { "no file", ReportRequest::lastDayAsPdf ({}, test.folder, utcMs ("2026-12-13T12:00:00Z")), ReportOutcome::Status::cannotWrite },
        { "a folder that is not there", ReportRequest::lastDayAsPdf (test.temporary.getChildFile ("gone/day.pdf"), test.folder,
                                                                     utcMs ("2026-12-13T12:00:00Z")), ReportOutcome::Status::cannotWrite },
    };

    for (const auto& c : cases)
    {
        const auto failed = ReportWriter::write (c.request);
        EXPECT_EQ (c.status, failed.status) << c.what;
        EXPECT_TRUE (failed.detail.isNotEmpty()) << c.what;
    }
}

TEST (WindowReport, WritesTheLastDayOnAThreadOfItsOwnAndAnswersOnTheMessageThread)
{
    testsupport::TemporaryFolder temporary;
    const auto folder = temporary.getChildFile ("log");
    LogFixture log { folder };
    // WindowReport takes its "last day" from the real clock, so the logged minute is placed two
    // minutes before now.
    const auto now = juce::Time::currentTimeMillis() / 1000;
    log.addSeconds (now - 120, 60, log.addSource (now - 120, {}), LogFixture::steady (-23.0, -3.0));

    struct Case { const char* what; juce::File logFolder; ReportOutcome::Status status; };
    const Case cases[] = {
        { "the last minutes logged", folder, ReportOutcome::Status::written },
        { "an empty log", temporary.getChildFile ("empty"), ReportOutcome::Status::noData },
    };

    for (const auto& c : cases)
    {
        WindowReport report (c.logFolder, temporary.getFile());
        const auto output = temporary.getChildFile (juce::String (c.what) + ".pdf");
        std::optional<ReportOutcome> answered;
        // The callback records the outcome and checks which thread it runs on. It must be called
        // on the message thread.
        report.writeTo (output, [&answered] (const ReportOutcome& outcome)
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            answered = outcome;
        });
        // writeTo returns while the writing is still going on, so the work runs on another thread.
        EXPECT_TRUE (report.isWriting()) << c.what;

        // Waits up to 400 × 50 ms = 20 s, pumping the message loop so the posted answer can run.
        for (int i = 0; i < 400 && ! answered.has_value(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        ASSERT_TRUE (answered.has_value()) << c.what;
        EXPECT_EQ (answered->status, c.status) << c.what << ": " << answered->detail;
        // A file is left only when the outcome says it was written.
        EXPECT_EQ (output.existsAsFile(), c.status == ReportOutcome::Status::written) << c.what;
        EXPECT_FALSE (report.isWriting()) << c.what;
    }
}

// At the start of a run and at midnight the program makes a new day's file: for a moment it has
// neither tables nor a version. A report that meets one reads the other days and says nothing of it.
TEST (ReportWhileWritten, ADayFileBeingMadeHoldsNothingYet)
{
    testsupport::TemporaryFolder temporary;
    const auto folder = temporary.getChildFile ("log");
    const auto start = utcSecond ("2026-12-13T23:59:00Z");

    {
        LogFixture log (folder);
        log.addSeconds (start, 60, log.addSource (start, {}), LogFixture::steady (-23.0, -3.0));
    }

    const auto nextDay = LogDayFiles::fileFor (folder, LogDayFiles::dayOf (start + 60));
    // A zero-byte file has no tables and no user_version. The report must skip it without failing
    // or saying anything about it.
    ASSERT_TRUE (nextDay.create());   // an empty file, as SQLite first makes it

    const auto run = report (folder, { "--from", "2026-12-13T23:00:00Z", "--to", "2026-12-14T01:00:00Z", "--format", "json" });
    EXPECT_EQ (0, run.status) << run.err;
    // Searches the output text instead of parsing a field. The JSON is pretty-printed with a space
    // after the colon, which this text relies on.
    EXPECT_NE (std::string::npos, run.out.find ("\"seconds\": 60")) << run.out;
}
