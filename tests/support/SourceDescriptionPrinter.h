#pragma once

#include "sources/SourceDescription.h"

#include <ostream>

/** Lets test failures show a source as kind, name, target and the alarms switched off. */
inline void PrintTo (const SourceDescription& source, std::ostream* out)
{
    *out << (source.kind == SourceKind::stream ? "stream " : "device ") << source.name.quoted();

    if (source.target.isNotEmpty())
        *out << " on " << source.target;

    for (auto kind : AlarmKinds::all)
        if (source.disabledAlarms.contains (kind))
            *out << " no " << AlarmKinds::keyOf (kind);
}
