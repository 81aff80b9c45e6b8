#include "app/SessionFile.h"

#include "streams/PrivateFile.h"
#include "streams/XmlMarkupCheck.h"
#include "metering/IntegrationWindowKeys.h"
#include "metering/LoudnessTarget.h"
#include "sources/TileReadingKeys.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#if JUCE_WINDOWS
 #include <windows.h>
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
    const char* const integrationAttribute = "integration";
    const char* const alarmsOffAttribute = "alarmsOff";   // the keys of the alarms switched off: "loudness,true_peak"
    const char* const tileReadingAttribute = "tileReading";   // "integrated" or "momentary"; none: short-term
    const char* const deviceKind = "device";
    const char* const streamKind = "stream";
    const char* const backupSuffix = ".bak";
    constexpr int formatVersion = 1;
    constexpr int temporaryNameAttempts = 8;    // a random name taken already is passed over
    constexpr int copyChunkBytes = 64 * 1024;

#if JUCE_WINDOWS
    const char* const locationInWords = "%APPDATA%\\Tarnowell\\session.xml";

    /** %APPDATA%, the user's roaming application data. */
    juce::File configurationFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    }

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

    /** rename() replaces the target with the source in one step, or leaves it as it was. */
    bool replaceFile (const juce::File& source, const juce::File& target)
    {
        return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    }
#endif

    /** The alarms a list of keys names; unknown keys are passed over. */
    AlarmSet alarmsNamed (const juce::String& keys)
    {
        AlarmSet named;

        for (const auto& key : juce::StringArray::fromTokens (keys, ",", {}))
            if (const auto kind = AlarmKinds::withKey (key.trim()))
                named.set (*kind);

        return named;
    }

    /** "silence,true_peak": the keys of the alarms in the set, in AlarmKinds::all's order. */
    juce::String keysOf (const AlarmSet& alarms)
    {
        juce::StringArray keys;

        for (auto kind : AlarmKinds::all)
            if (alarms.contains (kind))
                keys.add (AlarmKinds::keyOf (kind));

        return keys.joinIntoString (",");
    }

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

        // An unknown target, window or tile reading (or none, as in files of older versions)
        // leaves the panel on the default.
        const auto target = element.getStringAttribute (targetAttribute);

        if (LoudnessTarget::presetWithKey (target).has_value())
            source = source.withTarget (target);

        const auto window = IntegrationWindowKeys::windowWithKey (element.getStringAttribute (integrationAttribute).toStdString());

        if (window.has_value())
            source = source.withIntegration (*window);

        const auto reading = TileReadingKeys::readingWithKey (element.getStringAttribute (tileReadingAttribute).toStdString());

        if (reading.has_value())
            source = source.withTileReading (*reading);

        return source.withDisabledAlarms (alarmsNamed (element.getStringAttribute (alarmsOffAttribute)));
    }

    SessionFile::Loaded unreadable (const juce::String& problem)
    {
        return { SessionFile::Loaded::Outcome::unreadable, {}, problem };
    }

    /** Writes a new file beside the target through writeContent, then puts it in the target's
        place in one step; on any failure the target is left as it was and the new file goes. */
    bool writeAtomically (const juce::File& target, const std::function<bool (PrivateFile&)>& writeContent)
    {
        juce::Random random;

        for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt)
        {
            // A hidden, randomly named file beside the target: the rename stays within one folder.
            const auto temporary = target.getSiblingFile ("." + target.getFileName() + "."
                                                          + juce::String::toHexString (random.nextInt64()) + ".tmp");
            PrivateFile stream (temporary);

            if (! stream.isOpen())
            {
                if (errno == EEXIST)
                    continue;

                return false;
            }

            const bool replaced = writeContent (stream) && stream.close (true) && replaceFile (temporary, target);

            if (! replaced)
                temporary.deleteFile();

            return replaced;
        }

        return false;
    }

    /** Everything the file holds, written into the destination. */
    bool copyContent (const juce::File& source, PrivateFile& destination)
    {
        juce::FileInputStream in (source);

        if (! in.openedOk())
            return false;

        juce::HeapBlock<char> buffer (copyChunkBytes);

        for (int got; (got = in.read (buffer, copyChunkBytes)) > 0;)
            if (! destination.write (buffer, (size_t) got))
                return false;

        return in.isExhausted() && ! in.getStatus().failed();
    }

    /** The file's path for std::filesystem, from UTF-8 (a plain string would be read in the
        system's code page on Windows). */
    std::filesystem::path pathOf (const juce::File& file)
    {
        return std::filesystem::u8path (file.getFullPathName().toRawUTF8());
    }

    bool isRegularFile (const juce::File& file)
    {
        std::error_code error;
        return std::filesystem::is_regular_file (pathOf (file), error);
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

juce::File SessionFile::getBackupFile() const
{
    return file.getSiblingFile (file.getFileName() + backupSuffix);
}

SessionFile::Loaded SessionFile::load() const
{
    auto loaded = readFile();
    outcomeFound = loaded.outcome;
    return loaded;
}

SessionFile::Loaded SessionFile::readFile() const
{
    std::error_code error;

    if (! std::filesystem::exists (pathOf (file), error) && ! error)
        return {};

    // Not a device or a pipe, which could block the read or never end.
    if (! isRegularFile (file))
        return unreadable ("not a regular file");

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return unreadable ("cannot be opened: " + stream.getStatus().getErrorMessage());

    juce::MemoryBlock data;
    stream.readIntoMemoryBlock (data, (ssize_t) maxFileBytes + 1);

    if ((juce::int64) data.getSize() > maxFileBytes)
        return unreadable ("larger than " + juce::String (maxFileBytes) + " bytes");

    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data.getData()), (int) data.getSize()))
        return unreadable ("not UTF-8 text");

    if (auto panels = fromXml (data.toString()))
        return { Loaded::Outcome::read, std::move (*panels), {} };

    return unreadable ("not a session with a panel this version opens");
}

std::optional<std::vector<SourceDescription>> SessionFile::fromXml (const juce::String& text)
{
    const auto root = XmlMarkupCheck::accepts (text, maxValueLength) ? juce::XmlDocument::parse (text) : nullptr;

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

    int written = 0;

    for (const auto& panel : panels)
    {
        // What load would pass over is not written: the file stays within maxFileBytes.
        if (written == SourceDescription::maxCount)
            break;

        if (! panel.isWithinLimits())
            continue;

        auto* element = root.createNewChildElement (panelTag);
        const bool isStream = panel.kind == SourceKind::stream;
        element->setAttribute (kindAttribute, isStream ? streamKind : deviceKind);
        element->setAttribute (isStream ? urlAttribute : nameAttribute, panel.name);

        if (LoudnessTarget::presetWithKey (panel.target).has_value())
            element->setAttribute (targetAttribute, panel.target);

        if (panel.integration != IntegrationWindow::sinceReset)
            element->setAttribute (integrationAttribute, IntegrationWindowKeys::keyOf (panel.integration));

        if (! panel.disabledAlarms.isEmpty())
            element->setAttribute (alarmsOffAttribute, keysOf (panel.disabledAlarms));

        if (panel.tileReading != TileReading::shortTerm)
            element->setAttribute (tileReadingAttribute, TileReadingKeys::keyOf (panel.tileReading));

        ++written;
    }

    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    return root.toString (format);
}

bool SessionFile::save (const std::vector<SourceDescription>& panels)
{
    if (! PrivateFile::createFolder (file.getParentDirectory()) || ! keepBackupIfNeeded())
        return false;

    const auto content = toXml (panels).toStdString();
    return writeAtomically (file, [&content] (PrivateFile& stream) { return stream.write (content.data(), content.size()); });
}

bool SessionFile::keepBackupIfNeeded()
{
    if (firstWriteDone)
        return true;

    const auto outcome = outcomeFound.has_value() ? *outcomeFound : load().outcome;

    // A folder in the file's place fails the write by itself; a pipe or a device holds nothing to keep.
    if (isRegularFile (file) && (copyRequested || outcome != Loaded::Outcome::read)
         && ! writeAtomically (getBackupFile(), [this] (PrivateFile& stream) { return copyContent (file, stream); }))
        return false;

    firstWriteDone = true;
    return true;
}
