#include "SourceManager.h"

#include "PerSourceAudioCallback.h"
#include "metering/LoudnessEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
    constexpr int inputChannelsToOpen = 2;

    juce::String layoutTextFor (int channels)
    {
        switch (channels)
        {
            case 0:  return "NONE";
            case 1:  return "MONO";
            case 2:  return "STEREO";
            case 6:  return "5.1";
            case 8:  return "7.1";
            default: return juce::String (channels) + "ch";
        }
    }
}

SourceManager::SourceManager() = default;

SourceManager::~SourceManager()
{
    // Every producer must be quiet before any engine is freed.
    for (auto& slot : slots)
        stopSource (*slot);

    slots.clear();
}

int SourceManager::addDeviceSlot (const juce::String& deviceName)
{
    auto slot = std::make_unique<SourceSlot>();
    openDevice (*slot, deviceName);
    slots.push_back (std::move (slot));
    return (int) slots.size() - 1;
}

void SourceManager::removeSlot (int index)
{
    auto* slot = getSlot (index);

    if (slot == nullptr)
        return;

    stopSource (*slot);
    slots.erase (slots.begin() + index);
}

int SourceManager::getNumSlots() const noexcept
{
    return (int) slots.size();
}

SourceSlot* SourceManager::getSlot (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, slots.size()) ? slots[(size_t) index].get() : nullptr;
}

bool SourceManager::setSourceType (int index, SourceKind newKind)
{
    auto* slot = getSlot (index);

    if (slot == nullptr || slot->kind == newKind)
        return false;

    stopSource (*slot);
    slot->kind = newKind;
    replaceEngine (*slot);

    if (newKind == SourceKind::stream)
    {
        slot->displayName = "Stream (no URL)";
        return true;
    }

    return openDevice (*slot, {});
}

bool SourceManager::selectDevice (int index, const juce::String& deviceName)
{
    auto* slot = getSlot (index);

    if (slot == nullptr)
        return false;

    stopSource (*slot);
    slot->kind = SourceKind::device;
    replaceEngine (*slot);
    return openDevice (*slot, deviceName);
}

juce::StringArray SourceManager::getInputDeviceNames() const
{
    juce::StringArray names;
    juce::AudioDeviceManager manager;
    manager.initialiseWithDefaultDevices (inputChannelsToOpen, 0);

    if (auto* type = manager.getCurrentDeviceTypeObject())
        names.addArray (type->getDeviceNames (true));

    return names;
}

juce::String SourceManager::getChannelLayoutText (int index) const
{
    const auto* slot = getSlot (index);
    return layoutTextFor (slot != nullptr ? getSourceFormat (*slot).numChannels : 0);
}

double SourceManager::getSampleRate (int index) const
{
    const auto* slot = getSlot (index);
    return slot != nullptr ? (double) getSourceFormat (*slot).sampleRate : 0.0;
}

void SourceManager::stopSource (SourceSlot& slot)
{
    switch (slot.kind)
    {
        case SourceKind::device:
            // Once removeAudioCallback returns the device no longer calls the callback.
            if (slot.deviceManager != nullptr && slot.audioCallback != nullptr)
                slot.deviceManager->removeAudioCallback (slot.audioCallback.get());

            slot.audioCallback.reset();
            slot.deviceManager.reset();   // closes the device
            break;

        case SourceKind::stream:
            // An idle stream slot has no producer to stop.
            break;
    }
}

bool SourceManager::openDevice (SourceSlot& slot, const juce::String& deviceName)
{
    slot.deviceManager = std::make_unique<juce::AudioDeviceManager>();
    slot.audioCallback = std::make_unique<PerSourceAudioCallback>();
    slot.audioCallback->engine = slot.engine.get();

    // Errors are deliberately ignored: the only visible outcome of a failure is "No Device".
    slot.deviceManager->initialiseWithDefaultDevices (inputChannelsToOpen, 0);

    if (deviceName.isNotEmpty())
    {
        auto setup = slot.deviceManager->getAudioDeviceSetup();
        setup.inputDeviceName = deviceName;
        setup.useDefaultInputChannels = true;
        slot.deviceManager->setAudioDeviceSetup (setup, true);
    }

    // Prepares the engine at once when the device is already running.
    slot.deviceManager->addAudioCallback (slot.audioCallback.get());

    auto* device = slot.deviceManager->getCurrentAudioDevice();
    slot.displayName = device != nullptr ? device->getName() : juce::String ("No Device");
    return true;
}

void SourceManager::replaceEngine (SourceSlot& slot)
{
    // Only called once the slot's producer is stopped: nothing writes into the old engine.
    slot.engine = std::make_unique<LoudnessEngine>();
}

SourceManager::SourceFormat SourceManager::getSourceFormat (const SourceSlot& slot)
{
    switch (slot.kind)
    {
        case SourceKind::device:
            if (slot.audioCallback != nullptr)
                return { slot.audioCallback->sampleRate.load (std::memory_order_relaxed),
                         slot.audioCallback->numChannels.load (std::memory_order_relaxed) };
            break;

        case SourceKind::stream:
            break;
    }

    return {};
}
