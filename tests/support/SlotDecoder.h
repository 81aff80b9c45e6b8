/*
 * Gives tests the kind of decoder behind a source slot, found by checking the dynamic type of the
 * slot's decoder.
 */
#pragma once

#include "sources/SourceSlot.h"
#include "streams/DashStreamDecoder.h"
#include "streams/StreamDecoder.h"

#include <string>

namespace testsupport
{
    /** Which decoder a slot plays through: "ffmpeg", "dash" or "none". */
    inline std::string decoderKindOf (const SourceSlot& slot)
    {
        if (slot.decoder == nullptr)
            return "none";

        /* This is checked before the StreamDecoder cast, so a decoder that matches both types
           reports "dash". */
        if (dynamic_cast<const DashStreamDecoder*> (slot.decoder.get()) != nullptr)
            return "dash";

        return dynamic_cast<const StreamDecoder*> (slot.decoder.get()) != nullptr ? "ffmpeg" : "other";
    }
}
