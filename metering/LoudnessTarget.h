#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

/** A loudness target that a panel measures against (EBU R 128, ATSC A/85, a streaming or a
    music level), and what each reading of the panel means against it.

    Everything here is a pure function of its arguments: the preset table and the judgement of
    a reading (below, within or above the target; near or over the true-peak limit). The colour
    and mark that show a judgement on a panel are ui/TargetColours'; the alarms of sources/ and
    the loudness log read the same numbers from here.

    Live readings move much more than the integrated loudness, so momentary and short-term
    loudness (and their maxima) are judged against the target's tolerance widened by
    shortTermWidening and momentaryWidening. Loudness range has no limit in these
    recommendations and is never judged. A reading that shows as "-inf" (silence, or nothing
    measured yet) is not judged either.
*/
class LoudnessTarget
{
public:
    enum class Preset { ebuR128, atscA85, streaming, music };

    /** What a panel shows, as far as the target is concerned. */
    enum class Reading { momentary, shortTerm, integrated, peak, loudnessRange };

    enum class Meaning
    {
        unjudged,    // loudness range, or a reading that shows as "-inf"
        below,       // loudness under the target's band
        within,      // loudness within the band, or a peak clear of the limit
        above,       // loudness over the band
        nearLimit,   // a peak within nearLimitRange below the true-peak limit
        overLimit    // a peak over the true-peak limit
    };

    static constexpr Preset defaultPreset = Preset::ebuR128;
    static constexpr std::array<Preset, 4> allPresets { Preset::ebuR128, Preset::atscA85,
                                                        Preset::streaming, Preset::music };

    // LU added to the tolerance; for EBU R 128 the band's tops are then -18 and -15 LUFS, the
    // highest short-term and momentary loudness EBU R 128 s1 sets for short-form content.
    static constexpr double shortTermWidening = 4.0;
    static constexpr double momentaryWidening = 7.0;
    static constexpr double nearLimitRange = 1.0;      // dB below the true-peak limit that count as near
    static constexpr double silenceShownBelow = -69.0; // readings at or below show as "-inf"

    const char* name;       // as the chooser shows it: "EBU R128 -23"
    const char* key;        // as the session file keeps it: "ebu-r128"
    double loudness;        // LUFS
    double tolerance;       // ± LU around loudness
    double truePeakLimit;   // dBTP

    static const LoudnessTarget& of (Preset);

    /** The preset with this key, if any. */
    static std::optional<Preset> presetWithKey (const juce::String& key);

    /** "-23 LUFS ±1 LU, true peak up to -1 dBTP". */
    juce::String describe() const;

    /** How far from the target a reading of this kind may be and still be on target. */
    double toleranceFor (Reading) const;

    /** The loudest level of a reading that is still within the band (or, for peaks, under the
        limit): where a bar turns red. */
    double alertLevelFor (Reading) const;

    /** What a reading means; judged as it is shown, rounded to one decimal. */
    Meaning judge (Reading, double value) const;
};
