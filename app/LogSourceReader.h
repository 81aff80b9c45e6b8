#pragma once

#include "app/LogBatch.h"

class LoudnessEngine;

/** What the loudness log takes from a source's engine once a second: the readings at the end
    of the second, the slices completed in it and its highest peaks. The one place the log
    reads an engine, so that what it takes is in one file. [message thread] */
class LogSourceReader
{
public:
    /** Fills the second's readings, slices and peaks; the slices and peaks are taken, so the
        next call has those of the next second. */
    static void take (LoudnessEngine& engine, LogBatch::Second& second);
};
