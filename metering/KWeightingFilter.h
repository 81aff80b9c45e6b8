#pragma once

#include <cstddef>

/** The K-weighting of ITU-R BS.1770 for one channel: the high shelf that models the head, then
    the low cut, both in double precision. The coefficients are derived for the sample rate from
    the filters' analogue prototypes, the way libebur128 derives them, so that the two weight the
    same audio alike at any rate.
*/
class KWeightingFilter
{
public:
    /** Derives the coefficients for this rate and clears the filter's memory. [message or decoder thread] */
    void prepare (double sampleRate) noexcept;

    /** Forgets past samples. [message or decoder thread] */
    void reset() noexcept;

    /** Filters frames samples that lie stride floats apart and returns the sum of the squared
        output. [audio thread] */
    double sumOfSquares (const float* samples, std::size_t frames, std::size_t stride) noexcept;

private:
    /** One second-order section: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. */
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    static Section highShelf (double sampleRate) noexcept;
    static Section lowCut (double sampleRate) noexcept;

    Section shelf, cut;

    // Last two input, shelf output and filter output samples. [audio thread]
    double in1 = 0.0, in2 = 0.0, mid1 = 0.0, mid2 = 0.0, out1 = 0.0, out2 = 0.0;
};
