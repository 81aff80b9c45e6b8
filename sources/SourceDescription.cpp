/*
 * Checks descriptions that arrive from outside: a name passes only if it fits its kind's length
 * limit and contains no control characters.
 */
#include "SourceDescription.h"

namespace
{
    bool hasControlCharacters (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c < 0x20 || c == 0x7f)
                return true;
        }

        return false;
    }
}

bool SourceDescription::isWithinLimits() const
{
    const int limit = kind == SourceKind::stream ? maxUrlLength : maxDeviceNameLength;
    return name.length() <= limit && ! hasControlCharacters (name);
}
