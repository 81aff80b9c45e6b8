/*
 * Sorts a value against a threshold into beyond, margin or clear, and times those verdicts through
 * four phases: quiet, pending until beyond has held for the trigger delay, raised, and releasing
 * until clear has held for the release delay.
 */
#include "AlarmTrigger.h"

AlarmTrigger::Verdict AlarmTrigger::verdictAbove (double value, double limit, double hysteresis) noexcept
{
    if (value > limit)              return Verdict::beyond;
    if (value > limit - hysteresis) return Verdict::margin;
    return Verdict::clear;
}

AlarmTrigger::Verdict AlarmTrigger::verdictBelow (double value, double limit, double hysteresis) noexcept
{
    if (value < limit)              return Verdict::beyond;
    if (value < limit + hysteresis) return Verdict::margin;
    return Verdict::clear;
}

AlarmTrigger::Verdict AlarmTrigger::verdictOutside (double value, double low, double high, double hysteresis) noexcept
{
    const auto over = verdictAbove (value, high, hysteresis);
    return over != Verdict::clear ? over : verdictBelow (value, low, hysteresis);
}

void AlarmTrigger::observe (double nowMs, Verdict verdict) noexcept
{
    if (verdict == Verdict::unknown)
    {
        phase = Phase::quiet;
        return;
    }

    switch (phase)
    {
        case Phase::quiet:
            if (verdict != Verdict::beyond)
                return;

            // The break reaches the delay check below, so a zero trigger delay, as for true peak,
            // raises on the first beyond tick.
            phase = Phase::pending;
            episodeStartMs = nowMs;
            break;

        case Phase::pending:
            if (verdict != Verdict::beyond)
            {
                phase = Phase::quiet;   // only an unbroken stretch raises it
                return;
            }
            break;

        case Phase::raised:
        case Phase::releasing:
            if (verdict != Verdict::clear)
            {
                phase = Phase::raised;   // the margin holds it
                return;
            }

            if (phase == Phase::raised)
            {
                phase = Phase::releasing;
                clearSinceMs = nowMs;
            }

            // A margin tick above resets this countdown; a zero release delay ends the alarm on
            // its first clear tick.
            if (nowMs - clearSinceMs >= rule.releaseAfterMs)
                phase = Phase::quiet;

            return;
    }

    if (nowMs - episodeStartMs >= rule.triggerAfterMs)
        phase = Phase::raised;
}
