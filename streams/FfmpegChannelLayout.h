#pragma once

#include "metering/ChannelLayout.h"

extern "C"
{
#include <libavutil/channel_layout.h>
}

/** What each channel of an FFmpeg channel layout counts for in the loudness.

    Low-frequency effects channels are left out; back, side, wide and surround-direct channels
    (60 to 120 degrees from the front) are surround channels; every other one (left, right,
    centre, left and right of centre, back centre, the top and bottom channels) counts fully.
    A layout that does not name its channels (FFmpeg's unspecified order, or a channel mask that
    does not match the channel count) is taken as the standard layout for its channel count, as
    FFmpeg takes it; an ambisonic one counts every channel fully.

    Reads the structure directly, so it needs no FFmpeg function. */
ChannelLayout channelLayoutOf (const AVChannelLayout& layout);
