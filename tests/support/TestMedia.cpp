/*
 * Test media helpers. TempFolder makes a uniquely named scratch folder and removes it when it
 * goes. runFfmpeg runs the ffmpeg tool through sh inside a chosen working folder. The source
 * builders produce lavfi aevalsrc strings that are passed to ffmpeg after "-f lavfi -i".
 * makeSineHls joins sineSource and runFfmpeg to write a short HLS stream.
 */
#include "TestMedia.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace testsupport
{
    // A fresh Uuid in the name, checked through getNonexistentChildFile, keeps this folder from
    // matching any existing entry.
    TempFolder::TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tarnowell_test_" + juce::Uuid().toString(), {}, false))
    {
        folder.createDirectory();
    }

    TempFolder::~TempFolder()
    {
        folder.deleteRecursively();
    }

    std::string TempFolder::path (const std::string& name) const
    {
        // An empty name gives the folder's own path.
        return (name.empty() ? folder : folder.getChildFile (name)).getFullPathName().toStdString();
    }

    bool runFfmpeg (const juce::File& workingFolder, const std::vector<std::string>& arguments)
    {
        // ChildProcess has no working-folder option: run through sh with the arguments quoted.
        juce::String command = "cd " + workingFolder.getFullPathName().quoted ('\'')
                             + " && exec ffmpeg -nostdin -loglevel error -y";
        // Each argument is wrapped in single quotes, and any quote inside it becomes '\'' (close,
        // escaped quote, reopen), so "it's" is passed to sh as 'it'\''s'.
        for (const auto& a : arguments)
            command << " '" << juce::String (a).replace ("'", "'\\''") << "'";

        juce::ChildProcess process;
        // Only stderr is captured, so the text read below is ffmpeg's error log.
        if (! process.start (juce::StringArray { "/bin/sh", "-c", command }, juce::ChildProcess::wantStdErr))
            return false;

        const auto errors = process.readAllProcessOutput();
        // The wait is 120 s; a process still running after that is killed and counts as a failure.
        if (! process.waitForProcessToFinish (120000))
        {
            process.kill();
            return false;
        }

        // The log is printed only on a non-zero exit, so successful runs stay quiet.
        if (process.getExitCode() != 0)
            std::fprintf (stderr, "ffmpeg failed: %s\n", errors.toRawUTF8());

        return process.getExitCode() == 0;
    }

    namespace
    {
        /** aevalsrc with one expression per channel: a sine of the given level where `loud`
            says so, silence elsewhere. */
        std::string evaluatedSource (double dbfs, int channels, const std::function<bool (int)>& loud,
                                     const juce::String& options, double frequency)
        {
            // The amplitude is 10^(dbfs/20) written with seven decimal places, so -23 dBFS gives
            // 0.0707946.
            const auto amplitude = juce::String (std::pow (10.0, dbfs / 20.0), 7);
            const auto sine = amplitude + "*sin(2*PI*" + juce::String (frequency) + "*t)";

            juce::StringArray expressions;
            for (int c = 0; c < channels; ++c)
                expressions.add (loud (c) ? sine : "0");

            // Expressions are joined with "|", one per channel. For two loud channels the string
            // is "aevalsrc=A*sin(...)|A*sin(...)" followed by the options.
            return ("aevalsrc=" + expressions.joinIntoString ("|") + options).toStdString();
        }
    }

    std::string sineSource (double dbfs, int channels, int sampleRate, double seconds, double frequency)
    {
        return evaluatedSource (dbfs, channels, [] (int) { return true; },
                                ":s=" + juce::String (sampleRate) + ":d=" + juce::String (seconds), frequency);
    }

    std::string sineOnOneChannelSource (double dbfs, const std::string& layout, int channels, int loudChannel,
                                        int sampleRate, double seconds)
    {
        // Only loudChannel gets the sine. The c= option names the layout so the channels carry the
        // positions the caller asks for.
        return evaluatedSource (dbfs, channels, [loudChannel] (int c) { return c == loudChannel; },
                                ":c=" + juce::String (layout) + ":s=" + juce::String (sampleRate)
                                    + ":d=" + juce::String (seconds),
                                1000.0);
    }

    bool makeSineHls (const juce::File& folder, double seconds)
    {
        return runFfmpeg (folder, { "-f", "lavfi", "-i", sineSource (-23.0, 2, 48000, seconds),
                                    "-c:a", "aac", "-b:a", "160k", "-f", "hls", "-hls_time", "2",
                                    "-hls_playlist_type", "vod", "-hls_segment_filename", "hls_%03d.ts",
                                    "hls.m3u8" });
    }
}
