#pragma once

#include "sources/SourceDescription.h"
#include "sources/TileReadingKeys.h"

#include <ostream>

/** Lets test failures show a source as kind, name, target, the alarms switched off and the
    tile reading when it is not short-term. */
inline void PrintTo (const SourceDescription& source, std::ostream* out)
{
    *out << (source.kind == SourceKind::stream ? "stream " : "device ") << source.name.quoted();

    if (source.target.isNotEmpty())
        *out << " on " << source.target;

    for (auto kind : AlarmKinds::all)
        if (source.disabledAlarms.contains (kind))
            *out << " no " << AlarmKinds::keyOf (kind);

    if (source.tileReading != TileReading::shortTerm)
        *out << " tile " << TileReadingKeys::keyOf (source.tileReading);
}
