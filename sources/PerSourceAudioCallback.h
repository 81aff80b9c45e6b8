#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <vector>

class LoudnessEngine;

/** Feeds one audio input device into one LoudnessEngine: each block is interleaved and
    analysed at once on the audio thread. A device's channels are weighted as the standard
    layout for their count (ChannelLayout::standardFor): a device names none. */
class PerSourceAudioCallback : public juce::AudioIODeviceCallback
{
public:
    PerSourceAudioCallback() = default;
    ~PerSourceAudioCallback() override = default;

    // [audio thread]
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                           int numInputChannels,
                                           float* const* outputChannelData,
                                           int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

    /** Not owned; the slot keeps it alive while the callback is registered. */
    LoudnessEngine* engine = nullptr;

    /** Format of the running device, 0 when stopped; read by the message thread. */
    std::atomic<int> sampleRate { 0 };
    std::atomic<int> numChannels { 0 };

private:
    std::vector<float> interleaveBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerSourceAudioCallback)
};
