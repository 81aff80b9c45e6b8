/*
 * Drives the per-source audio callback as a device would: a fake device answers the start-up
 * questions, and blocks of channel buffers are handed to the callback, which passes them to a
 * loudness engine whose peak and momentary readings show what arrived. Start records the channel
 * count and whole-hertz rate and prepares the engine. Blocks are measured in full whatever size
 * was announced, a missing channel pointer counts as silence, and a device's inputs map to the
 * standard layout for their number. Without an engine, with an unprepared one, with no channels or
 * after a stop, blocks are dropped and the readings stay at the -70 they start at.
 */
#include <gtest/gtest.h>

#include "metering/LoudnessEngine.h"
#include "support/EngineReadings.h"
#include "sources/PerSourceAudioCallback.h"

#include <cmath>

namespace
{
    /** Just enough of a device for the callback's start-up questions. */
    class FakeInputDevice : public juce::AudioIODevice
    {
    public:
        // Inputs 0 to activeInputs-1 are active out of the three names offered. The rate and block
        // size given are both the only ones offered and the current ones.
        FakeInputDevice (int activeInputs, double rate, int blockSize)
            : AudioIODevice ("Fake input", "Fake"), rate (rate), blockSize (blockSize)
        {
            active.setRange (0, activeInputs, true);
        }

        juce::StringArray getOutputChannelNames() override   { return {}; }
        juce::StringArray getInputChannelNames() override    { return { "1", "2", "3" }; }
        juce::Array<double> getAvailableSampleRates() override { return { rate }; }
        juce::Array<int> getAvailableBufferSizes() override  { return { blockSize }; }
        int getDefaultBufferSize() override                  { return blockSize; }
        // Opening, starting and stopping do nothing; the callback is driven by hand through
        // Block::deliver.
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
        void close() override {}
        bool isOpen() override                               { return true; }
        void start (juce::AudioIODeviceCallback*) override   {}
        void stop() override                                 {}
        bool isPlaying() override                            { return true; }
        juce::String getLastError() override                 { return {}; }
        int getCurrentBufferSizeSamples() override           { return blockSize; }
        double getCurrentSampleRate() override               { return rate; }
        int getCurrentBitDepth() override                    { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return {}; }
        juce::BigInteger getActiveInputChannels() const override  { return active; }
        int getOutputLatencyInSamples() override             { return 0; }
        int getInputLatencyInSamples() override              { return 0; }

    private:
        double rate;
        int blockSize;
        juce::BigInteger active;
    };

    // Channel-major buffers, one vector per channel filled with one value, plus the array of
    // channel pointers the callback reads. A test may change a sample or null a pointer before
    // delivering.
    struct Block
    {
        Block (int channels, int samples, float value) : data ((size_t) channels, std::vector<float> ((size_t) samples, value))
        {
            for (auto& d : data)
                pointers.push_back (d.data());
        }

        void deliver (PerSourceAudioCallback& cb, int numSamples)
        {
            // Delivers as input only: the channel count is the number of pointers, there are no
            // outputs and the context is empty. numSamples is passed apart from the buffers, so it
            // can exceed the block size announced at start.
            cb.audioDeviceIOCallbackWithContext (pointers.data(), (int) pointers.size(), nullptr, 0, numSamples, {});
        }

        std::vector<std::vector<float>> data;
        std::vector<const float*> pointers;
    };

    /** A callback wired to an engine and started on a fake device. */
    struct StartedCallback
    {
        // The engine pointer is set before audioDeviceAboutToStart, since the start is what leaves
        // that engine ready for the device's format.
        StartedCallback (int activeInputs, double rate, int blockSize) : device (activeInputs, rate, blockSize)
        {
            cb.engine = &engine;
            cb.audioDeviceAboutToStart (&device);
        }

        LoudnessEngine engine;
        PerSourceAudioCallback cb;
        FakeInputDevice device;
    };
}

TEST (PerSourceAudioCallback, StartRecordsTheFormatAndPreparesTheEngine)
{
    struct Case { int activeInputs; double rate; int expectedChannels; int expectedRate; };
    // With no active inputs the callback still reports two channels. A fractional rate is
    // truncated: 96000.7 Hz is recorded as 96000, not rounded to 96001.
    const Case cases[] = { { 1, 48000.0, 1, 48000 }, { 2, 44100.0, 2, 44100 }, { 0, 48000.0, 2, 48000 },
                           { 3, 96000.7, 3, 96000 } };

    for (const auto& c : cases)
    {
        StartedCallback started (c.activeInputs, c.rate, 256);
        EXPECT_EQ (started.cb.numChannels.load(), c.expectedChannels);
        EXPECT_EQ (started.cb.sampleRate.load(), c.expectedRate);
        EXPECT_TRUE (started.engine.isReady());
    }
}

TEST (PerSourceAudioCallback, MissingChannelPointerIsMeasuredAsSilence)
{
    StartedCallback started (2, 48000.0, 256);
    auto& engine = started.engine;
    auto& cb = started.cb;

    // Left carries a constant 0.5, whose peak is 20·log10(0.5) ≈ -6.02 dBFS. The right pointer is
    // null and must read as silence, -70.
    Block block (2, 256, 0.5f);
    block.pointers[1] = nullptr;
    block.deliver (cb, 256);

    EXPECT_NEAR (engine.samplePeakLeft.load(), 20.0 * std::log10 (0.5), 0.01);
    EXPECT_EQ (engine.samplePeakRight.load(), -70.0);
}

TEST (PerSourceAudioCallback, BlockLargerThanAnnouncedIsMeasuredInFull)
{
    StartedCallback started (2, 48000.0, 64);
    auto& engine = started.engine;
    auto& cb = started.cb;

    // 4800 samples (100 ms) where only the last sample of channel 1 carries the peak: it is found
    // only if the whole block was interleaved.
    Block block (2, 4800, 0.1f);
    // A peak of 0.9 gives 20·log10(0.9) ≈ -0.92 dB, and the block is 75 times the 64 samples
    // announced.
    block.data[1].back() = 0.9f;
    block.deliver (cb, 4800);
    EXPECT_NEAR (engine.samplePeakRight.load(), 20.0 * std::log10 (0.9), 0.01);

    // A block of 400 ms of a -20 dBFS sine gives its momentary loudness only if every sample arrived.
    Block tone (2, 19200, 0.0f);

    // 19200 samples at 48 kHz is exactly 400 ms. Each channel's mean square is 0.1²/2 = 0.005, so
    // the two sum to 0.01, and -0.691 + 10·log10(0.01) plus the K-weighting's gain near 1 kHz
    // comes to about -20.
    for (auto& channel : tone.data)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = 0.1f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) i / 48000.0);

    tone.deliver (cb, 19200);
    EXPECT_NEAR (levelOf (engine.getReadings().momentary), -20.0, 0.2);
}

TEST (PerSourceAudioCallback, ADevicesInputsCountAsTheStandardLayoutForTheirNumber)
{
    // A -20 dBFS 1 kHz sine on one input of a device: six inputs are 5.1 and eight 7.1 (L R C LFE,
    // then surround channels).
    struct Case { int inputs; int loudInput; double expected; };
    // One channel alone reads about -23: half the 0.01 of two channels, -0.691 + 10·log10(0.005)
    // plus the K-weighting's gain. Surround channels weigh 1.41, about +1.5 dB, giving -21.5. The
    // LFE counts for nothing, so input 3 reads -70. Input 2 is centre, with weight 1.
    const Case cases[] = { { 6, 3, -70.0 }, { 6, 4, -21.5 }, { 8, 2, -23.0 }, { 8, 3, -70.0 },
                           { 8, 6, -21.5 }, { 8, 7, -21.5 } };

    for (const auto& c : cases)
    {
        constexpr int samples = 48000;
        // One second of samples in one block, longer than the 400 ms momentary window, so the
        // reading covers only the tone.
        StartedCallback started (c.inputs, 48000.0, samples);
        Block block (c.inputs, samples, 0.0f);
        auto& loud = block.data[(size_t) c.loudInput];

        for (size_t i = 0; i < loud.size(); ++i)
            loud[i] = 0.1f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) i / 48000.0);

        block.deliver (started.cb, samples);
        EXPECT_NEAR (levelOf (started.engine.getReadings().momentary), c.expected, 0.2) << c.inputs << " inputs, loud input " << c.loudInput;
    }
}

TEST (PerSourceAudioCallback, BlocksAreDroppedWithoutAReadyEngine)
{
    // Started before any engine is set: the format is still recorded, but there is no engine to
    // prepare.
    PerSourceAudioCallback cb;
    FakeInputDevice device (1, 44100.0, 128);
    cb.audioDeviceAboutToStart (&device);
    EXPECT_EQ (cb.numChannels.load(), 1);
    EXPECT_EQ (cb.sampleRate.load(), 44100);

    Block block (1, 128, 0.5f);
    block.deliver (cb, 128);   // null engine: nothing to reach, nothing may crash

    // Set after the start, so this engine was never prepared and must not be fed.
    LoudnessEngine unprepared;
    cb.engine = &unprepared;
    block.deliver (cb, 128);
    EXPECT_EQ (unprepared.samplePeakLeft.load(), -70.0);

    Block noChannels (0, 128, 0.5f);
    LoudnessEngine engine;
    cb.engine = &engine;
    // Restarting with a real engine prepares it, so only the empty channel list keeps the next
    // block from reaching it.
    cb.audioDeviceAboutToStart (&device);
    noChannels.deliver (cb, 128);
    EXPECT_EQ (engine.samplePeakLeft.load(), -70.0);
}

TEST (PerSourceAudioCallback, StopReportsNoFormat)
{
    StartedCallback started (2, 48000.0, 256);
    auto& engine = started.engine;
    auto& cb = started.cb;
    // After a stop, both the rate and the channel count read 0.
    cb.audioDeviceStopped();

    EXPECT_EQ (cb.sampleRate.load(), 0);
    EXPECT_EQ (cb.numChannels.load(), 0);

    Block block (2, 256, 0.5f);
    block.deliver (cb, 256);
    EXPECT_EQ (engine.samplePeakLeft.load(), -70.0) << "blocks after a stop are dropped";
}
