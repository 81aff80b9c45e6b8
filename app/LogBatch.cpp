/*
 * Compares two logged sources through std::tie, so they differ when any sources-table column
 * differs, doubles compared exactly.
 */
#include "app/LogBatch.h"

#include <tuple>

bool LogBatch::Source::operator== (const Source& other) const
{
    const auto fields = [] (const Source& s)
    {
        return std::tie (s.panel, s.kind, s.name, s.targetKey, s.targetName, s.targetLufs, s.targetToleranceLu,
                         s.targetTruePeakDbtp);
    };

    return fields (*this) == fields (other);
}
