#pragma once

extern "C"
{
#include <libavutil/channel_layout.h>
}

#include <bitset>
#include <cstdint>

namespace testsupport
{
    /** An FFmpeg layout in native order: the channels of the mask, lowest bit first. */
    inline AVChannelLayout nativeLayout (std::uint64_t mask)
    {
        AVChannelLayout layout {};
        layout.order = AV_CHANNEL_ORDER_NATIVE;
        layout.nb_channels = (int) std::bitset<64> (mask).count();
        layout.u.mask = mask;
        return layout;
    }

    /** An FFmpeg layout that does not name its channels. */
    inline AVChannelLayout unnamedLayout (int channels)
    {
        AVChannelLayout layout {};
        layout.order = AV_CHANNEL_ORDER_UNSPEC;
        layout.nb_channels = channels;
        return layout;
    }
}
