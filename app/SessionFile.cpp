#include "app/SessionFile.h"

#include "streams/XmlMarkupCheck.h"
#include "ui/LoudnessTarget.h"

#include <cstdio>
#include <filesystem>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <sys/stat.h>
#endif

namespace
{
    const char* const sessionTag = "TarnowellSession";
    const char* const panelTag = "Panel";
    const char* const versionAttribute = "version";
    const char* const kindAttribute = "kind";
    const char* const nameAttribute = "name";
    const char* const urlAttribute = "url";
    const char* const targetAttribute = "target";
    const char* const deviceKind = "device";
    const char* const streamKind = "stream";
    constexpr int formatVersion = 1;

#if JUCE_WINDOWS
    const char* const locationInWords = "%APPDATA%\\Tarnowell\\session.xml";

    /** %APPDATA%, the user's roaming application data. */
    juce::File configurationFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    }

    /** Files in the user's profile are the user's alone already. */
    bool makePrivate (const juce::File&)    { return true; }

    /** Replaces the target with the source in one step, or leaves it as it was. */
    bool replaceFile (const juce::File& source, const juce::File& target)
    {
        return ::MoveFileExW (source.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
#else
    const char* const locationInWords = "$XDG_CONFIG_HOME/Tarnowell/session.xml, else in\n"
                                        "~/.config/Tarnowell/session.xml";

    /** $XDG_CONFIG_HOME when it holds an absolute path, else ~/.config. */
    juce::File configurationFolder()
    {
        const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        return configHome.startsWithChar ('/') ? juce::File (configHome) : juce::File ("~/.config");
    }

    /** Readable and writable by the owner only. */
    bool makePrivate (const juce::File& file)
    {
        constexpr mode_t privateFileMode = 0600;
        return ::chmod (file.getFullPathName().toRawUTF8(), privateFileMode) == 0;
    }

    /** rename() replaces the target with the source in one step, or leaves it as it was. */
    bool replaceFile (const juce::File& source, const juce::File& target)
    {
        return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    }
#endif

    /** The panel an element describes; nothing for an unknown kind or a name beyond its limits. */
    std::optional<SourceDescription> panelOf (const juce::XmlElement& element)
    {
        const auto kind = element.getStringAttribute (kindAttribute);
        SourceDescription source;

        if (kind == deviceKind)
            source = SourceDescription::device (element.getStringAttribute (nameAttribute));
        else if (kind == streamKind)
            source = SourceDescription::stream (element.getStringAttribute (urlAttribute));
        else
            return std::nullopt;

        if (! source.isWithinLimits())
            return std::nullopt;

        // An unknown target (or none, as in files of older versions) leaves the panel on the default.
        const auto target = element.getStringAttribute (targetAttribute);
        return LoudnessTarget::presetWithKey (target).has_value() ? source.withTarget (target) : source;
    }

    /** The file's text, if it is a regular file of at most maxBytes that can be read. */
    std::optional<juce::String> readBounded (const juce::File& file, juce::int64 maxBytes)
    {
        std::error_code error;

        // Not a device or a pipe, which could block the read or never end.
        if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
            return std::nullopt;

        juce::FileInputStream stream (file);

        if (! stream.openedOk())
            return std::nullopt;

        juce::MemoryBlock data;
        stream.readIntoMemoryBlock (data, (ssize_t) maxBytes + 1);
        const auto* bytes = static_cast<const char*> (data.getData());

        if ((juce::int64) data.getSize() > maxBytes || ! juce::CharPointer_UTF8::isValidString (bytes, (int) data.getSize()))
            return std::nullopt;

        return data.toString();
    }
}

SessionFile::SessionFile (juce::File location)
    : file (std::move (location))
{
}

juce::File SessionFile::defaultLocation()
{
    return configurationFolder().getChildFile ("Tarnowell").getChildFile ("session.xml");
}

juce::String SessionFile::defaultLocationInWords()
{
    return locationInWords;
}

std::optional<std::vector<SourceDescription>> SessionFile::load() const
{
    if (const auto text = readBounded (file, maxFileBytes))
        return fromXml (*text);

    return std::nullopt;
}

std::optional<std::vector<SourceDescription>> SessionFile::fromXml (const juce::String& text)
{
    const auto root = XmlMarkupCheck::accepts (text) ? juce::XmlDocument::parse (text) : nullptr;

    if (root == nullptr || ! root->hasTagName (sessionTag))
        return std::nullopt;

    std::vector<SourceDescription> panels;

    for (auto* element : root->getChildWithTagNameIterator (panelTag))
    {
        if ((int) panels.size() >= SourceDescription::maxCount)
            break;

        if (const auto panel = panelOf (*element))
            panels.push_back (*panel);
    }

    return panels.empty() ? std::nullopt : std::optional<std::vector<SourceDescription>> (panels);
}

juce::String SessionFile::toXml (const std::vector<SourceDescription>& panels)
{
    juce::XmlElement root (sessionTag);
    root.setAttribute (versionAttribute, formatVersion);

    for (const auto& panel : panels)
    {
        auto* element = root.createNewChildElement (panelTag);
        const bool isStream = panel.kind == SourceKind::stream;
        element->setAttribute (kindAttribute, isStream ? streamKind : deviceKind);
        element->setAttribute (isStream ? urlAttribute : nameAttribute, panel.name);

        if (panel.target.isNotEmpty())
            element->setAttribute (targetAttribute, panel.target);
    }

    return root.toString();
}

bool SessionFile::save (const std::vector<SourceDescription>& panels) const
{
    return file.getParentDirectory().createDirectory().wasOk() && writeAtomically (toXml (panels));
}

bool SessionFile::writeAtomically (const juce::String& content) const
{
    // A hidden, randomly named file beside the session: the rename stays within one folder.
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    const auto& written = temporary.getFile();

    {
        juce::FileOutputStream stream (written);

        // Private to the user: stream addresses may carry access tokens.
        if (! stream.openedOk() || ! makePrivate (written)
             || ! stream.writeText (content, false, false, "\n"))
            return false;

        stream.flush();   // also waits until the data is on the disk

        if (stream.getStatus().failed())
            return false;
    }

    return replaceFile (written, file);
}
