/*
 * Copies the engine's readings into the second, then takes its slices and peaks, so the next call
 * gets only those of the next second.
 */
#include "app/LogSourceReader.h"

#include "metering/LoudnessEngine.h"

void LogSourceReader::take (LoudnessEngine& engine, LogBatch::Second& second)
{
    const auto readings = engine.getReadings();
    second.momentary = readings.momentary;
    second.shortTerm = readings.shortTerm;
    second.integrated = readings.integrated;
    second.loudnessRange = readings.loudnessRange;

    engine.takeSlices (second.slices);
    const auto peaks = engine.takePeaks();
    second.truePeak = peaks.truePeak;
    second.samplePeak = peaks.samplePeak;
}
