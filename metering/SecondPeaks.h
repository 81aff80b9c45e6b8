#pragma once

#include <optional>

/** The highest peaks over all channels since the reader last took them (the loudness log takes
    them once a second): the true peak in dBTP, the sample peak in dBFS. Both are empty when no
    audio was measured since. */
struct SecondPeaks
{
    std::optional<double> truePeak, samplePeak;
};
