#include "streams/XmlMarkupCheck.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

class XmlMarkupCheck::Reader
{
public:
    Reader (const juce::String& text, int entitiesPerValue)
        : p (text.getCharPointer()), maxEntities (entitiesPerValue) {}

    bool run()
    {
        int depth = 0;

        for (;;)
        {
            if (! skipText (depth > 0))
                return false;

            if (p.isEmpty())
                return false;   // the root element never closed, or there was none

            if (startsWith ("<!--"))
            {
                if (! skipConstruct ("<!--", "-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (depth == 0 || ! skipConstruct ("<![CDATA[", "]]>"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (depth > 0 || ! skipConstruct ("<?", "?>"))
                    return false;
            }
            else if (startsWith ("<!"))
            {
                return false;
            }
            else if (startsWith ("</"))
            {
                if (depth == 0 || ! skipPast (">"))
                    return false;

                if (--depth == 0)
                    return true;
            }
            else
            {
                bool opensElement = false;

                if (! readStartTag (opensElement))
                    return false;

                if (! opensElement && depth == 0)
                    return true;

                if (opensElement && ++depth > maxNestingDepth)
                    return false;
            }
        }
    }

private:
    using Pointer = juce::String::CharPointerType;

    bool startsWith (const char* token) const
    {
        return p.compareUpTo (juce::CharPointer_ASCII (token), (int) std::strlen (token)) == 0;
    }

    /** Skips the opener, then past the terminator, searching from after the opener as the
        XML parser does: "<?>" or "<!-->" do not close themselves. */
    bool skipConstruct (const char* opener, const char* terminator)
    {
        p += (int) std::strlen (opener);
        return skipPast (terminator);
    }

    bool skipPast (const char* terminator)
    {
        auto index = p.indexOf (juce::CharPointer_ASCII (terminator));

        if (index < 0)
            return false;

        p += index + (int) std::strlen (terminator);
        return true;
    }

    static bool isNameChar (juce::juce_wchar c)
    {
        if (c < 128)
            return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';

        return c >= 160 && juce::CharacterFunctions::isLetterOrDigit (c);
    }

    bool skipName()
    {
        auto start = p;

        while (isNameChar (*p))
            ++p;

        return p != start;
    }

    /** A tag or attribute name, which the XML parser puts into the string pool. */
    bool skipPooledName()
    {
        auto start = p;

        if (! skipName())
            return false;

        names.emplace (start.getAddress(), (size_t) (p.getAddress() - start.getAddress()));
        return names.size() <= maxDistinctNames;
    }

    void skipWhitespace()    { p = p.findEndOfWhitespace(); }

    /** An entity reference the parser reads up to its own ";": a predefined or named entity,
        or a character reference to a valid code point. */
    bool skipEntity()
    {
        ++p;   // '&'

        if (*p == '#')
        {
            ++p;
            const bool hex = *p == 'x' || *p == 'X';
            const int maxDigits = hex ? 8 : 12;
            juce::int64 code = 0;
            int digits = 0;

            if (hex)
                ++p;

            for (; *p != ';'; ++p, ++digits)
            {
                const auto value = hex ? juce::CharacterFunctions::getHexDigitValue (*p)
                                       : (*p >= '0' && *p <= '9' ? (int) (*p - '0') : -1);

                if (value < 0 || digits == maxDigits)
                    return false;

                code = code * (hex ? 16 : 10) + value;
            }

            ++p;
            return digits > 0 && code >= 1 && code <= 0x10ffff;
        }

        if (! skipName() || *p != ';')
            return false;

        ++p;
        return true;
    }

    /** Text up to the next '<' (or the end). */
    bool skipText (bool insideRoot)
    {
        while (! p.isEmpty() && *p != '<')
        {
            if (*p == '&')
            {
                if (! insideRoot || ! skipEntity())
                    return false;
            }
            else if (! insideRoot && ! juce::CharacterFunctions::isWhitespace (*p))
            {
                return false;
            }
            else
            {
                ++p;
            }
        }

        return true;
    }

    bool skipQuotedValue()
    {
        const auto quote = *p;
        ++p;
        int entities = 0;

        while (*p != quote)
        {
            if (p.isEmpty())
                return false;

            if (*p == '&')
            {
                if (++entities > maxEntities || ! skipEntity())
                    return false;
            }
            else
            {
                ++p;
            }
        }

        ++p;
        return true;
    }

    /** A start tag from its '<'; opens an element unless it ends in "/>". */
    bool readStartTag (bool& opensElement)
    {
        ++p;

        if (! skipPooledName())
            return false;

        for (;;)
        {
            skipWhitespace();

            if (*p == '>')
            {
                ++p;
                opensElement = true;
                return true;
            }

            if (startsWith ("/>"))
            {
                p += 2;
                opensElement = false;
                return true;
            }

            if (! skipPooledName())
                return false;

            skipWhitespace();

            if (*p != '=')
                return false;

            ++p;
            skipWhitespace();

            if ((*p != '"' && *p != '\'') || ! skipQuotedValue())
                return false;
        }
    }


    Pointer p;
    const int maxEntities;   // in one attribute value
    std::unordered_set<std::string_view> names;   // views into the text
};

bool XmlMarkupCheck::accepts (const juce::String& text, int entitiesPerValue)
{
    return Reader (text, entitiesPerValue).run();
}
