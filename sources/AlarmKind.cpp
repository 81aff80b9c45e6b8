/*
 * Gives each alarm kind a fixed key and a phrase for display, and finds a kind again from its key
 * by scanning AlarmKinds::all and comparing against keyOf().
 */
#include "AlarmKind.h"

namespace AlarmKinds
{
    const char* keyOf (AlarmKind kind) noexcept
    {
        switch (kind)
        {
            case AlarmKind::silence:  return "silence";
            case AlarmKind::down:     return "down";
            case AlarmKind::truePeak: return "true_peak";
            case AlarmKind::loudness: return "loudness";
        }

        return "";
    }

    std::optional<AlarmKind> withKey (const juce::String& key)
    {
        // The first kind whose key equals the given string is returned; a key that matches none
        // gives an empty result.
        for (auto kind : all)
            if (key == keyOf (kind))
                return kind;

        return std::nullopt;
    }

    // The phrase for display is separate from the key, so it can change without changing the keys
    // that withKey() accepts.
    const char* wordsOf (AlarmKind kind) noexcept
    {
        switch (kind)
        {
            case AlarmKind::silence:  return "Silence";
            case AlarmKind::down:     return "Down";
            case AlarmKind::truePeak: return "True peak over the limit";
            case AlarmKind::loudness: return "Loudness out of tolerance";
        }

        return "";
    }
}
