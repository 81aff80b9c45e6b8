#pragma once

#include "app/MetricsSnapshot.h"

#include <string>

/** A snapshot as /api/sources answers it: one JSON array of every source's ReadingsLine
    object, in panel order, the same fields a headless run prints. [any thread] */
class SourcesJson
{
public:
    static std::string textOf (const MetricsSnapshot& snapshot);

    static constexpr const char* contentType = "application/json";
};
