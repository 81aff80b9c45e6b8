#include "KWeightingFilter.h"

#include <cmath>

namespace
{
    // Analogue prototypes of the two filters, as fitted to BS.1770's 48 kHz coefficients.
    constexpr double shelfFrequency = 1681.974450955533;      // Hz
    constexpr double shelfGainDb = 3.999843853973347;
    constexpr double shelfQ = 0.7071752369554196;
    constexpr double shelfBandExponent = 0.4996667741545416;  // band gain = high gain ^ this
    constexpr double lowCutFrequency = 38.13547087602444;     // Hz
    constexpr double lowCutQ = 0.5003270373238773;

    double warped (double frequency, double sampleRate) noexcept
    {
        return std::tan (M_PI * frequency / sampleRate);
    }
}

KWeightingFilter::Section KWeightingFilter::highShelf (double sampleRate) noexcept
{
    const auto k = warped (shelfFrequency, sampleRate);
    const auto highGain = std::pow (10.0, shelfGainDb / 20.0);
    const auto bandGain = std::pow (highGain, shelfBandExponent);
    const auto norm = 1.0 + k / shelfQ + k * k;

    return { (highGain + bandGain * k / shelfQ + k * k) / norm,
             2.0 * (k * k - highGain) / norm,
             (highGain - bandGain * k / shelfQ + k * k) / norm,
             2.0 * (k * k - 1.0) / norm,
             (1.0 - k / shelfQ + k * k) / norm };
}

KWeightingFilter::Section KWeightingFilter::lowCut (double sampleRate) noexcept
{
    // The numerator stays 1, -2, 1 at every rate, as in BS.1770's table and in libebur128.
    const auto k = warped (lowCutFrequency, sampleRate);
    const auto norm = 1.0 + k / lowCutQ + k * k;

    return { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / norm, (1.0 - k / lowCutQ + k * k) / norm };
}

void KWeightingFilter::prepare (double sampleRate) noexcept
{
    shelf = highShelf (sampleRate);
    cut = lowCut (sampleRate);
    reset();
}

void KWeightingFilter::reset() noexcept
{
    in1 = in2 = mid1 = mid2 = out1 = out2 = 0.0;
}

// [audio thread]
double KWeightingFilter::sumOfSquares (const float* samples, std::size_t frames, std::size_t stride) noexcept
{
    auto x1 = in1, x2 = in2, y1 = mid1, y2 = mid2, z1 = out1, z2 = out2;
    double sum = 0.0;

    for (std::size_t i = 0; i < frames; ++i)
    {
        // The feedback term comes last, so each sample waits on the previous one for one
        // multiply and one subtraction only.
        const double x = samples[i * stride];
        const double y = (shelf.b0 * x + shelf.b1 * x1 + shelf.b2 * x2 - shelf.a2 * y2) - shelf.a1 * y1;
        const double z = (cut.b0 * y + cut.b1 * y1 + cut.b2 * y2 - cut.a2 * z2) - cut.a1 * z1;
        sum += z * z;

        x2 = x1;  x1 = x;
        y2 = y1;  y1 = y;
        z2 = z1;  z1 = z;
    }

    in1 = x1;  in2 = x2;
    mid1 = y1; mid2 = y2;
    out1 = z1; out2 = z2;
    return sum;
}
