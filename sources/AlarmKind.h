#pragma once

#include <array>
#include <bitset>
#include <optional>

#include <juce_core/juce_core.h>

/** The alarms every source is watched for. */
enum class AlarmKind
{
    silence,     // audio arrives but its momentary loudness stays below the silence level
    down,        // no audio arrives although the source should play
    truePeak,    // the true peak goes over the target's limit
    loudness     // the loudness stays outside the target's band
};

namespace AlarmKinds
{
    constexpr int count = 4;
    constexpr std::array<AlarmKind, count> all { AlarmKind::silence, AlarmKind::down, AlarmKind::truePeak,
                                                 AlarmKind::loudness };

    /** The alarm's key, as the session file, the log, the metrics' `alarm` label and the alert
        rules name it: "silence", "down", "true_peak", "loudness". */
    const char* keyOf (AlarmKind kind) noexcept;

    /** The kind with this key, if any. */
    std::optional<AlarmKind> withKey (const juce::String& key);

    /** The alarm in words, as a panel or a notification says it: "Silence", "Down",
        "True peak over the limit", "Loudness out of tolerance". */
    const char* wordsOf (AlarmKind kind) noexcept;
}

/** A set of alarm kinds: the active ones, or the ones switched off. */
class AlarmSet
{
public:
    bool contains (AlarmKind kind) const noexcept   { return bits.test ((size_t) kind); }
    void set (AlarmKind kind, bool on = true) noexcept   { bits.set ((size_t) kind, on); }
    bool isEmpty() const noexcept   { return bits.none(); }

    bool operator== (const AlarmSet& other) const noexcept   { return bits == other.bits; }
    bool operator!= (const AlarmSet& other) const noexcept   { return bits != other.bits; }

private:
    std::bitset<AlarmKinds::count> bits;
};
