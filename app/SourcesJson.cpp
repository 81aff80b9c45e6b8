#include "app/SourcesJson.h"

#include "app/ReadingsLine.h"

std::string SourcesJson::textOf (const MetricsSnapshot& snapshot)
{
    // Each line is one JSON object of its own: joined by commas they make the array.
    std::string text = "[";

    for (const auto& entry : snapshot.sources)
    {
        if (text.size() > 1)
            text += ',';

        text += ReadingsLine::make (entry.number, entry.description, entry.readings, entry.status, snapshot.utcMs);
    }

    return text + "]";
}
