/*
 * Constructs each slot with its own LoudnessEngine; the default destructor frees the owned
 * members.
 */
#include "SourceSlot.h"

#include "PerSourceAudioCallback.h"
#include "YouTubeResolution.h"
#include "streams/DashStreamDecoder.h"
#include "streams/StreamDecoder.h"
#include "metering/LoudnessEngine.h"

SourceSlot::SourceSlot()
    : engine (std::make_unique<LoudnessEngine>())
{
}

SourceSlot::~SourceSlot() = default;
