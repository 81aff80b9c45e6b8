#pragma once

#include "SourceDescription.h"
#include "SourceKind.h"
#include "SourceSlot.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

/** The sources of all meter panels, one slot per panel in panel order (slot index = panel
    index), with the operations that switch a slot between sources.

    Every switch stops the slot's old producer, then gives the slot a fresh LoudnessEngine, so
    readings start from the floor; the caller re-points its panel at the new engine.
    Device problems are never reported other than as "No Device" in the slot's displayName.
    Stream problems that show at once ("FFmpeg not available", "YouTube error: ...") are shown
    there too; a stream that fails later inside its decoder thread changes nothing.

    All operations run on the message thread.
*/
class SourceManager
{
public:
    /** Makes the one attempt of the run to bind FFmpeg: if it fails, streams stay unavailable. */
    SourceManager();

    /** Binds FFmpeg with load and asks isLoaded whether streams can play (lets tests stand in
        for a machine without FFmpeg). */
    using FfmpegQuery = bool (*)();
    SourceManager (FfmpegQuery load, FfmpegQuery isLoaded);

    ~SourceManager();

    /** Appends a device slot on the named input device ("" = the default device) and returns
        its index. The slot is appended even when no device could be opened. */
    int addDeviceSlot (const juce::String& deviceName);

    /** Appends a slot for the source and returns its index: a device slot as addDeviceSlot
        makes it, or a stream slot playing the URL as openStream does ("" = waiting for one). */
    int addSlot (const SourceDescription& source);

    /** The slot's source as the user chose it: its device (the one asked for, kept while it is
        missing) or its URL ("" while it waits for one). A device slot on "" for an invalid index. */
    SourceDescription describeSlot (int index) const;

    /** Stops and removes a slot; later slots move down by one. An invalid index does nothing. */
    void removeSlot (int index);

    int getNumSlots() const noexcept;

    /** The slot, or nullptr for an invalid index. */
    SourceSlot* getSlot (int index) const noexcept;

    /** Switches the slot to the other kind: a stream slot starts idle ("Stream (no URL)"), a
        device slot opens the default input device. False when the index is invalid or the slot
        already is of that kind; then nothing changes. */
    bool setSourceType (int index, SourceKind newKind);

    /** Makes the slot a device slot on the named input device ("" = the default device).
        False only for an invalid index. */
    bool selectDevice (int index, const juce::String& deviceName);

    /** Makes the slot a stream slot with a fresh engine and plays the URL: an address that
        contains ".mpd" (case-sensitive) through the DASH decoder, any other through FFmpeg.
        An empty URL leaves the slot idle ("Stream (no URL)"). A YouTube link is first resolved
        in the background: meanwhile the slot shows "YouTube: resolving..." and isResolving is
        true; when it ends, onStreamResolved reports the outcome.
        False for an invalid index and when FFmpeg is not available. A link being resolved
        counts as started; a link that cannot be resolved is reported through onStreamResolved. */
    bool openStream (int index, const juce::String& url);

    /** True while the slot's YouTube link is being resolved. */
    bool isResolving (int index) const;

    /** Called on the message thread when a background resolution has ended: the slot now plays
        the link's media (started) or shows "YouTube error: " and the reason. A resolution whose
        slot was switched, removed or given another URL meanwhile is dropped without a call. */
    std::function<void (int index, bool started)> onStreamResolved;

    /** Looks at every stream slot: follows its health and reopens a dropped live stream (a
        YouTube link through a fresh resolution) once its pause is over, keeping the slot's
        engine and so its measurement. `nowMs` is a monotonic clock. Never waits. */
    void updateStreamHealth (double nowMs);

    /** The stream slot's health line ("Playing", "Stalled 12 s", ...); empty for a device slot
        or a stream slot without a URL. */
    juce::String getHealthText (int index, double nowMs) const;
    StreamHealth::Level getHealthLevel (int index, double nowMs) const;

    /** Names of the input devices of the default device type. Opens the default device for
        the duration of the call. */
    juce::StringArray getInputDeviceNames() const;

    /** "NONE", "MONO", "STEREO", "5.1", "7.1" or the channel count followed by "ch". */
    juce::String getChannelLayoutText (int index) const;

    /** The rate in Hz that the slot's source currently delivers; 0.0 if none. */
    double getSampleRate (int index) const;

private:
    void stopSource (SourceSlot& slot);
    void followStream (SourceSlot& slot, double nowMs);
    void reconnect (SourceSlot& slot, double nowMs);
    static bool hasRunEnded (const SourceSlot& slot);
    bool startStream (SourceSlot& slot, const juce::String& url);
    void finishResolution (SourceSlot& slot, const juce::String& mediaUrl, const juce::String& error);
    static void startDecoder (SourceSlot& slot, const juce::String& mediaUrl);
    int indexOf (const SourceSlot& slot) const noexcept;
    bool openDevice (SourceSlot& slot, const juce::String& deviceName);
    static void replaceEngine (SourceSlot& slot);

    /** What the slot's producer currently delivers; zeros when nothing runs. */
    struct SourceFormat { int sampleRate = 0; int numChannels = 0; };
    static SourceFormat getSourceFormat (const SourceSlot& slot);

    const FfmpegQuery ffmpegIsLoaded;
    std::vector<std::unique_ptr<SourceSlot>> slots;

    JUCE_DECLARE_NON_COPYABLE (SourceManager)
};
