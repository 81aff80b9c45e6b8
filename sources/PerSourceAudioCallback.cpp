/*
 * Turns one input device's blocks into interleaved frames for a LoudnessEngine.
 * audioDeviceAboutToStart records the device's rate and channel count, sizes the interleave buffer
 * and prepares the engine. The audio-thread callback copies each block into that buffer and hands
 * it to analyseBlock. audioDeviceStopped zeroes the published format. The atomics sampleRate and
 * numChannels are the only state shared with the message thread, which reads them to show the
 * device's format.
 */
#include "PerSourceAudioCallback.h"

#include "metering/LoudnessEngine.h"

#include <algorithm>

void PerSourceAudioCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;

    // The rate is truncated to an int, so 44100.0 becomes 44100.
    const auto rate = (int) device->getCurrentSampleRate();
    auto channels = device->getActiveInputChannels().countNumberOfSetBits();

    // A device reporting no active inputs is treated as stereo, so the engine still gets a layout
    // to prepare with.
    if (channels == 0)
        channels = 2;

    channels = std::min (channels, ChannelLayout::mostChannels);   // the rest are not measured

    sampleRate.store (rate, std::memory_order_relaxed);
    numChannels.store (channels, std::memory_order_relaxed);
    // The buffer holds channels times the announced block size, for example 2 × 512 = 1024 floats,
    // so the callback normally never allocates; jmax turns a negative block size into an empty
    // buffer.
    interleaveBuffer.resize ((size_t) channels * (size_t) juce::jmax (0, device->getCurrentBufferSizeSamples()), 0.0f);

    if (engine != nullptr)
        engine->prepare (rate, ChannelLayout::standardFor (channels));   // WAVE order: six channels are 5.1
}

// [audio thread]
void PerSourceAudioCallback::audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                                               int numInputChannels,
                                                               float* const*, int,
                                                               int numSamples,
                                                               const juce::AudioIODeviceCallbackContext&)
{
    if (numInputChannels <= 0 || numSamples <= 0 || inputChannelData == nullptr)
        return;

    const auto channels = numChannels.load (std::memory_order_relaxed);

    // Blocks that arrive before the engine is prepared, or after the format was cleared, are
    // dropped unmeasured.
    if (engine == nullptr || ! engine->isReady() || channels <= 0)
        return;

    const auto needed = (size_t) numSamples * (size_t) channels;

    if (interleaveBuffer.size() < needed)
        interleaveBuffer.resize (needed, 0.0f);   // only when a device delivers more than announced

    // Sample s of channel c lands at s * channels + c, so with 2 channels sample 3 of channel 1
    // goes to index 7; channels the device did not deliver are filled with zeros.
    for (int c = 0; c < channels; ++c)
    {
        const float* in = c < numInputChannels ? inputChannelData[c] : nullptr;
        float* out = interleaveBuffer.data() + c;

        for (int s = 0; s < numSamples; ++s)
            out[(size_t) s * (size_t) channels] = in != nullptr ? in[s] : 0.0f;
    }

    // The count passed is frames per channel, not the total number of floats written.
    engine->analyseBlock (interleaveBuffer.data(), (size_t) numSamples);
}

void PerSourceAudioCallback::audioDeviceStopped()
{
    // Zero tells readers on the message thread that no device is running, which the manager shows
    // as "NONE".
    sampleRate.store (0, std::memory_order_relaxed);
    numChannels.store (0, std::memory_order_relaxed);
}

void PerSourceAudioCallback::audioDeviceError (const juce::String&)
{
}
