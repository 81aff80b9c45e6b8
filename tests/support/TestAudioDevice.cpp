#include "TestAudioDevice.h"

#include "Signals.h"

#include <alsa/asoundlib.h>

#include <cmath>

namespace testaudio
{
    namespace
    {
        constexpr int fileSampleRate = 48000;

        // ALSA reads its configuration once per process and re-reads it only when its top-level
        // files change, not when HOME does. JUCE drops the cached tree whenever a device manager
        // goes away; dropping it here as well makes the next open read the configuration of the
        // current HOME whatever happened before.
        void forgetAlsaConfiguration()
        {
            snd_config_update_free_global();
        }
    }

    bool machineHasSoundCard()
    {
        int card = -1;
        return snd_card_next (&card) == 0 && card >= 0;
    }

    TemporaryAlsaConfig::TemporaryAlsaConfig (const std::vector<CaptureDevice>& devices)
    {
        juce::String asoundrc;

        for (size_t i = 0; i < devices.size(); ++i)
        {
            const auto signal = home.getChildFile ("signal" + juce::String ((int) i) + ".raw");
            writeSignalFile (signal, devices[i]);
            asoundrc << describe (devices[i], (int) i, signal);
        }

        home.getChildFile (".asoundrc").replaceWithText (asoundrc, false, false, "\n");

        homeVariable.set (home.getFile().getFullPathName());
        xdgConfigVariable.set (home.getChildFile (".config").getFullPathName());
        alsaConfigPathVariable.set ({});
        forgetAlsaConfiguration();
    }

    TemporaryAlsaConfig::~TemporaryAlsaConfig()
    {
        forgetAlsaConfiguration();
        // The members then restore the environment and delete the files.
    }

    void TemporaryAlsaConfig::writeSignalFile (const juce::File& file, const CaptureDevice& device) const
    {
        const auto samples = testsignals::makeSine (device.seconds, device.dbfs, device.channels, fileSampleRate);
        juce::MemoryBlock raw (samples.size() * sizeof (int16_t));
        auto* out = static_cast<int16_t*> (raw.getData());

        for (size_t i = 0; i < samples.size(); ++i)
            out[i] = juce::ByteOrder::swapIfBigEndian ((int16_t) std::lround (samples[i] * 32767.0f));

        file.replaceWithData (raw.getData(), raw.getSize());
    }

    juce::String TemporaryAlsaConfig::describe (const CaptureDevice& device, int index,
                                                const juce::File& signal) const
    {
        // file: reads the signal, as fast as it is asked for. plug: converts it to whatever
        // format and rate the reader asks for. multi: fixes the channel count, so that a mono
        // device is not widened to two channels by the plug.
        const auto id = juce::String (index);
        const auto channels = juce::String (device.channels);
        const auto name = index == 0 ? juce::String ("!default") : "tarnowellcapture" + id;

        juce::String bindings;

        for (int c = 0; c < device.channels; ++c)
            bindings << "  bindings." << c << " { slave a channel " << c << " }\n";

        return "pcm.tarnowellfile" + id + " {\n"
               "  type file\n"
               "  slave.pcm \"null\"\n"
               "  file \"/dev/null\"\n"
               "  infile \"" + signal.getFullPathName() + "\"\n"
               "  format \"raw\"\n"
               "  hint.show off\n"
               "}\n"
               "pcm.tarnowellplug" + id + " {\n"
               "  type plug\n"
               "  slave { pcm \"tarnowellfile" + id + "\" format S16_LE rate " + juce::String (fileSampleRate)
                   + " channels " + channels + " }\n"
               "  hint.show off\n"
               "}\n"
               "pcm." + name + " {\n"
               "  type multi\n"
               "  slaves.a { pcm \"tarnowellplug" + id + "\" channels " + channels + " }\n"
               + bindings +
               "  hint { show on description \"" + device.description + "\" }\n"
               "}\n";
    }
}
