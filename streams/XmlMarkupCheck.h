#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** Checks that XML text (a DASH manifest, a session file) stays within plain, well-formed
    markup before it reaches juce::XmlDocument, which loops forever on a processing instruction followed by text
    inside an element, expands DTD entities recursively and recurses once per nesting
    level. It also slows down more than linearly on two things: each distinct tag or
    attribute name goes into JUCE's global string pool, a sorted array, and each entity
    reference in an attribute value copies the value read so far.
    Refused: DOCTYPE and other declarations, processing instructions inside the root
    element, malformed tags, attributes or entity references, unterminated constructs,
    nesting deeper than maxNestingDepth, more than maxDistinctNames tag and attribute
    names, and attribute values with more than the allowed number of entity references:
    maxEntitiesPerValue for text from outside (a manifest from the network), or as many as
    the caller's own writer can put into one value (see SessionFile).
    On every text this accepts, the XML parser reads exactly the tags seen here, so the
    nesting it reaches is the one counted here.
*/
class XmlMarkupCheck
{
public:
    static constexpr int maxNestingDepth = 100;
    static constexpr size_t maxDistinctNames = 1024;
    static constexpr int maxEntitiesPerValue = 32;

    /** True when juce::XmlDocument may be given the text, with at most entitiesPerValue entity
        references in each attribute value. */
    static bool accepts (const juce::String& text, int entitiesPerValue = maxEntitiesPerValue);

private:
    class Reader;
};
