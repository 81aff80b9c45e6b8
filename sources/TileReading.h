#pragma once

/** The reading a compact panel shows large: short-term loudness unless the user chose the
    integrated or the momentary loudness for that panel. */
enum class TileReading
{
    shortTerm,
    integrated,
    momentary
};
