/*
 * Turns an FFmpeg AVChannelLayout into the metering ChannelLayout by classing each channel it
 * names as low-frequency, surround or full. channelLayoutOf takes the channel identities from the
 * layout's order: the set bits of a native mask, or the ids of a custom map; when neither names
 * the channels it falls back to a layout built from the channel count alone.
 */
#include "FfmpegChannelLayout.h"

#include <algorithm>
#include <bitset>
#include <iterator>

namespace
{
    // A native mask has one bit for each AVChannel value below 64, so the loop and the bit count
    // both cover its full width.
    constexpr int maskBits = 64;

    constexpr AVChannel lowFrequencyChannels[] = { AV_CHAN_LOW_FREQUENCY, AV_CHAN_LOW_FREQUENCY_2 };

    /** 60 to 120 degrees from the front. */
    constexpr AVChannel surroundChannels[] = { AV_CHAN_BACK_LEFT,  AV_CHAN_BACK_RIGHT,
                                               AV_CHAN_SIDE_LEFT,  AV_CHAN_SIDE_RIGHT,
                                               AV_CHAN_WIDE_LEFT,  AV_CHAN_WIDE_RIGHT,
                                               AV_CHAN_SURROUND_DIRECT_LEFT, AV_CHAN_SURROUND_DIRECT_RIGHT };

    ChannelLayout::Kind kindOf (AVChannel channel) noexcept
    {
        const auto isOneOf = [channel] (const auto& channels)
        {
            return std::find (std::begin (channels), std::end (channels), channel) != std::end (channels);
        };

        if (isOneOf (lowFrequencyChannels))
            return ChannelLayout::Kind::lowFrequency;

        // Any id in neither list, unknown ones included, counts fully.
        return isOneOf (surroundChannels) ? ChannelLayout::Kind::surround : ChannelLayout::Kind::full;
    }

    /** A native layout's channels are the mask's set bits, lowest first: bit n is AVChannel n. */
    ChannelLayout fromMask (std::uint64_t mask)
    {
        ChannelLayout result;

        for (int bit = 0; bit < maskBits; ++bit)
            if ((mask >> bit) & 1u)
                result.add (kindOf ((AVChannel) bit));

        return result;
    }
}

ChannelLayout channelLayoutOf (const AVChannelLayout& layout)
{
    const auto channels = layout.nb_channels;

    // A 5.1 mask has six set bits, so with nb_channels 6 the mask names every channel; when the
    // bit count differs from nb_channels, the layout falls through to the standard layout for that
    // count.
    if (layout.order == AV_CHANNEL_ORDER_NATIVE && (int) std::bitset<maskBits> (layout.u.mask).count() == channels)
        return fromMask (layout.u.mask);

    // The map is read as nb_channels entries in channel order; a custom layout without a map falls
    // through to the count-based default.
    if (layout.order == AV_CHANNEL_ORDER_CUSTOM && layout.u.map != nullptr)
    {
        ChannelLayout result;

        for (int c = 0; c < channels; ++c)
            result.add (kindOf (layout.u.map[c].id));

        return result;
    }

    if (layout.order == AV_CHANNEL_ORDER_AMBISONIC)
        return ChannelLayout::allFull (channels);

    // Unspecified orders land here, and so do native and custom layouts that failed the checks
    // above.
    return ChannelLayout::standardFor (channels);
}
