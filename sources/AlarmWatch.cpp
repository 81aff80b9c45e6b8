/*
 * Feeds each reported moment to five triggers, one each for silence, down and true peak and two
 * for loudness, and reads them back as one AlarmSet. observe stores the time that textOf measures
 * against and adds up the audio analysed, which gates the integrated loudness; a disabled kind is
 * fed unknown, which ends its trigger at once.
 */
#include "AlarmWatch.h"

namespace
{
    using Verdict = AlarmTrigger::Verdict;

    /** The verdict of a reading, unknown without one or when it is not to be judged now. */
    template <typename Judge>
    Verdict judged (const std::optional<double>& reading, bool notNow, Judge judge)
    {
        // Unknown does not hold a trigger's phase: it returns it to quiet, so a stale source drops
        // any raised silence, peak or loudness alarm.
        return reading.has_value() && ! notNow ? judge (*reading) : Verdict::unknown;
    }

    void observeUnlessDisabled (AlarmTrigger& trigger, AlarmKind kind, const AlarmSet& disabled, double nowMs, Verdict verdict)
    {
        trigger.observe (nowMs, disabled.contains (kind) ? Verdict::unknown : verdict);
    }
}

void AlarmWatch::observe (double now, const Moment& moment, const LoudnessTarget& target, const AlarmSet& disabled)
{
    nowMs = now;

    // Only new frames count: 48000 more at 48000 Hz add 1000 ms. A count that falls, or a rate of
    // 0, just resyncs framesSeen, so those frames add nothing.
    if (moment.framesAnalysed != framesSeen)
    {
        if (moment.sampleRate > 0 && moment.framesAnalysed > framesSeen)
            audioMeasuredMs += (double) (moment.framesAnalysed - framesSeen) * 1000.0 / moment.sampleRate;

        framesSeen = moment.framesAnalysed;
    }

    const auto stale = moment.stale;

    observeUnlessDisabled (silence, AlarmKind::silence, disabled, now,
                           judged (moment.momentary, stale, [] (double v)
                           {
                               return AlarmTrigger::verdictBelow (v, silenceBelow, silenceRule.hysteresis);
                           }));

    // Down ignores staleness and readings; a source not meant to play gives unknown, and with only
    // clear or beyond it never sees a margin.
    const auto downVerdict = ! moment.meantToPlay ? Verdict::unknown
                                                  : moment.delivering ? Verdict::clear : Verdict::beyond;
    observeUnlessDisabled (down, AlarmKind::down, disabled, now, downVerdict);

    observeUnlessDisabled (truePeak, AlarmKind::truePeak, disabled, now,
                           judged (moment.truePeakLastSecond, stale, [&target] (double v)
                           {
                               return AlarmTrigger::verdictAbove (v, target.truePeakLimit, truePeakRule.hysteresis);
                           }));

    // Short-term loudness that shows as "-inf" (silence) is not judged, as on the panel.
    const auto band = target.toleranceFor (LoudnessTarget::Reading::shortTerm);
    // Both loudness triggers answer to one kind: the short-term band comes from toleranceFor,
    // while the integrated one uses target.tolerance itself.
    observeUnlessDisabled (shortTerm, AlarmKind::loudness, disabled, now,
                           judged (moment.shortTerm, stale, [&target, band] (double v)
                           {
                               return v <= LoudnessTarget::silenceShownBelow
                                          ? Verdict::unknown
                                          : AlarmTrigger::verdictOutside (v, target.loudness - band, target.loudness + band,
                                                                          shortTermRule.hysteresis);
                           }));

    // With 120000 ms required, the integrated reading stays unknown until 120 s of analysed audio
    // were counted, however long the watch has run.
    const bool enoughAudio = audioMeasuredMs >= integratedJudgedAfterMs;
    observeUnlessDisabled (integrated, AlarmKind::loudness, disabled, now,
                           judged (moment.integratedLast10Minutes, stale || ! enoughAudio, [&target] (double v)
                           {
                               return AlarmTrigger::verdictOutside (v, target.loudness - target.tolerance,
                                                                    target.loudness + target.tolerance,
                                                                    integratedRule.hysteresis);
                           }));
}

void AlarmWatch::end (const AlarmSet& kinds) noexcept
{
    if (kinds.contains (AlarmKind::silence))  silence.end();
    if (kinds.contains (AlarmKind::down))     down.end();
    if (kinds.contains (AlarmKind::truePeak)) truePeak.end();

    // Both end together, since getActive reports loudness while either is raised.
    if (kinds.contains (AlarmKind::loudness))
    {
        shortTerm.end();
        integrated.end();
    }
}

AlarmSet AlarmWatch::getActive() const noexcept
{
    AlarmSet active;
    active.set (AlarmKind::silence, silence.isRaised());
    active.set (AlarmKind::down, down.isRaised());
    active.set (AlarmKind::truePeak, truePeak.isRaised());
    active.set (AlarmKind::loudness, shortTerm.isRaised() || integrated.isRaised());
    return active;
}

juce::String AlarmWatch::textOf (AlarmKind kind) const
{
    // Guarding on getActive means lastingText only sees a raised trigger, never the -1 episode
    // start of a quiet one.
    if (! getActive().contains (kind))
        return {};

    switch (kind)
    {
        case AlarmKind::silence:  return lastingText (AlarmKinds::wordsOf (kind), silence);
        case AlarmKind::down:     return lastingText (AlarmKinds::wordsOf (kind), down);
        case AlarmKind::truePeak:
        case AlarmKind::loudness: break;
    }

    return AlarmKinds::wordsOf (kind);
}

juce::String AlarmWatch::lastingText (const char* words, const AlarmTrigger& trigger) const
{
    // The cast truncates: with the last observe at 12500 ms and an episode start of 500 ms, the
    // silence text is "Silence 12 s".
    return juce::String (words) + " " + juce::String ((int) ((nowMs - trigger.getEpisodeStartMs()) / 1000.0)) + " s";
}
