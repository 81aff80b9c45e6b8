/*
 * Tests SourceManager against fake ALSA capture devices that each test sets up. Each test builds a
 * manager, then adds, switches or removes slots. It checks each slot's kind, name, channel layout
 * and sample rate, and that its engine reaches the level the device plays. It also counts how many
 * descriptors hold each device's signal file open. The fixture's two stereo devices play -23 and
 * -33 LUFS, so a reading shows which device a slot is on. Opens are counted through /proc/self/fd,
 * so these tests need Linux.
 */
#include "sources/SourceManager.h"

#include "metering/LoudnessEngine.h"
#include "sources/PerSourceAudioCallback.h"
#include "support/EngineReadings.h"
#include "support/TestAudioDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
    using testaudio::CaptureDevice;
    using testaudio::TemporaryAlsaConfig;

    // A reading within 0.1 LU of the expected level counts as a match, both in measures and in the
    // direct EXPECT_NEAR checks.
    constexpr double tolerance = 0.1;

    /** Waits until the engine has measured at least one full short-term window of the level:
        the highest short-term loudness and the integrated loudness both read it. */
    bool measures (const LoudnessEngine& engine, double lufs)
    {
        // Twenty seconds of wall time is only a ceiling: the loop returns as soon as both readings
        // agree.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            // Both readings are checked in the same pass, so the level counts as measured only
            // when the highest short-term value and the integrated value match it together.
            if (std::abs (levelOf (engine.getReadings().maxShortTerm) - lufs) <= tolerance
                 && std::abs (levelOf (engine.getReadings().integrated) - lufs) <= tolerance)
                return true;

            // Polls every 2 ms while the device's audio thread keeps feeding the engine.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        // Returning false rather than asserting lets callers wrap it in EXPECT_TRUE or fold it
        // into a pointer result, as addMeasuringDefaultSlot does.
        return false;
    }

    /** How many descriptors of this process have the file open (a capture device holds its
        signal file open while it runs). */
    int openHandlesOn (const juce::File& file)
    {
        int count = 0;

        // Each entry in /proc/self/fd links to what that descriptor has open. Comparing the link
        // target with the signal file counts the device's opens: two slots on one device give 2,
        // and a closed device gives 0.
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
        // The first device listed is the default one. The last field is the level the device
        // plays, which is what measures waits for.
        TemporaryAlsaConfig alsa { { CaptureDevice { "Test capture", 2, -23.0 },
                                     CaptureDevice { "Quiet capture", 2, -33.0 } } };
        // The signal files are numbered in the order the devices are listed, so signal0 belongs to
        // the default device and signal1 to the quiet one.
        const juce::File defaultSignal = alsa.getHome().getChildFile ("signal0.raw");
        const juce::File quietSignal = alsa.getHome().getChildFile ("signal1.raw");

        /** A new slot on the default device once it has measured the device's level. */
        static SourceSlot* addMeasuringDefaultSlot (SourceManager& manager)
        {
            // An empty name asks for the default device.
            auto* slot = manager.getSlot (manager.addDeviceSlot (""));
            // Yields null both when no slot exists and when the level never arrives, so a single
            // ASSERT_NE covers both cases.
            return slot != nullptr && measures (*slot->engine, -23.0) ? slot : nullptr;
        }
    };
}

TEST_F (StereoDevices, DefaultDeviceSlotMeasuresTheDevice)
{
    SourceManager manager;
    ASSERT_EQ (manager.addDeviceSlot (""), 0);
    ASSERT_EQ (manager.getNumSlots(), 1);

    auto* slot = manager.getSlot (0);
    ASSERT_NE (slot, nullptr);
    EXPECT_EQ (slot->kind, SourceKind::device);
    EXPECT_EQ (slot->displayName, "Test capture");
    EXPECT_EQ (manager.getChannelLayoutText (0), "STEREO");

    auto* device = slot->deviceManager->getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_GT (manager.getSampleRate (0), 0.0);
    // The manager reports the device's rate as a whole number, so the expected value is cast
    // through int before comparing.
    EXPECT_EQ (manager.getSampleRate (0), (double) (int) device->getCurrentSampleRate());

    EXPECT_TRUE (measures (*slot->engine, -23.0));
    // Exactly one descriptor: the slot opened the device once.
    EXPECT_EQ (openHandlesOn (defaultSignal), 1);
}

TEST_F (StereoDevices, ListsTheConfiguredInputDevicesDefaultFirst)
{
    SourceManager manager;
    const auto names = manager.getInputDeviceNames();

    ASSERT_FALSE (names.isEmpty());
    EXPECT_EQ (names[0], "Test capture");
    EXPECT_TRUE (names.contains ("Quiet capture"));
    // Building the list may open the default device, but it must be closed again afterwards.
    EXPECT_EQ (openHandlesOn (defaultSignal), 0) << "the listing closes the device it opened";
}

TEST_F (StereoDevices, SelectDeviceReopensTheSlotWithAFreshEngine)
{
    SourceManager manager;
    auto* slot = addMeasuringDefaultSlot (manager);
    ASSERT_NE (slot, nullptr);
    // Kept only to compare addresses after the switch; it is never dereferenced, since the old
    // engine may be gone.
    const auto* oldEngine = slot->engine.get();

    ASSERT_TRUE (manager.selectDevice (0, "Quiet capture"));

    // The slot object stays at the same address; only its device, engine and callback are
    // replaced.
    EXPECT_EQ (manager.getSlot (0), slot);
    EXPECT_EQ (slot->kind, SourceKind::device);
    EXPECT_EQ (slot->displayName, "Quiet capture");
    EXPECT_NE (slot->engine.get(), oldEngine);
    // The callback must point at the new engine, or audio from the quiet device would reach the
    // old one.
    EXPECT_EQ (slot->audioCallback->engine, slot->engine.get());
    EXPECT_EQ (manager.getChannelLayoutText (0), "STEREO");
    EXPECT_EQ (openHandlesOn (defaultSignal), 0);
    EXPECT_EQ (openHandlesOn (quietSignal), 1);

    // A fresh engine sees the quiet device alone; one carried over would still hold -23.
    EXPECT_TRUE (measures (*slot->engine, -33.0));
}

TEST_F (StereoDevices, SwitchingToStreamClosesTheDeviceAndBackReopensTheDefault)
{
    SourceManager manager;
    auto* slot = addMeasuringDefaultSlot (manager);
    ASSERT_NE (slot, nullptr);

    // The kind the slot already has: nothing changes, the device keeps running.
    const auto* runningEngine = slot->engine.get();
    const auto* runningManager = slot->deviceManager.get();
    // false means nothing was changed, as the checks below confirm.
    EXPECT_FALSE (manager.setSourceType (0, SourceKind::device));
    EXPECT_EQ (slot->engine.get(), runningEngine);
    EXPECT_EQ (slot->deviceManager.get(), runningManager);
    EXPECT_EQ (slot->displayName, "Test capture");
    EXPECT_NEAR (levelOf (slot->engine->getReadings().integrated), -23.0, tolerance);

    ASSERT_TRUE (manager.setSourceType (0, SourceKind::stream));
    EXPECT_EQ (slot->kind, SourceKind::stream);
    EXPECT_EQ (slot->displayName, "Stream (no URL)");
    EXPECT_EQ (manager.getChannelLayoutText (0), "NONE");
    EXPECT_EQ (manager.getSampleRate (0), 0.0);
    // A stream slot holds neither a device manager nor a callback, and its device file is closed.
    EXPECT_EQ (slot->deviceManager, nullptr);
    EXPECT_EQ (slot->audioCallback, nullptr);
    EXPECT_EQ (openHandlesOn (defaultSignal), 0);
    ASSERT_NE (slot->engine, nullptr);
    EXPECT_NE (slot->engine.get(), runningEngine);
    // The stream's new engine is fed nothing, so it is not ready and has no integrated reading.
    EXPECT_FALSE (slot->engine->isReady());
    EXPECT_FALSE (slot->engine->getReadings().integrated.has_value());

    const auto* idleEngine = slot->engine.get();
    EXPECT_FALSE (manager.setSourceType (0, SourceKind::stream));
    EXPECT_EQ (slot->engine.get(), idleEngine);
    EXPECT_EQ (slot->displayName, "Stream (no URL)");

    // Switching back opens the default device again, with a new engine rather than the idle stream
    // one.
    ASSERT_TRUE (manager.setSourceType (0, SourceKind::device));
    EXPECT_EQ (slot->kind, SourceKind::device);
    EXPECT_EQ (slot->displayName, "Test capture");
    EXPECT_NE (slot->engine.get(), idleEngine);
    EXPECT_EQ (manager.getChannelLayoutText (0), "STEREO");
    EXPECT_TRUE (measures (*slot->engine, -23.0));
}

TEST_F (StereoDevices, TwoSlotsOnOneDeviceOpenItTwiceAndBothMeasure)
{
    SourceManager manager;
    EXPECT_EQ (manager.addDeviceSlot (""), 0);
    EXPECT_EQ (manager.addDeviceSlot (""), 1);

    auto* first = manager.getSlot (0);
    auto* second = manager.getSlot (1);
    // Each slot has its own device manager, so one device is opened twice rather than shared.
    EXPECT_NE (first->deviceManager, second->deviceManager);
    EXPECT_NE (first->engine, second->engine);
    EXPECT_EQ (second->displayName, "Test capture");
    EXPECT_EQ (openHandlesOn (defaultSignal), 2);

    EXPECT_TRUE (measures (*first->engine, -23.0));
    EXPECT_TRUE (measures (*second->engine, -23.0));
}

TEST_F (StereoDevices, RemoveSlotIgnoresInvalidIndicesAndStopsTheRemovedDevice)
{
    SourceManager manager;
    manager.addDeviceSlot ("");
    manager.addDeviceSlot ("Quiet capture");
    auto* first = manager.getSlot (0);
    auto* second = manager.getSlot (1);

    // -1 and 2 lie just outside the valid indices 0 and 1.
    for (int index : { -1, 2 })
    {
        manager.removeSlot (index);
        EXPECT_EQ (manager.getNumSlots(), 2) << index;
    }

    EXPECT_EQ (manager.getSlot (0), first);
    EXPECT_EQ (manager.getSlot (1), second);
    // Only slot 0 uses the default device; slot 1 holds the quiet one.
    EXPECT_EQ (openHandlesOn (defaultSignal), 1);

    manager.removeSlot (0);
    EXPECT_EQ (manager.getNumSlots(), 1);
    // Removing a slot shifts the later ones down: the former index 1 becomes 0, and index 1 is
    // then empty.
    EXPECT_EQ (manager.getSlot (0), second);
    EXPECT_EQ (manager.getSlot (1), nullptr);
    EXPECT_EQ (openHandlesOn (defaultSignal), 0);
    EXPECT_EQ (openHandlesOn (quietSignal), 1);
    EXPECT_TRUE (measures (*second->engine, -33.0)) << "the remaining slot keeps measuring";
}

TEST_F (StereoDevices, DestructionClosesEveryDevice)
{
    {
        SourceManager manager;
        manager.addDeviceSlot ("");
        manager.addDeviceSlot ("");
        // Switching slot 1 to a stream closes its device. After the next add, two device slots
        // remain, one on each file, giving 2 opens in total.
        manager.setSourceType (1, SourceKind::stream);
        manager.addDeviceSlot ("Quiet capture");
        ASSERT_EQ (openHandlesOn (defaultSignal) + openHandlesOn (quietSignal), 2);
    }

    EXPECT_EQ (openHandlesOn (defaultSignal), 0);
    EXPECT_EQ (openHandlesOn (quietSignal), 0);
}

TEST_F (StereoDevices, InvalidIndicesChangeNothing)
{
    SourceManager manager;
    manager.addDeviceSlot ("");

    // 1 is one past the only slot, and 100 is far beyond it.
    for (int index : { -1, 1, 100 })
    {
        SCOPED_TRACE (index);
        EXPECT_EQ (manager.getSlot (index), nullptr);
        EXPECT_FALSE (manager.setSourceType (index, SourceKind::stream));
        EXPECT_FALSE (manager.selectDevice (index, "Quiet capture"));
        EXPECT_EQ (manager.getChannelLayoutText (index), "NONE");
        EXPECT_EQ (manager.getSampleRate (index), 0.0);
    }

    EXPECT_EQ (manager.getNumSlots(), 1);
    EXPECT_EQ (manager.getSlot (0)->displayName, "Test capture");
    EXPECT_EQ (openHandlesOn (quietSignal), 0);
}

TEST (MonoDevice, ReportsMonoAndMeasuresTheSingleChannel)
{
    // This test builds its own environment instead of the fixture, with a single one-channel
    // device.
    TemporaryAlsaConfig alsa { { CaptureDevice { "Mono capture", 1, -23.0 } } };
    SourceManager manager;
    manager.addDeviceSlot ("");

    EXPECT_EQ (manager.getSlot (0)->displayName, "Mono capture");
    EXPECT_EQ (manager.getChannelLayoutText (0), "MONO");
    // One channel carries half the power of the same sine on two: 3 LU lower.
    EXPECT_TRUE (measures (*manager.getSlot (0)->engine, -26.0));
}

TEST (NoDevice, SlotIsAddedWithoutADevice)
{
    if (testaudio::machineHasSoundCard())
        GTEST_SKIP() << "this machine's own sound card would still be listed and opened";

    // An empty device list: the manager must still create a slot, with no device behind it.
    TemporaryAlsaConfig alsa { {} };
    SourceManager manager;

    EXPECT_TRUE (manager.getInputDeviceNames().isEmpty());

    ASSERT_EQ (manager.addDeviceSlot (""), 0);
    ASSERT_EQ (manager.getNumSlots(), 1);
    EXPECT_EQ (manager.getSlot (0)->displayName, "No Device");
    EXPECT_EQ (manager.getChannelLayoutText (0), "NONE");
    EXPECT_EQ (manager.getSampleRate (0), 0.0);

    // selectDevice returns true for a name the manager did not list, yet the slot stays without a
    // device.
    EXPECT_TRUE (manager.selectDevice (0, "Test capture"));
    EXPECT_EQ (manager.getSlot (0)->displayName, "No Device");
}
