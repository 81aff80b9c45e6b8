// Device sources of the monitor on temporary ALSA capture devices: what each opens, measures
// and reports, and that every way a source goes closes its device.
#include "sources/Monitor.h"

#include "metering/LoudnessEngine.h"
#include "sources/DeviceSource.h"
#include "support/TestAudioDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
    using testaudio::CaptureDevice;
    using testaudio::TemporaryAlsaConfig;

    // Largest gap, in LU, allowed between a reading and the level it should read; the same bound
    // applies to both the highest short-term and the integrated loudness.
    constexpr double tolerance = 0.1;

    /** Waits until the engine has measured at least one full short-term window of the level:
        the highest short-term loudness and the integrated loudness both read it. */
    bool measures (const LoudnessEngine& engine, double lufs)
    {
        // The poll gives up after 20 seconds, so a device that never reaches the level fails the
        // test instead of hanging it.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            const auto readings = engine.getReadings();

            // A reading not yet available counts as 0.0, so at the negative levels used here an
            // engine that has measured nothing keeps the loop waiting. Both readings must be
            // close: at -23, a short-term peak of -23.05 with an integrated -22.96 passes, while
            // an integrated -22.8 does not.
            if (std::abs (readings.maxShortTerm.value_or (0.0) - lufs) <= tolerance
                 && std::abs (readings.integrated.value_or (0.0) - lufs) <= tolerance)
                return true;

            // A short sleep between polls stops the wait from spinning flat out.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        return false;
    }

    /** How many descriptors of this process have the file open (a capture device holds its
        signal file open while it runs). */
    int openHandlesOn (const juce::File& file)
    {
        // Each entry under /proc/self/fd is a link to what that descriptor has open, so counting
        // the links that resolve to the file counts this process's handles on it.
        int count = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*",
                                                                juce::File::findFilesAndDirectories
                                                                    | juce::File::ignoreHiddenFiles))
            if (entry.getFile().getLinkedTarget() == file)
                ++count;

        return count;
    }

    class StereoDevices : public ::testing::Test
    {
    protected:
        // Two stereo capture devices, the first being the default that an empty device name opens;
        // the tests expect their levels to measure -23 and -33 LUFS.
        TemporaryAlsaConfig alsa { { CaptureDevice { "Test capture", 2, -23.0 },
                                     CaptureDevice { "Quiet capture", 2, -33.0 } } };
        // Each device's signal file is numbered by its place in the list above; a handle held on
        // one shows that device is open.
        const juce::File defaultSignal = alsa.getHome().getChildFile ("signal0.raw");
        const juce::File quietSignal = alsa.getHome().getChildFile ("signal1.raw");

        /** A new source on the default device once it has measured the device's level. */
        static Source* addMeasuringDefaultSource (Monitor& monitor)
        {
            // An empty name asks for the default device. The result is null both when the add
            // fails and when the engine does not reach -23 in time, so callers need only one
            // check.
            auto* source = monitor.add (SourceDescription::device (""));
            return source != nullptr && measures (source->getEngine(), -23.0) ? source : nullptr;
        }

        /** The source's status after a tick now. */
        static const SourceStatus& statusOf (Source& source)
        {
            // The source is ticked at the current time before its status is read, so the status
            // reflects the device it opened.
            source.tick (juce::Time::getMillisecondCounterHiRes());
            return source.getStatus();
        }
    };
}

// An empty name opens the first listed device, and describe() then gives that device by name
// instead of the empty one.
TEST_F (StereoDevices, DefaultDeviceSourceMeasuresTheDevice)
{
    Monitor monitor;
    auto* source = monitor.add (SourceDescription::device (""));
    ASSERT_NE (source, nullptr);
    ASSERT_EQ (monitor.size(), 1);
    EXPECT_EQ (monitor.get (0), source);

    const auto& status = statusOf (*source);
    EXPECT_EQ (status.kind, SourceKind::device);
    EXPECT_EQ (status.title, "Test capture");
    EXPECT_EQ (status.numberedTitle (1), "Test capture #1");
    EXPECT_EQ (status.channelText(), "STEREO");
    EXPECT_GT (status.sampleRate, 0);
    EXPECT_EQ (source->describe(), SourceDescription::device ("Test capture")) << "the default device by its name";

    EXPECT_TRUE (measures (source->getEngine(), -23.0));
    EXPECT_EQ (openHandlesOn (defaultSignal), 1);
}

TEST_F (StereoDevices, ListsTheConfiguredInputDevicesDefaultFirst)
{
    // Listing opens devices too, so the last check shows that none stays open after it.
    const auto names = Monitor::getInputDeviceNames();

    ASSERT_FALSE (names.isEmpty());
    EXPECT_EQ (names[0], "Test capture");
    EXPECT_TRUE (names.contains ("Quiet capture"));
    EXPECT_EQ (openHandlesOn (defaultSignal), 0) << "the listing closes the device it opened";
}

TEST_F (StereoDevices, ReplacingASourceClosesItsDeviceAndMeasuresAfresh)
{
    Monitor monitor;
    auto* source = addMeasuringDefaultSource (monitor);
    ASSERT_NE (source, nullptr);
    // The target key set here must survive the replace and the change of device.
    monitor.setTarget (*source, "music");

    // The new source takes the old one's index, and only the returned reference is used after
    // this.
    auto& quiet = monitor.replace (*source, SourceDescription::device ("Quiet capture"));
    EXPECT_EQ (monitor.get (0), &quiet);
    EXPECT_EQ (statusOf (quiet).title, "Quiet capture");
    EXPECT_EQ (quiet.getTargetKey(), "music") << "the target stays with the panel's place";
    EXPECT_EQ (openHandlesOn (defaultSignal), 0);
    EXPECT_EQ (openHandlesOn (quietSignal), 1);

    // A fresh engine sees the quiet device alone; one carried over would still hold -23.
    EXPECT_TRUE (measures (quiet.getEngine(), -33.0));

    // A stream with no URL has no input: the status shows a rate of 0 and NONE channels, and the
    // engine stays unprepared with no integrated reading.
    auto& stream = monitor.replace (quiet, SourceDescription::stream ({}));
    const auto& status = statusOf (stream);
    EXPECT_EQ (status.kind, SourceKind::stream);
    EXPECT_EQ (status.numberedTitle (1), "Stream #1 (no URL)");
    EXPECT_EQ (status.channelText(), "NONE");
    EXPECT_EQ (status.sampleRate, 0);
    EXPECT_EQ (openHandlesOn (quietSignal), 0);
    EXPECT_FALSE (stream.getEngine().isReady());
    EXPECT_FALSE (stream.getEngine().getReadings().integrated.has_value());

    // An empty device name again opens the default device, and the new engine reaches its -23.
    auto& device = monitor.replace (stream, SourceDescription::device ({}));
    EXPECT_EQ (statusOf (device).title, "Test capture");
    EXPECT_TRUE (measures (device.getEngine(), -23.0));
}

TEST_F (StereoDevices, TwoSourcesOnOneDeviceOpenItTwiceAndBothMeasure)
{
    Monitor monitor;
    auto* first = monitor.add (SourceDescription::device (""));
    auto* second = monitor.add (SourceDescription::device (""));
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Each source gets its own engine, and the handle count below shows each one opens the device
    // separately.
    EXPECT_NE (&first->getEngine(), &second->getEngine());
    EXPECT_EQ (statusOf (*second).title, "Test capture");
    EXPECT_EQ (openHandlesOn (defaultSignal), 2);

    EXPECT_TRUE (measures (first->getEngine(), -23.0));
    EXPECT_TRUE (measures (second->getEngine(), -23.0));
}

TEST_F (StereoDevices, RemovingASourceStopsItsDeviceAndLeavesTheOthers)
{
    Monitor monitor;
    auto* first = monitor.add (SourceDescription::device (""));
    auto* second = monitor.add (SourceDescription::device ("Quiet capture"));
    EXPECT_EQ (openHandlesOn (defaultSignal), 1);

    // Both monitors hold Quiet capture, so removing the stranger shows that removal goes by the
    // source itself, not by its device.
    Monitor other;
    auto* stranger = other.add (SourceDescription::device ("Quiet capture"));
    monitor.remove (*stranger);   // not this monitor's: nothing happens
    EXPECT_EQ (monitor.size(), 2);
    EXPECT_EQ (other.size(), 1);

    monitor.remove (*first);
    EXPECT_EQ (monitor.size(), 1);
    EXPECT_EQ (monitor.get (0), second);
    // Indices close up after a removal: the second source moves to 0, and index 1 is now out of
    // range and gives null.
    EXPECT_EQ (monitor.get (1), nullptr);
    EXPECT_EQ (monitor.indexOf (*second), 0);
    EXPECT_EQ (openHandlesOn (defaultSignal), 0);
    EXPECT_TRUE (measures (second->getEngine(), -33.0)) << "the remaining source keeps measuring";
}

TEST_F (StereoDevices, DestructionClosesEveryDevice)
{
    {
        // The replaced device source is closed at once, and the two still open close when the
        // inner scope destroys the monitor.
        Monitor monitor;
        monitor.add (SourceDescription::device (""));
        auto* second = monitor.add (SourceDescription::device (""));
        monitor.replace (*second, SourceDescription::stream ({}));
        monitor.add (SourceDescription::device ("Quiet capture"));
        ASSERT_EQ (openHandlesOn (defaultSignal) + openHandlesOn (quietSignal), 2);
    }

    EXPECT_EQ (openHandlesOn (defaultSignal), 0);
    EXPECT_EQ (openHandlesOn (quietSignal), 0);
}

TEST (MonoDevice, ReportsMonoAndMeasuresTheSingleChannel)
{
    // A one-channel device: the status reads MONO, and the engine measures that single channel.
    TemporaryAlsaConfig alsa { { CaptureDevice { "Mono capture", 1, -23.0 } } };
    Monitor monitor;
    auto* source = monitor.add (SourceDescription::device (""));
    source->tick (juce::Time::getMillisecondCounterHiRes());

    EXPECT_EQ (source->getStatus().title, "Mono capture");
    EXPECT_EQ (source->getStatus().channelText(), "MONO");
    // One channel carries half the power of the same sine on two: 3 LU lower.
    EXPECT_TRUE (measures (source->getEngine(), -26.0));
}

TEST (NoDevice, SourceIsAddedWithoutADevice)
{
    if (testaudio::machineHasSoundCard())
        GTEST_SKIP() << "this machine's own sound card would still be listed and opened";

    // With no devices configured, an add still returns a source; it has no device, a rate of 0 and
    // NONE channels.
    TemporaryAlsaConfig alsa { {} };
    Monitor monitor;

    EXPECT_TRUE (Monitor::getInputDeviceNames().isEmpty());

    auto* source = monitor.add (SourceDescription::device (""));
    ASSERT_NE (source, nullptr);
    source->tick (juce::Time::getMillisecondCounterHiRes());
    EXPECT_EQ (source->getStatus().title, "No Device");
    EXPECT_EQ (source->getStatus().channelText(), "NONE");
    EXPECT_EQ (source->getStatus().sampleRate, 0);

    // Asking for a device that does not exist still yields a source titled No Device.
    auto& named = monitor.replace (*source, SourceDescription::device ("Test capture"));
    named.tick (juce::Time::getMillisecondCounterHiRes());
    EXPECT_EQ (named.getStatus().title, "No Device");
    EXPECT_EQ (named.describe().name, "Test capture") << "the name asked for is kept for the next start";
}
