#pragma once

#include "SourceKind.h"
#include "SourceSlot.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** The sources of all meter panels, one slot per panel in panel order (slot index = panel
    index), with the operations that switch a slot between sources.

    Every switch stops the slot's old producer, then gives the slot a fresh LoudnessEngine, so
    readings start from the floor; the caller re-points its panel at the new engine.
    Device problems are never reported other than as "No Device" in the slot's displayName.

    All operations run on the message thread.
*/
class SourceManager
{
public:
    SourceManager();
    ~SourceManager();

    /** Appends a device slot on the named input device ("" = the default device) and returns
        its index. The slot is appended even when no device could be opened. */
    int addDeviceSlot (const juce::String& deviceName);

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

    /** Names of the input devices of the default device type. Opens the default device for
        the duration of the call. */
    juce::StringArray getInputDeviceNames() const;

    /** "NONE", "MONO", "STEREO", "5.1", "7.1" or the channel count followed by "ch". */
    juce::String getChannelLayoutText (int index) const;

    /** The rate in Hz that the slot's source currently delivers; 0.0 if none. */
    double getSampleRate (int index) const;

private:
    void stopSource (SourceSlot& slot);
    bool openDevice (SourceSlot& slot, const juce::String& deviceName);
    static void replaceEngine (SourceSlot& slot);

    /** What the slot's producer currently delivers; zeros when nothing runs. */
    struct SourceFormat { int sampleRate = 0; int numChannels = 0; };
    static SourceFormat getSourceFormat (const SourceSlot& slot);

    std::vector<std::unique_ptr<SourceSlot>> slots;

    JUCE_DECLARE_NON_COPYABLE (SourceManager)
};
