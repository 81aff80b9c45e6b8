/*
 * Splits incoming frames at step boundaries and K-weights them per channel. Each step's energy is
 * kept in a ring of slices, and its sum is built up in sliceHeadEnergy until the slice ends. After
 * every step, the momentary and short-term windows are summed again from those kept energies.
 * prepare() must run first: until it does, add() returns at once.
 */
#include "SlidingLoudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

void SlidingLoudness::prepare (int sampleRate, const std::vector<double>& channelWeights)
{
    numChannels = (unsigned int) channelWeights.size();
    // This rounds to the nearest frame: 44100 gives 4410, and 48000 gives 4800.
    framesPerSlice = (std::uint32_t) (sampleRate + 5) / 10;   // libebur128's rounding

    // For example, at 4410 frames, step 1 ends at 220 and step 20 at 4410, so steps are 220 or 221
    // frames long and the last one ends the slice exactly.
    for (int s = 0; s <= stepsPerSlice; ++s)
        stepEnds[(size_t) s] = (std::uint32_t) ((std::uint64_t) s * framesPerSlice / stepsPerSlice);

    weights = channelWeights;
    filters.resize (numChannels);

    for (auto& f : filters)
        f.prepare (sampleRate);

    stepEnergies.assign ((size_t) (ringSlices * stepsPerSlice), 0.0);
    sliceEnergies.assign ((size_t) ringSlices, 0.0);
    reset();
}

void SlidingLoudness::reset() noexcept
{
    for (auto& f : filters)
        f.reset();

    std::fill (stepEnergies.begin(), stepEnergies.end(), 0.0);
    std::fill (sliceEnergies.begin(), sliceEnergies.end(), 0.0);
    slicesCompleted = stepsCompleted = 0;
    stepInSlice = 0;
    framesInSlice = 0;
    stepEnergy = sliceHeadEnergy = lastSliceEnergy = 0.0;
    momentaryEnergy = shortTermEnergy = maxMomentaryEnergy = maxShortTermEnergy = 0.0;
}

// [audio thread]
void SlidingLoudness::add (const float* samples, std::size_t frames) noexcept
{
    if (framesPerSlice == 0)
        return;   // never prepared

    const juce::ScopedNoDenormals noDenormals;   // the filters' tails after loud audio

    while (frames > 0)
    {
        const auto stepEnd = stepEnds[(size_t) stepInSlice + 1];
        // n stops at the current step's end, so no step's energy ever contains frames of the next
        // step.
        const auto n = std::min (frames, (std::size_t) (stepEnd - framesInSlice));
        stepEnergy += weightedSumOfSquares (samples, n);
        // The samples are interleaved, so a frame moves the pointer by numChannels floats.
        samples += n * numChannels;
        frames -= n;
        framesInSlice += (std::uint32_t) n;

        if (framesInSlice == stepEnd)
            completeStep();
    }
}

// [audio thread]
double SlidingLoudness::weightedSumOfSquares (const float* samples, std::size_t frames) noexcept
{
    double sum = 0.0;

    for (unsigned int c = 0; c < numChannels; ++c)
        if (weights[c] > 0.0)
            sum += weights[c] * filters[c].sumOfSquares (samples + c, frames, numChannels);

    return sum;
}

// For example, with slicesCompleted at 5, back 0 is slot 5 (the slice being formed) and back 1 is
// slot 4.
std::size_t SlidingLoudness::ringSlot (std::uint64_t slicesBack) const noexcept
{
    // Slices from before the start land in slots never written since the last reset: zero, as
    // libebur128's window reads before it has filled.
    return (std::size_t) ((slicesCompleted + ringSlices - slicesBack) % ringSlices);
}

// [audio thread]
void SlidingLoudness::completeStep() noexcept
{
    // The step goes into the current slice's row before slicesCompleted can move at the end of
    // this slice.
    stepEnergies[ringSlot (0) * stepsPerSlice + (size_t) stepInSlice] = stepEnergy;
    sliceHeadEnergy += stepEnergy;
    stepEnergy = 0.0;
    ++stepsCompleted;

    if (++stepInSlice == stepsPerSlice)
    {
        sliceEnergies[ringSlot (0)] = sliceHeadEnergy;
        // Dividing the slice's sum by its frame count gives a mean-square energy per frame,
        // weighted across channels.
        lastSliceEnergy = sliceHeadEnergy / framesPerSlice;
        sliceHeadEnergy = 0.0;
        stepInSlice = 0;
        framesInSlice = 0;
        ++slicesCompleted;
    }

    // Both windows are recomputed after every step and divided by their frame count, for example 4
    // × 4800 = 19200 for the momentary window at 48 kHz.
    momentaryEnergy = windowEnergy (momentarySlices) / ((double) momentarySlices * framesPerSlice);
    shortTermEnergy = windowEnergy (shortTermSlices) / ((double) shortTermSlices * framesPerSlice);
    maxMomentaryEnergy = std::max (maxMomentaryEnergy, momentaryEnergy);
    maxShortTermEnergy = std::max (maxShortTermEnergy, shortTermEnergy);
}

// [audio thread]
double SlidingLoudness::windowEnergy (int slices) const noexcept
{
    // The window ends after the steps done in the current slice: those, the slices - 1 whole
    // slices before, and the rest of the slice before them.
    double sum = sliceHeadEnergy;

    for (int back = 1; back < slices; ++back)
        sum += sliceEnergies[ringSlot ((std::uint64_t) back)];

    const auto oldest = ringSlot ((std::uint64_t) slices);

    // At a slice boundary the current slice is still empty. The window is then the slices − 1
    // previous whole slices plus the whole oldest one, for example slices back 1 to 4 for the
    // momentary window.
    if (stepInSlice == 0)
        return sum + sliceEnergies[oldest];

    const auto* steps = stepEnergies.data() + oldest * stepsPerSlice;

    // Mid-slice, for example at stepInSlice 5, the momentary window takes 5 current steps, 60
    // steps from three whole slices and steps 5 to 19 of the fourth slice back: 80 steps in all.
    for (int s = stepInSlice; s < stepsPerSlice; ++s)
        sum += steps[s];

    return sum;
}
