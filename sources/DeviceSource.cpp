#include "DeviceSource.h"

#include "PerSourceAudioCallback.h"
#include "metering/LoudnessEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
    constexpr int inputChannelsToOpen = 2;
}

DeviceSource::DeviceSource (const juce::String& deviceNameAskedFor)
    : deviceManager (std::make_unique<juce::AudioDeviceManager>()),
      audioCallback (std::make_unique<PerSourceAudioCallback>())
{
    audioCallback->engine = engine.get();

    // Errors are deliberately ignored: the only visible outcome of a failure is "No Device".
    deviceManager->initialiseWithDefaultDevices (inputChannelsToOpen, 0);

    if (deviceNameAskedFor.isNotEmpty())
    {
        auto setup = deviceManager->getAudioDeviceSetup();
        setup.inputDeviceName = deviceNameAskedFor;
        setup.useDefaultInputChannels = true;
        deviceManager->setAudioDeviceSetup (setup, true);
    }

    // Prepares the engine at once when the device is already running.
    deviceManager->addAudioCallback (audioCallback.get());

    auto* device = deviceManager->getCurrentAudioDevice();
    openName = device != nullptr ? device->getName() : juce::String ("No Device");
    deviceName = deviceNameAskedFor.isNotEmpty() || device == nullptr ? deviceNameAskedFor : device->getName();
    restartWatch (juce::Time::getMillisecondCounterHiRes());
}

DeviceSource::~DeviceSource()
{
    stop();
}

void DeviceSource::stop()
{
    // Once removeAudioCallback returns the device no longer calls the callback, and so no
    // longer touches the engine.
    if (deviceManager != nullptr)
        deviceManager->removeAudioCallback (audioCallback.get());

    deviceManager.reset();   // closes the device
}

void DeviceSource::followFeed (double, SourceStatus& newStatus)
{
    newStatus.titleForm = SourceStatus::TitleForm::device;
    newStatus.title = openName;
    newStatus.sampleRate = deviceManager == nullptr ? 0 : audioCallback->sampleRate.load (std::memory_order_relaxed);
    newStatus.numChannels = deviceManager == nullptr ? 0 : audioCallback->numChannels.load (std::memory_order_relaxed);
}
