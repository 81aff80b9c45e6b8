#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/** What each channel of a measured signal counts for in its loudness, in the order the
    channels are interleaved (the channel weighting of ITU-R BS.1770-4).

    Left, right, centre and every channel not named below count fully (weight 1.0). Surround
    and back channels, those 60 to 120 degrees from the front (the rear pair of 5.0, 5.1 and
    quad, the side and back pairs of 7.1), count 1.41 times. A low-frequency effects channel is
    left out. Whoever knows the source says what each channel is: the stream decoders from the
    stream's own layout, a device by the standard layout for its channel count.

    A plain value of fixed size: making, copying and comparing one never allocates.
*/
class ChannelLayout
{
public:
    enum class Kind : std::uint8_t
    {
        full,          // left, right, centre and any other channel: weight 1.0
        surround,      // 60 to 120 degrees from the front: weight 1.41
        lowFrequency   // an effects channel: left out
    };

    static constexpr int mostChannels = 64;
    static constexpr double surroundWeight = 1.41;

    /** No channels. */
    ChannelLayout() = default;

    /** The standard layout for a channel count, in WAVE channel order: the one a stream gets
        when it does not name its channels. 1: mono; 2: stereo; 3: 2.1; 4: 4.0 (a back
        centre); 5: 5.0; 6: 5.1; 7: 6.1; 8: 7.1; 16: hexadecagonal; 24: 22.2. Any other count
        has every channel count fully. */
    static ChannelLayout standardFor (int channels);

    /** This many channels that all count fully. */
    static ChannelLayout allFull (int channels);

    /** Appends a channel; ignored once the layout holds mostChannels. */
    void add (Kind kind) noexcept;

    int size() const noexcept                     { return count; }
    Kind kindOf (int channel) const noexcept      { return kinds[(std::size_t) channel]; }

    static double weightOf (Kind kind) noexcept;

    /** One weight per channel, in order. */
    std::vector<double> weights() const;

    bool operator== (const ChannelLayout& other) const noexcept;
    bool operator!= (const ChannelLayout& other) const noexcept   { return ! operator== (other); }

private:
    std::array<Kind, mostChannels> kinds {};
    int count = 0;
};
