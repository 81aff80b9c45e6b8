#pragma once

#include "AlarmKind.h"
#include "AlarmTrigger.h"
#include "metering/LoudnessTarget.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** Every alarm of one source (AlarmKind), judged from what its engine and its feed show, with
    the defaults of each in one place:

    - silence: momentary loudness below silenceBelow (-60 LUFS) for 10 s while audio arrives;
      it ends as soon as the momentary loudness is back 2 LU above that.
    - down: no audio for 30 s while the source is meant to play (a device panel; a stream with
      a URL that has not ended on purpose or failed for good); it ends after 5 s of audio.
    - true peak: the highest true peak of the last second of audio over the target's limit, at
      once; it ends once the peaks have stayed 0.5 dB under the limit for 10 s.
    - loudness: short-term loudness outside the target's short-term band for 60 s, or the
      integrated loudness of the last 10 minutes of audio outside the target's tolerance, judged
      once integratedJudgedAfterMs of audio were measured; it ends once the loudness has been
      back inside the band by 1 LU (0.5 LU for the integrated) for 10 s.

    Silence, true peak and loudness are judged only while audio arrives: a source whose
    readings went stale has none of them (down speaks for it).

    The owner reports what it sees with the time in milliseconds of a monotonic clock; nothing
    here reads a clock or an engine, so tests drive it with tables of moments.
*/
class AlarmWatch
{
public:
    static constexpr double silenceBelow = -60.0;   // LUFS, momentary
    static constexpr AlarmTrigger::Rule silenceRule  { 10000.0,     0.0, 2.0 };   // LU
    static constexpr AlarmTrigger::Rule downRule     { 30000.0,  5000.0, 0.0 };
    static constexpr AlarmTrigger::Rule truePeakRule {     0.0, 10000.0, 0.5 };   // dB
    static constexpr AlarmTrigger::Rule shortTermRule   { 60000.0, 10000.0, 1.0 };   // LU
    static constexpr AlarmTrigger::Rule integratedRule  {     0.0, 10000.0, 0.5 };   // LU
    static constexpr double integratedJudgedAfterMs = 120000.0;   // of audio measured

    /** What the source shows at one moment. */
    struct Moment
    {
        bool meantToPlay = false;     // the source should deliver audio now
        bool delivering = false;      // the audio measured so far lasts until now (SignalWatch)
        bool stale = false;           // nothing measured for a while (SignalWatch)
        std::uint64_t framesAnalysed = 0;   // by the engine since it was made
        int sampleRate = 0;
        std::optional<double> momentary, shortTerm, integratedLast10Minutes, truePeakLastSecond;
    };

    /** Dead air and a source down are urgent (shown red); a peak or a loudness off the target
        is a warning (amber). */
    static bool isUrgent (AlarmKind kind) noexcept   { return kind == AlarmKind::silence || kind == AlarmKind::down; }

    /** Judges the moment at nowMs against the target; the disabled kinds end and never raise. */
    void observe (double nowMs, const Moment& moment, const LoudnessTarget& target, const AlarmSet& disabled);

    /** Ends the alarms of these kinds at once (switched off). */
    void end (const AlarmSet& kinds) noexcept;

    /** The alarms raised as of the last observe. */
    AlarmSet getActive() const noexcept;

    /** The alarm in words while it is raised: "Silence 12 s" and "Down 45 s" say for how long,
        the others AlarmKinds::wordsOf; empty while it is not raised. */
    juce::String textOf (AlarmKind kind) const;

private:
    juce::String lastingText (const char* words, const AlarmTrigger& trigger) const;

    double nowMs = 0.0;
    std::uint64_t framesSeen = 0;
    double audioMeasuredMs = 0.0;   // since the watch began: the 10-minute window outlasts a RESET
    AlarmTrigger silence { silenceRule }, down { downRule }, truePeak { truePeakRule },
                 shortTerm { shortTermRule }, integrated { integratedRule };
};
