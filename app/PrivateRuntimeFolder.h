#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** Linux: the folder that this user's instance locks and hand-over sockets live in, one where
    nobody but this user can make, replace or open anything.

    That is $XDG_RUNTIME_DIR/tarnowell when XDG_RUNTIME_DIR holds an absolute path to a real
    folder (not a symbolic link) of this user's that no group or other user may use; else
    tarnowell-<uid> in $TMPDIR (or /tmp when that is unset or not absolute). The folder is made
    if missing, with only its owner's permissions, and used only when it then is such a folder
    itself: a folder there of another user's, a symbolic link or one open to others is refused
    (never changed or removed). A folder whose path with the longest child name would not fit
    a Unix socket's address is passed over too.
*/
class PrivateRuntimeFolder
{
public:
    enum class Outcome
    {
        usable,
        refused   // detail says which folder and why
    };

    /** The longest path a Unix socket's address holds (108 bytes with the closing NUL). */
    static constexpr size_t longestSocketPathBytes = 107;

    /** This user's folder, from the environment. */
    static PrivateRuntimeFolder forThisUser (size_t longestChildNameBytes);

    /** The folder for these values of XDG_RUNTIME_DIR and TMPDIR (empty when unset). */
    static PrivateRuntimeFolder find (const juce::String& runtimeDirectory, const juce::String& temporaryDirectory,
                                      size_t longestChildNameBytes);

    Outcome outcome = Outcome::refused;
    juce::File folder;     // when usable
    juce::String detail;   // when refused
};
