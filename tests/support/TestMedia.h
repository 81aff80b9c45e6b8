#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace testsupport
{
    /** A fresh folder under the system's temporary directory, deleted with everything in it
        when this object goes. Its name is never reused (the dynamic loader caches by path). */
    class TempFolder
    {
    public:
        TempFolder();
        ~TempFolder();

        TempFolder (const TempFolder&) = delete;
        TempFolder& operator= (const TempFolder&) = delete;

        const juce::File& getFile() const noexcept    { return folder; }
        std::string path (const std::string& name = {}) const;

    private:
        juce::File folder;
    };

    /** Runs the `ffmpeg` tool with these arguments (after "-nostdin -loglevel error -y") in the
        given working folder; true when it exited with 0 within two minutes. */
    bool runFfmpeg (const juce::File& workingFolder, const std::vector<std::string>& arguments);

    /** The lavfi source of a sine of the given peak level on every channel, for "-f lavfi -i". */
    std::string sineSource (double dbfs, int channels, int sampleRate, double seconds,
                            double frequency = 1000.0);

    /** The lavfi source of a sine of the given peak level on one channel of an FFmpeg layout
        ("5.0", "7.1"...) and silence on the others. */
    std::string sineOnOneChannelSource (double dbfs, const std::string& layout, int channels, int loudChannel,
                                        int sampleRate, double seconds);

    /** Writes a 20-second AAC HLS stream of a stereo 1 kHz sine at -23 dBFS (-23.0 LUFS) as
        "hls.m3u8" with 2-second segments "hls_000.ts"... into folder. */
    bool makeSineHls (const juce::File& folder, double seconds = 20.0);
}
