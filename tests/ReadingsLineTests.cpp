// A headless run's output line: nulls for readings without a value, rounding, the source as the
// command line names it, escaping, and the UTC time.
#include "app/ReadingsLine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace
{
    using Level = StreamHealth::Level;

    constexpr juce::int64 someMoment = 1709251199999;   // 2024-02-29T23:59:59.999Z
    // Every line is made at someMoment, so each expected string can carry this same time field.
    const std::string someTime = "\"time\":\"2024-02-29T23:59:59.999Z\"";
    // These are the seven reading fields as a line writes them when none has a value. Cases splice
    // this text between the source and the health fields, so that field order is part of the
    // expected format.
    const std::string nothingYet = "\"momentary\":null,\"short_term\":null,\"integrated\":null,\"loudness_range\":null,"
                                   "\"true_peak\":null,\"max_momentary\":null,\"max_short_term\":null,";

    // Builds a status that carries only the health text and level. Its other members keep their
    // defaults.
    SourceStatus status (const juce::String& healthText, Level level)
    {
        SourceStatus s;
        s.healthText = healthText;
        s.healthLevel = level;
        return s;
    }

    // Sets all seven readings to one value and sets the frame count. The brace order follows
    // LoudnessReadings: momentary, short-term, integrated, range, true peak, max momentary, max
    // short-term, then frames, as the second case's expected line shows.
    LoudnessReadings allOf (double value, std::uint64_t frames)
    {
        return { value, value, value, value, value, value, value, frames };
    }

    // Builds a juce::String from UTF-8 bytes, so the non-ASCII case can expect the same bytes back
    // in the line.
    juce::String utf8 (const char* text)   { return juce::String (juce::CharPointer_UTF8 (text)); }
}

TEST (ReadingsLine, Lines)
{
    struct Case
    {
        const char* what;
        int index;
        SourceDescription source;
        LoudnessReadings readings;
        SourceStatus status;
        std::string expected;
    };

    // A zero-terminated UTF-32 text whose middle code point is not a character on its own. The
    // expected line keeps 'a' and 'b' around what replaces it, and the line must still be valid
    // JSON.
    const juce::juce_wchar loneSurrogate[] = { 'a', 0xd800, 'b', 0 };
    // The largest uint64. The expected line writes it as all twenty digits, so the count must not
    // be rounded through a double or wrap around.
    const auto tooManyFrames = std::numeric_limits<std::uint64_t>::max();

    // Rounding traced through the third case: -23.05 becomes -23.1 and 5.25 becomes 5.3 (halves
    // away from zero), 12.349 becomes 12.3, and -0.04 becomes 0.0, never -0.0. Device sources are
    // written as "device:" plus the name, and stream sources as given. A NaN reading is written as
    // null, the same as a missing one.
    const Case cases[] = {
        { "nothing measured yet: nulls, never a floor", 1, SourceDescription::device (""), {}, status ("", Level::inactive),
          "{" + someTime + ",\"index\":1,\"source\":\"device:\"," + nothingYet
              + "\"health\":\"\",\"health_level\":\"inactive\",\"frames_analysed\":0}" },
        { "some readings, the others null", 2, SourceDescription::stream ("http://127.0.0.1:8000/live.m3u8"),
          { -23.04, std::nullopt, std::nullopt, std::nullopt, -20.0, -22.96, std::nullopt, 19200 },
          status ("Playing", Level::good),
          "{" + someTime + ",\"index\":2,\"source\":\"http://127.0.0.1:8000/live.m3u8\",\"momentary\":-23.0,"
              "\"short_term\":null,\"integrated\":null,\"loudness_range\":null,\"true_peak\":-20.0,"
              "\"max_momentary\":-23.0,\"max_short_term\":null,\"health\":\"Playing\",\"health_level\":\"good\","
              "\"frames_analysed\":19200}" },
        { "rounded to a tenth, halves away from zero, no negative zero", 3, SourceDescription::device ("Mic"),
          { -23.05, -0.04, 5.25, 12.349, -0.05, -70.0, -6.75, 1 }, status ("Silence 12 s", Level::warning),
          "{" + someTime + ",\"index\":3,\"source\":\"device:Mic\",\"momentary\":-23.1,\"short_term\":0.0,"
              "\"integrated\":5.3,\"loudness_range\":12.3,\"true_peak\":-0.1,\"max_momentary\":-70.0,"
              "\"max_short_term\":-6.8,\"health\":\"Silence 12 s\",\"health_level\":\"warning\",\"frames_analysed\":1}" },
        { "a reading that is not a number is null", 1, SourceDescription::device ("Mic"),
          allOf (std::numeric_limits<double>::quiet_NaN(), tooManyFrames), status ("Failed: no audio", Level::bad),
          "{" + someTime + ",\"index\":1,\"source\":\"device:Mic\"," + nothingYet
              + "\"health\":\"Failed: no audio\",\"health_level\":\"bad\",\"frames_analysed\":18446744073709551615}" },
        { "quotes and backslashes in a URL", 1, SourceDescription::stream ("http://h/a\"b\\c.m3u8"), allOf (-23.0, 0),
          status ("", Level::inactive),
          "{" + someTime + ",\"index\":1,\"source\":\"http://h/a\\\"b\\\\c.m3u8\",\"momentary\":-23.0,"
              "\"short_term\":-23.0,\"integrated\":-23.0,\"loudness_range\":-23.0,\"true_peak\":-23.0,"
              "\"max_momentary\":-23.0,\"max_short_term\":-23.0,\"health\":\"\",\"health_level\":\"inactive\","
              "\"frames_analysed\":0}" },
        { "control characters keep the line whole", 1, SourceDescription::stream ("http://h/\x01\n\x1b[2J\x7f"), {},
          status ("a\tb\r\n", Level::inactive),
          "{" + someTime + ",\"index\":1,\"source\":\"http://h/\\u0001\\n\\u001b[2J\x7f\"," + nothingYet
              + "\"health\":\"a\\tb\\r\\n\",\"health_level\":\"inactive\",\"frames_analysed\":0}" },
        { "letters beyond ASCII stay as they are", 1, SourceDescription::device (utf8 ("Mikrofon \xc3\xa9\xe2\x80\x94\xf0\x9f\x8e\x99")),
          {}, status ("", Level::inactive),
          "{" + someTime + ",\"index\":1,\"source\":\"device:Mikrofon \xc3\xa9\xe2\x80\x94\xf0\x9f\x8e\x99\"," + nothingYet
              + "\"health\":\"\",\"health_level\":\"inactive\",\"frames_analysed\":0}" },
        { "text that is not UTF-8 is replaced byte by byte, not thrown over", 128,
          SourceDescription::stream (juce::String (juce::CharPointer_UTF32 ((const juce::juce_wchar*) loneSurrogate))), {},
          status ("", Level::inactive),
          "{" + someTime + ",\"index\":128,\"source\":\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b\"," + nothingYet
              + "\"health\":\"\",\"health_level\":\"inactive\",\"frames_analysed\":0}" },
    };

    for (const auto& c : cases)
    {
        // The time is passed in, not read from the clock, so the output can be compared byte for
        // byte.
        const auto line = ReadingsLine::make (c.index, c.source, c.readings, c.status, someMoment);
        EXPECT_EQ (line, c.expected) << c.what;
        // Newlines and other control characters must be escaped, so each run still writes exactly
        // one line.
        EXPECT_EQ (line.find ('\n'), std::string::npos) << c.what << ": one line";
        // nlohmann::json::accept checks that the escaping, nulls and large numbers still form
        // valid JSON, separately from the exact text.
        EXPECT_TRUE (nlohmann::json::accept (line)) << c.what << ": JSON";
    }
}

TEST (ReadingsLine, UtcTime)
{
    struct Case
    {
        juce::int64 ms;
        const char* expected;
    };

    // -1 ms must come out as the last millisecond of the day before. The negative millisecond has
    // to be borrowed from the previous second (floor division), not truncated toward zero. The
    // other rows check leap-day rules and the largest four-digit year.
    const Case cases[] = {
        { 0, "1970-01-01T00:00:00.000Z" },
        { 951782400000, "2000-02-29T00:00:00.000Z" },        // a leap day of a century divisible by 400
        { 1709251199999, "2024-02-29T23:59:59.999Z" },
        { 4107587696789, "2100-03-01T12:34:56.789Z" },       // 2100 has no leap day
        { 253402300799999, "9999-12-31T23:59:59.999Z" },
        { -1, "1969-12-31T23:59:59.999Z" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ReadingsLine::utcTime (c.ms), c.expected) << c.ms;
}
