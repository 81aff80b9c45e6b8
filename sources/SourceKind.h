#pragma once

/** What a source slot measures. */
enum class SourceKind
{
    device = 0,   // an audio input device
    stream = 1    // a network stream
};
