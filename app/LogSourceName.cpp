/*
 * Gives the name the log stores for a source, removing the query, the fragment and any user part
 * from a stream's URL.
 */
#include "app/LogSourceName.h"

juce::String LogSourceName::of (const SourceDescription& source)
{
    return source.kind == SourceKind::stream ? withoutSecrets (source.name) : source.name;
}

juce::String LogSourceName::withoutSecrets (const juce::String& url)
{
    // The query and fragment go first: an '@' or '/' in them says nothing of the authority.
    auto text = url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);

    const auto schemeEnd = text.indexOf ("://");
    const auto authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    const auto pathStart = text.indexOfChar (authorityStart, '/');
    const auto authorityEnd = pathStart < 0 ? text.length() : pathStart;
    const auto at = text.substring (authorityStart, authorityEnd).lastIndexOfChar ('@');

    if (at >= 0)
        text = text.substring (0, authorityStart) + text.substring (authorityStart + at + 1);

    return text;
}
