#pragma once

#include "ScopedEnvironmentVariable.h"
#include "TemporaryFolder.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace testaudio
{
    /** A capture device of a temporary ALSA configuration: it delivers a raw file holding a
        1 kHz sine of the given peak level on every channel, as fast as it is read. */
    struct CaptureDevice
    {
        juce::String description;   // the name JUCE lists the device under
        int channels = 2;
        double dbfs = -23.0;
        double seconds = 30.0;
    };

    /** True when ALSA sees a sound card of the machine: then a configuration without any
        device still has that card's devices. */
    bool machineHasSoundCard();

    /** Makes ALSA read its per-user configuration from a temporary HOME whose .asoundrc turns
        raw signal files into capture devices. The first device is the default capture device;
        an empty list gives a configuration without any device (on a machine without a sound
        card: no input devices at all).

        Create it before any audio device is opened. On destruction the environment is
        restored and every file is deleted; no audio device may be open by then.
    */
    class TemporaryAlsaConfig
    {
    public:
        explicit TemporaryAlsaConfig (const std::vector<CaptureDevice>& devices);
        ~TemporaryAlsaConfig();

        const juce::File& getHome() const noexcept    { return home.getFile(); }

    private:
        void writeSignalFile (const juce::File& file, const CaptureDevice& device) const;
        juce::String describe (const CaptureDevice& device, int index, const juce::File& signal) const;

        testsupport::TemporaryFolder home { "tarnowell-alsa-" };
        testsupport::ScopedEnvironmentVariable homeVariable { "HOME" }, xdgConfigVariable { "XDG_CONFIG_HOME" },
                                               alsaConfigPathVariable { "ALSA_CONFIG_PATH" };

        JUCE_DECLARE_NON_COPYABLE (TemporaryAlsaConfig)
    };
}
