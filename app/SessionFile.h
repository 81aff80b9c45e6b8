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

    Reading is bounded, by what the program itself can write: a file larger than maxFileBytes
    is not read, at most SourceDescription::maxCount panels are taken, and a panel of an unknown
    kind or with a name or URL beyond its limits is passed over. Nothing read from the file can
    change where the file is or what a panel does beyond opening its source.

    Writing is atomic: the new content goes to a new file in the same folder, readable by the
    user only from the start (the folder too, when it is made here), which then replaces the
    file by a rename. A file that is there but cannot be read as a session is never written
    over by the reading, nor by the first write without a copy: that write first keeps it as
    session.xml.bak beside the new one. keepCopyBeforeWriting() asks the same for a readable
    file (a start that leaves the saved panels aside).
*/
class SessionFile
{
public:
    /** The most characters a value in the file holds: a URL (device names and target keys are
        shorter). JUCE writes a character as at most one entity reference ('&' as "&amp;", a
        letter that is not ASCII as "&#N;"), so this is also the most references a value holds. */
    static constexpr int maxValueLength = SourceDescription::maxUrlLength;

    /** The largest file the program writes: every panel a value of maxValueLength characters,
        each written as the longest reference, "&#1114111;" (a code point up to U+10FFFF), plus
        the panel's markup around it, and the document's own markup:
        256 panels x (8192 x 10 + 256) + 256 = 21,037,312 bytes. */
    static constexpr juce::int64 longestReferenceBytes = 10;
    static constexpr juce::int64 panelMarkupBytes = 256;      // the element, its kind, target key, integration window, alarms off, tile reading and line breaks (144 at most)
    static constexpr juce::int64 documentMarkupBytes = 256;   // the XML declaration and the root element
    static constexpr juce::int64 maxFileBytes = SourceDescription::maxCount * (maxValueLength * longestReferenceBytes + panelMarkupBytes)
                                                  + documentMarkupBytes;

    /** What load() found. */
    struct Loaded
    {
        enum class Outcome
        {
            read,        // panels holds the saved panels, at least one
            missing,     // there is no file: a first start
            unreadable   // a file is there, but not a session that can be read (problem says why)
        };

        Outcome outcome = Outcome::missing;
        std::vector<SourceDescription> panels;
        juce::String problem;
    };

    explicit SessionFile (juce::File location);

    /** $XDG_CONFIG_HOME/Tarnowell/session.xml when that variable holds an absolute path, else
        ~/.config/Tarnowell/session.xml; on Windows %APPDATA%\Tarnowell\session.xml. */
    static juce::File defaultLocation();

    /** Where defaultLocation() is, in words for the command line's help (may hold a line break). */
    static juce::String defaultLocationInWords();

    const juce::File& getFile() const noexcept    { return file; }

    /** Where the first write keeps a file it would otherwise lose: session.xml.bak beside it. */
    juce::File getBackupFile() const;

    /** The saved panels, or why there are none. */
    Loaded load() const;

    /** Has the first write keep the file that is there now as the backup, even a readable one. */
    void keepCopyBeforeWriting() noexcept    { copyRequested = true; }

    /** Replaces the file with these panels, creating its folder if needed (the first time
        keeping the old file as the backup when it cannot be read, or when asked to); false if
        that failed (the old file is then left as it was). */
    bool save (const std::vector<SourceDescription>& panels);

    /** The XML text save writes: at most SourceDescription::maxCount panels, those within
        their limits, each with a target only when it is a known preset's. */
    static juce::String toXml (const std::vector<SourceDescription>& panels);

    /** The panels of an XML text, as load reads them; nothing when it holds no usable panel. */
    static std::optional<std::vector<SourceDescription>> fromXml (const juce::String& text);

private:
    Loaded readFile() const;
    bool keepBackupIfNeeded();

    const juce::File file;
    mutable std::optional<Loaded::Outcome> outcomeFound;   // by the last load(), spares the first write reading again
    bool copyRequested = false;
    bool firstWriteDone = false;
};
