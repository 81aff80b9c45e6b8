#include "ChannelLayout.h"

#include <algorithm>

namespace
{
    /** A standard layout as one letter per channel: F counts fully, S is a surround channel,
        L a low-frequency effects channel. */
    struct StandardLayout
    {
        int channels;
        const char* kinds;
    };

    constexpr StandardLayout standardLayouts[] = {
        { 1,  "F" },                          // mono: C
        { 2,  "FF" },                         // stereo: L R
        { 3,  "FFL" },                        // 2.1: L R LFE
        { 4,  "FFFF" },                       // 4.0: L R C, back centre
        { 5,  "FFFSS" },                      // 5.0: L R C, back left and right
        { 6,  "FFFLSS" },                     // 5.1: L R C LFE, back left and right
        { 7,  "FFFLFSS" },                    // 6.1: L R C LFE, back centre, sides
        { 8,  "FFFLSSSS" },                   // 7.1: L R C LFE, backs, sides
        { 16, "FFFSSFSSFFFFFFSS" },           // hexadecagonal: L R C, backs, back centre, sides,
                                              // six top channels, wide left and right
        { 24, "FFFLSSFFFSSFFFFFFFLFFFFF" },   // 22.2: L R C LFE, backs, left and right of centre,
                                              // back centre, sides, seven top, LFE 2, top sides,
                                              // three bottom
    };

    ChannelLayout::Kind kindOfLetter (char letter) noexcept
    {
        switch (letter)
        {
            case 'S': return ChannelLayout::Kind::surround;
            case 'L': return ChannelLayout::Kind::lowFrequency;
            default:  return ChannelLayout::Kind::full;
        }
    }
}

ChannelLayout ChannelLayout::standardFor (int channels)
{
    ChannelLayout layout;

    for (const auto& standard : standardLayouts)
    {
        if (standard.channels == channels)
        {
            for (const auto* letter = standard.kinds; *letter != 0; ++letter)
                layout.add (kindOfLetter (*letter));

            return layout;
        }
    }

    return allFull (channels);
}

ChannelLayout ChannelLayout::allFull (int channels)
{
    ChannelLayout layout;

    for (int c = 0; c < std::min (channels, mostChannels); ++c)
        layout.add (Kind::full);

    return layout;
}

void ChannelLayout::add (Kind kind) noexcept
{
    if (count < mostChannels)
        kinds[(std::size_t) count++] = kind;
}

double ChannelLayout::weightOf (Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::surround:     return surroundWeight;
        case Kind::lowFrequency: return 0.0;
        case Kind::full:         break;
    }

    return 1.0;
}

std::vector<double> ChannelLayout::weights() const
{
    std::vector<double> result;

    for (int c = 0; c < count; ++c)
        result.push_back (weightOf (kindOf (c)));

    return result;
}

bool ChannelLayout::operator== (const ChannelLayout& other) const noexcept
{
    return count == other.count && std::equal (kinds.begin(), kinds.begin() + count, other.kinds.begin());
}
