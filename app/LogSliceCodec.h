#pragma once

#include <cstdint>
#include <vector>

/** The slices of a logged second as a BLOB: each 100-ms K-weighted mean-square energy as its
    level in steps of 1/512 dB, a little-endian 16-bit code, two bytes a slice.

    Code 0 is silence (an energy at or below minimumLevel dB, or zero); code c stands for the
    level minimumLevel + c / codesPerDb. The coding error of a slice is at most 1/1024 dB, so
    loudness computed from logged slices agrees with the audio's to far better than 0.01 LU. */
class LogSliceCodec
{
public:
    static constexpr double codesPerDb = 512.0;
    static constexpr double minimumLevel = -110.0;   // dB of energy, code 0 and below: far under the -70 LUFS gate; the top code is +18 dB
    static constexpr int bytesPerSlice = 2;

    static std::vector<std::uint8_t> encode (const std::vector<double>& energies);

    /** The energies of a BLOB; a trailing odd byte is ignored. */
    static std::vector<double> decode (const std::uint8_t* bytes, std::size_t size);
};
