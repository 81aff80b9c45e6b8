#include "SourceSlot.h"

#include "PerSourceAudioCallback.h"
#include "metering/LoudnessEngine.h"

SourceSlot::SourceSlot()
    : engine (std::make_unique<LoudnessEngine>())
{
}

SourceSlot::~SourceSlot() = default;
