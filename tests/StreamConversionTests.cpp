// The helpers both stream decoders share: frame conversion, format probing, the interrupt callback.
#include "streams/DecoderRun.h"
#include "streams/FfmpegChannelLayout.h"
#include "streams/StreamDecoder.h"
#include "support/ChannelLayouts.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    /** A decoded frame built by hand: nb_samples x channels samples of type T, one plane per
        channel when planar. Sample s of channel c has the value values[s * channels + c]. */
    template <typename T>
    struct HandMadeFrame
    {
        // Builds a frame that FFmpeg never made, so each conversion rule can be tested on exact
        // values. The frame's pointers lead into this object's own vectors, so the object must
        // stay where it was built for as long as its frame is used.
        HandMadeFrame (AVSampleFormat format, bool planar, int channels, const std::vector<T>& values)
        {
            // The integer division keeps only whole frames: 6 values in stereo give 3 frames. With
            // 7 values a planar build would drop the odd value, but an interleaved build keeps
            // every value in its one plane.
            const auto frames = values.size() / (std::size_t) channels;
            if (planar)
            {
                // Deinterleaves the values. Plane c takes every channels-th value, starting at c,
                // so stereo {a, b, c, d} becomes plane 0 {a, c} and plane 1 {b, d}.
                for (int c = 0; c < channels; ++c)
                {
                    auto& plane = planes.emplace_back();
                    for (std::size_t s = 0; s < frames; ++s)
                        plane.push_back (values[s * (std::size_t) channels + (std::size_t) c]);
                }
            }
            else
            {
                // An interleaved frame has a single plane that holds the values exactly as given.
                planes.push_back (values);
            }

            // The pointers are taken only after every plane is filled, because pushing onto a
            // plane can move its buffer.
            for (auto& p : planes)
                pointers.push_back (reinterpret_cast<uint8_t*> (p.data()));

            frame.format = format;
            frame.nb_samples = (int) frames;
            frame.ch_layout.nb_channels = channels;
            // extended_data is the only list that reaches every plane, however many there are.
            // data[] gets at most AV_NUM_DATA_POINTERS of them, so a frame with more planes than
            // that is only whole through extended_data.
            frame.extended_data = pointers.data();
            for (std::size_t i = 0; i < pointers.size() && i < AV_NUM_DATA_POINTERS; ++i)
                frame.data[i] = pointers[i];
            // linesize[0] is the byte length of the first plane. For example, 4 interleaved int16
            // values in stereo give 8 bytes. The refusal tests depend on this value when
            // nb_samples claims more samples than the plane holds.
            frame.linesize[0] = (int) (planes[0].size() * sizeof (T));
        }

        std::vector<std::vector<T>> planes;
        std::vector<uint8_t*> pointers;
        AVFrame frame {};
    };

    // Returns whatever the conversion left in a fresh scratch buffer, even when it failed. The
    // caller learns the outcome only through ok.
    template <typename T>
    std::vector<float> convertAll (AVSampleFormat format, bool planar, int channels, const std::vector<T>& values, bool& ok)
    {
        HandMadeFrame<T> f (format, planar, channels, values);
        std::vector<float> scratch;
        ok = convertFrameToInterleaved (&f.frame, channels, scratch);
        return scratch;
    }
}

TEST (ConvertFrameToInterleaved, EveryHandledSampleFormatBecomesInterleavedFloats)
{
    // The integer inputs below are chosen so that the float results are exact. The test expects
    // S16 to be divided by 32768, so 16384 gives 0.5 and -32768 gives -1.0. It expects S32 to be
    // divided by 2^31, so 1 << 30 gives 0.5 and INT32_MIN gives exactly -1.0.
    const std::vector<float> expected { 0.5f, -0.25f, -1.0f, 0.125f, 0.0f, 0.75f };   // 3 frames, stereo

    struct Case { const char* name; AVSampleFormat format; bool planar; };
    const Case cases[] { { "S16", AV_SAMPLE_FMT_S16, false }, { "S16P", AV_SAMPLE_FMT_S16P, true },
                         { "S32", AV_SAMPLE_FMT_S32, false }, { "S32P", AV_SAMPLE_FMT_S32P, true },
                         { "FLT", AV_SAMPLE_FMT_FLT, false }, { "FLTP", AV_SAMPLE_FMT_FLTP, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool ok = false;
        std::vector<float> out;

        // Each format is built from the C type of its own sample width. The planar and interleaved
        // variants share the same values, so only the layout differs between them.
        if (c.format == AV_SAMPLE_FMT_S16 || c.format == AV_SAMPLE_FMT_S16P)
            out = convertAll<int16_t> (c.format, c.planar, 2, { 16384, -8192, -32768, 4096, 0, 24576 }, ok);
        else if (c.format == AV_SAMPLE_FMT_S32 || c.format == AV_SAMPLE_FMT_S32P)
            out = convertAll<int32_t> (c.format, c.planar, 2, { 1 << 30, -(1 << 29), INT32_MIN, 1 << 28, 0, 3 << 29 }, ok);
        else
            out = convertAll<float> (c.format, c.planar, 2, expected, ok);

        ASSERT_TRUE (ok);
        // The conversion may leave the scratch buffer larger than this frame needs, so only the
        // first six samples are compared.
        ASSERT_GE (out.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_FLOAT_EQ (out[i], expected[i]) << "sample " << i;
    }
}

TEST (ConvertFrameToInterleaved, RefusesFormatsItDoesNotHandle)
{
    const AVSampleFormat unhandled[] { AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_U8P, AV_SAMPLE_FMT_DBL,
                                       AV_SAMPLE_FMT_DBLP, AV_SAMPLE_FMT_S64, AV_SAMPLE_FMT_S64P, AV_SAMPLE_FMT_NONE };

    for (const auto format : unhandled)
    {
        // int64_t samples are used only so that the frame carries some data. The format field
        // alone decides that the frame is refused.
        HandMadeFrame<int64_t> f (format, false, 2, { 1, 2, 3, 4 });
        // The scratch buffer is prefilled with 9s so the next check can show that a refused frame
        // leaves it untouched.
        std::vector<float> scratch (4, 9.0f);
        EXPECT_FALSE (convertFrameToInterleaved (&f.frame, 2, scratch)) << format;
        EXPECT_EQ (scratch, std::vector<float> (4, 9.0f));
    }
}

TEST (ConvertFrameToInterleaved, NeverReadsBeyondTheFramesPlanes)
{
    // More than eight planar channels: the planes past the eighth are only in extended_data.
    std::vector<float> tenChannels;
    // Sample s of channel c has the value s * 10 + c. Correct interleaving therefore reproduces
    // the input vector exactly, including channels 8 and 9, which are reachable only through
    // extended_data.
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 10; ++c)
            tenChannels.push_back ((float) (s * 10 + c));

    bool ok = false;
    const auto out = convertAll<float> (AV_SAMPLE_FMT_FLTP, true, 10, tenChannels, ok);
    ASSERT_TRUE (ok);
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 40), tenChannels);

    // A frame whose own channel count differs from the stream's is dropped, not over-read.
    HandMadeFrame<float> mono (AV_SAMPLE_FMT_FLT, false, 1, { 0.1f, 0.2f });
    std::vector<float> scratch;
    // The frame says it has 1 channel while the stream expects 2. The second call has the opposite
    // mismatch. Both frames are refused.
    EXPECT_FALSE (convertFrameToInterleaved (&mono.frame, 2, scratch));
    HandMadeFrame<float> stereo (AV_SAMPLE_FMT_FLTP, true, 2, { 0.1f, 0.2f });
    EXPECT_FALSE (convertFrameToInterleaved (&stereo.frame, 1, scratch));

    // Planes shorter than nb_samples claims, and empty frames, are refused too.
    HandMadeFrame<int16_t> shortPlane (AV_SAMPLE_FMT_S16, false, 2, { 1, 2, 3, 4 });
    // 4 int16 values in stereo make 2 frames and an 8-byte plane. Claiming 3 frames would need 3 *
    // 2 * 2 = 12 bytes, so the frame is refused.
    shortPlane.frame.nb_samples = 3;
    EXPECT_FALSE (convertFrameToInterleaved (&shortPlane.frame, 2, scratch));
    shortPlane.frame.nb_samples = 0;
    EXPECT_FALSE (convertFrameToInterleaved (&shortPlane.frame, 2, scratch));
    EXPECT_FALSE (convertFrameToInterleaved (nullptr, 2, scratch));
    // None of the refused frames above wrote anything into the scratch buffer.
    EXPECT_TRUE (scratch.empty());

    // A missing plane of a planar frame reads as silence.
    HandMadeFrame<float> missing (AV_SAMPLE_FMT_FLTP, true, 2, { 0.5f, 0.25f, 0.5f, 0.25f });
    // Clearing the entry in pointers removes plane 1 from extended_data only, while data[1] still
    // points at it. The silence expected below therefore shows that planes are read through
    // extended_data.
    missing.pointers[1] = nullptr;
    ASSERT_TRUE (convertFrameToInterleaved (&missing.frame, 2, scratch));
    // Plane 0 holds {0.5, 0.5} and plane 1 is missing, so the interleaved result alternates 0.5
    // with silence.
    EXPECT_EQ (std::vector<float> (scratch.begin(), scratch.begin() + 4), (std::vector<float> { 0.5f, 0.0f, 0.5f, 0.0f }));
}

TEST (ProbeAudioFormat, KeepsPlausibleValuesAndFallsBackOtherwise)
{
    struct Case { int rate, channels, expectedRate, expectedChannels; };
    // The accepted ranges are bounded by these cases: 8000 and 384000 Hz are kept, 7999 and 384001
    // are not, and 1 to 64 channels are kept. Every rejected case has both values out of range at
    // once, so these cases do not show whether one bad value alone also resets the other.
    const Case cases[] { { 44100, 1, 44100, 1 },  { 48000, 2, 48000, 2 },    { 8000, 64, 8000, 64 },
                         { 192000, 6, 192000, 6 }, { 7999, 65, 48000, 2 },   { 384001, 0, 48000, 2 },
                         { 384000, 8, 384000, 8 },
                         { 0, -1, 48000, 2 } };

    for (const auto& c : cases)
    {
        AVCodecParameters parameters {};
        parameters.sample_rate = c.rate;
        parameters.ch_layout.nb_channels = c.channels;
        const auto format = probeAudioFormat (&parameters);
        EXPECT_EQ (format.sampleRate, c.expectedRate) << c.rate;
        EXPECT_EQ (format.layout.size(), c.expectedChannels) << c.channels;
    }

    // Null parameters get the same fallback as out-of-range values: 48 kHz and the standard stereo
    // layout.
    EXPECT_EQ (probeAudioFormat (nullptr).sampleRate, 48000);
    EXPECT_EQ (probeAudioFormat (nullptr).layout, ChannelLayout::standardFor (2));
}

TEST (DecoderRunInterrupt, AnswersOnceTheRunIsAskedToStop)
{
    struct Idle : DecoderRun
    {
        // Idle passes null to the base constructor and plays nothing, so only the stop and
        // interrupt bookkeeping runs.
        Idle() : DecoderRun (nullptr) {}
        void play() override {}
    } run;

    // The callback returns 0 (go on) until stop is called, and nonzero afterwards. A null opaque
    // pointer always returns 0.
    EXPECT_EQ (DecoderRun::interruptCallback (&run), 0);
    run.stop ("Stopped");
    EXPECT_NE (DecoderRun::interruptCallback (&run), 0);
    EXPECT_EQ (DecoderRun::interruptCallback (nullptr), 0);
    EXPECT_EQ (run.getStatus(), "Stopped");
    EXPECT_EQ (run.getPhase(), AudioStreamDecoder::Phase::stopped);
}

TEST (FfmpegChannelLayout, EachChannelIsWhatTheLayoutNamesIt)
{
    using testsupport::nativeLayout;
    using testsupport::unnamedLayout;
    using Kind = ChannelLayout::Kind;
    constexpr auto F = Kind::full, S = Kind::surround, L = Kind::lowFrequency;

    // The channels of a custom order are given in an arbitrary order. Each gets the kind of its
    // own name: LFE is L, side right is S, front centre and top side left are F.
    AVChannelCustom customChannels[] = { { AV_CHAN_LOW_FREQUENCY, {}, nullptr }, { AV_CHAN_SIDE_RIGHT, {}, nullptr },
                                         { AV_CHAN_FRONT_CENTER, {}, nullptr }, { AV_CHAN_TOP_SIDE_LEFT, {}, nullptr } };
    AVChannelLayout custom {};
    custom.order = AV_CHANNEL_ORDER_CUSTOM;
    custom.nb_channels = 4;
    custom.u.map = customChannels;

    AVChannelLayout ambisonic {};
    ambisonic.order = AV_CHANNEL_ORDER_AMBISONIC;
    ambisonic.nb_channels = 4;

    // The stereo mask claims 6 channels. The expected result is the same as for an unnamed
    // 6-channel stream.
    auto maskNotMatchingItsCount = nativeLayout (AV_CH_LAYOUT_STEREO);
    maskNotMatchingItsCount.nb_channels = 6;

    struct Case { const char* name; AVChannelLayout layout; std::vector<Kind> expected; };
    const Case cases[] = {
        { "5.1 with sides", nativeLayout (AV_CH_LAYOUT_5POINT1), { F, F, F, L, S, S } },
        { "7.1 wide", nativeLayout (AV_CH_LAYOUT_7POINT1_WIDE_BACK), { F, F, F, L, S, S, F, F } },
        { "6.1 back centre", nativeLayout (AV_CH_LAYOUT_6POINT1), { F, F, F, L, F, S, S } },
        { "surround direct, second LFE, top sides",
          nativeLayout (AV_CH_SURROUND_DIRECT_LEFT | AV_CH_SURROUND_DIRECT_RIGHT | AV_CH_LOW_FREQUENCY_2 | AV_CH_TOP_SIDE_RIGHT),
          { S, S, L, F } },
        { "custom order", custom, { L, S, F, F } },
        { "ambisonic", ambisonic, { F, F, F, F } },
        { "unnamed six: 5.1", unnamedLayout (6), { F, F, F, L, S, S } },
        { "a mask that does not match the count: as unnamed", maskNotMatchingItsCount, { F, F, F, L, S, S } },
        { "unnamed three: 2.1", unnamedLayout (3), { F, F, L } },
        { "unnamed ten: all full", unnamedLayout (10), std::vector<Kind> (10, F) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ChannelLayout expected;
        for (const auto kind : c.expected)
            expected.add (kind);

        EXPECT_EQ (channelLayoutOf (c.layout), expected);
    }
}

TEST (FfmpegChannelLayout, TheStandardLayoutForACountIsFfmpegsDefault)
{
    // The layout FFmpeg assumes for a stream that names no channels, first in its table for each count.
    struct Case { int channels; std::uint64_t mask; };
    const Case cases[] = { { 1, AV_CH_LAYOUT_MONO },           { 2, AV_CH_LAYOUT_STEREO },
                           { 3, AV_CH_LAYOUT_2POINT1 },        { 4, AV_CH_LAYOUT_4POINT0 },
                           { 5, AV_CH_LAYOUT_5POINT0_BACK },   { 6, AV_CH_LAYOUT_5POINT1_BACK },
                           { 7, AV_CH_LAYOUT_6POINT1 },        { 8, AV_CH_LAYOUT_7POINT1 },
                           { 16, AV_CH_LAYOUT_HEXADECAGONAL }, { 24, AV_CH_LAYOUT_22POINT2 } };

    for (const auto& c : cases)
    {
        // For each count, a layout named by FFmpeg's default mask and a layout with no names must
        // both equal the standard layout for that count.
        EXPECT_EQ (channelLayoutOf (testsupport::nativeLayout (c.mask)), ChannelLayout::standardFor (c.channels)) << c.channels;
        EXPECT_EQ (channelLayoutOf (testsupport::unnamedLayout (c.channels)), ChannelLayout::standardFor (c.channels)) << c.channels;
    }
}
