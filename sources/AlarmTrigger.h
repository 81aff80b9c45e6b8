#pragma once

/** When one condition of an alarm raises it and when it ends, over time: the condition must
    hold for the trigger delay without a break before the alarm is raised, and must be clear,
    by more than the hysteresis, for the release delay without a break before it ends. Between
    the threshold and the hysteresis (the margin) a raised alarm holds and a quiet one stays
    quiet. A condition that cannot be judged (no audio, no reading yet) ends the alarm at once.

    The owner judges the value each tick (verdictAbove, verdictBelow, verdictOutside) and
    passes the time in milliseconds of a monotonic clock; nothing here reads a clock.
*/
class AlarmTrigger
{
public:
    /** How an alarm's condition is timed: delays in milliseconds, the hysteresis in the unit
        of the value judged (LU, dB). */
    struct Rule
    {
        double triggerAfterMs;
        double releaseAfterMs;
        double hysteresis;
    };

    /** What the value says this tick. */
    enum class Verdict
    {
        beyond,    // past the threshold: the alarm's condition holds
        margin,    // on the good side of the threshold, but within the hysteresis of it
        clear,     // on the good side by more than the hysteresis
        unknown    // nothing to judge
    };

    /** Judges a value that must not go over `limit`. */
    static Verdict verdictAbove (double value, double limit, double hysteresis) noexcept;

    /** Judges a value that must not go under `limit`. */
    static Verdict verdictBelow (double value, double limit, double hysteresis) noexcept;

    /** Judges a value that must stay between `low` and `high`. */
    static Verdict verdictOutside (double value, double low, double high, double hysteresis) noexcept;

    explicit AlarmTrigger (const Rule& timing) noexcept : rule (timing) {}

    /** The condition's verdict at nowMs. */
    void observe (double nowMs, Verdict verdict) noexcept;

    /** Forgets the condition: the alarm ends at once and counts afresh. */
    void end() noexcept   { phase = Phase::quiet; }

    bool isRaised() const noexcept   { return phase == Phase::raised || phase == Phase::releasing; }

    /** When the condition began to hold, in the episode that raised the alarm or may raise it;
        negative while it is quiet. */
    double getEpisodeStartMs() const noexcept   { return phase == Phase::quiet ? -1.0 : episodeStartMs; }

private:
    enum class Phase { quiet, pending, raised, releasing };

    Rule rule;
    Phase phase = Phase::quiet;
    double episodeStartMs = 0.0;
    double clearSinceMs = 0.0;
};
