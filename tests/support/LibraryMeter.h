#pragma once

#include <ebur128.h>

#include "metering/LoudnessEngine.h"

#include <algorithm>
#include <cmath>
#include <iterator>

/** libebur128 with the channel map of the engine's standard layouts (mono, stereo, 5.1 and
    7.1: its sides are surround channels too), read through its own getters. */
class LibraryMeter
{
public:
    /** Every mode the engine opens libebur128 with: its integrated loudness and range come from histograms. */
    static constexpr int engineModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA
                                     | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;

    /** The same without histograms: the integrated loudness and range over the exact block energies. */
    static constexpr int exactModes = engineModes & ~EBUR128_MODE_HISTOGRAM;

    LibraryMeter (int sampleRate, unsigned int channels, int modes = engineModes)
        : state (ebur128_init (channels, (unsigned long) sampleRate, modes)), numChannels (channels)
    {
        static constexpr int map[] = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                                       EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND,
                                       EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };

        for (unsigned int c = 0; channels > 1 && c < std::min (channels, (unsigned int) std::size (map)); ++c)
            ebur128_set_channel (state, c, map[c]);
    }

    ~LibraryMeter()   { ebur128_destroy (&state); }

    LibraryMeter (const LibraryMeter&) = delete;
    LibraryMeter& operator= (const LibraryMeter&) = delete;

    void add (const float* samples, std::size_t frames)   { ebur128_add_frames_float (state, samples, frames); }

    double momentary() const    { return read (ebur128_loudness_momentary); }
    double shortTerm() const    { return read (ebur128_loudness_shortterm); }
    double integrated() const   { return read (ebur128_loudness_global); }

    double range() const
    {
        double value = 0.0;
        ebur128_loudness_range (state, &value);
        return value;
    }

    double truePeak() const
    {
        double highest = 0.0;

        for (unsigned int c = 0; c < numChannels; ++c)
        {
            double peak = 0.0;
            ebur128_true_peak (state, c, &peak);
            highest = std::max (highest, peak);
        }

        return highest > 0.0 ? std::max (LoudnessEngine::floorLevel, 20.0 * std::log10 (highest)) : LoudnessEngine::floorLevel;
    }

private:
    double read (int (*getter) (ebur128_state*, double*)) const
    {
        double value = LoudnessEngine::floorLevel;
        getter (state, &value);
        return std::isfinite (value) ? std::max (LoudnessEngine::floorLevel, value) : LoudnessEngine::floorLevel;   // as the engine states it
    }

    ebur128_state* state;
    unsigned int numChannels;
};
