#pragma once

#include "Source.h"

#include <memory>

namespace juce { class AudioDeviceManager; }
class PerSourceAudioCallback;

/** A source fed by an audio input device: its blocks are analysed on the device's audio
    thread as they arrive.

    The device named ("" = the default input device) is opened at once. A device that cannot be
    opened is reported only as "No Device" in the title; the description keeps the name asked
    for, so a missing device is tried again by the next start.
*/
class DeviceSource final : public Source
{
public:
    explicit DeviceSource (const juce::String& deviceNameAskedFor);
    ~DeviceSource() override;

    void stop() override;

    /** The name of the device that is open, or "No Device". */
    const juce::String& getOpenDeviceName() const noexcept   { return openName; }

private:
    juce::String getName() const override                { return deviceName; }
    SourceKind getKind() const noexcept override         { return SourceKind::device; }
    void followFeed (double nowMs, SourceStatus& newStatus) override;

    juce::String deviceName;   // the device asked for, or the default device's name if none was
    juce::String openName;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<PerSourceAudioCallback> audioCallback;

    JUCE_DECLARE_NON_COPYABLE (DeviceSource)
};
