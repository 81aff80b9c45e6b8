#pragma once

#include "sources/StreamSource.h"
#include "streams/DashStreamDecoder.h"
#include "streams/StreamDecoder.h"

#include <string>

namespace testsupport
{
    /** Which decoder a source plays through: "ffmpeg", "dash" or "none" (a device source too). */
    inline std::string decoderKindOf (const Source& source)
    {
        const auto* stream = dynamic_cast<const StreamSource*> (&source);
        const auto* decoder = stream != nullptr ? stream->getDecoder() : nullptr;

        if (decoder == nullptr)
            return "none";

        if (dynamic_cast<const DashStreamDecoder*> (decoder) != nullptr)
            return "dash";

        return dynamic_cast<const StreamDecoder*> (decoder) != nullptr ? "ffmpeg" : "other";
    }

    /** True while the source is a stream whose YouTube link is being resolved. */
    inline bool isResolving (const Source& source)
    {
        const auto* stream = dynamic_cast<const StreamSource*> (&source);
        return stream != nullptr && stream->isResolving();
    }
}
