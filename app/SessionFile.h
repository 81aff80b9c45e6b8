#pragma once

#include "sources/SourceDescription.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** The panels of the last session (kind, device name or URL, loudness target, order), kept in
    an XML file:

        <TarnowellSession version="1">
          <Panel kind="device" name="USB Audio" target="ebu-r128"/>
          <Panel kind="stream" url="https://example.org/live.m3u8" target="streaming-16"/>
        </TarnowellSession>

    The target is a preset's key; a panel without one (files written before panels had
    targets) or with an unknown one is read without a target and opens on the default.

    Reading is bounded: a file larger than maxFileBytes is not read, at most
    SourceDescription::maxCount panels are taken, and a panel of an unknown kind or with a name
    or URL beyond its limits is passed over. Nothing read from the file can change where the
    file is or what a panel does beyond opening its source.

    Writing is atomic: the new content goes to a temporary file in the same folder, which then
    replaces the file by a rename. A session that cannot be read is never written over by the
    reading; the program writes only when the panels change.
*/
class SessionFile
{
public:
    static constexpr juce::int64 maxFileBytes = 1024 * 1024;

    explicit SessionFile (juce::File location);

    /** $XDG_CONFIG_HOME/Tarnowell/session.xml when that variable holds an absolute path, else
        ~/.config/Tarnowell/session.xml; on Windows %APPDATA%\Tarnowell\session.xml. */
    static juce::File defaultLocation();

    /** Where defaultLocation() is, in words for the command line's help (may hold a line break). */
    static juce::String defaultLocationInWords();

    const juce::File& getFile() const noexcept    { return file; }

    /** The saved panels; nothing when the file is missing, unreadable, too large, malformed
        or names no usable panel. */
    std::optional<std::vector<SourceDescription>> load() const;

    /** Replaces the file with these panels, creating its folder if needed; false if that
        failed (the old file is then left as it was). */
    bool save (const std::vector<SourceDescription>& panels) const;

    /** The XML text save writes. */
    static juce::String toXml (const std::vector<SourceDescription>& panels);

    /** The panels of an XML text, as load reads them. */
    static std::optional<std::vector<SourceDescription>> fromXml (const juce::String& text);

private:
    bool writeAtomically (const juce::String& content) const;

    const juce::File file;
};
