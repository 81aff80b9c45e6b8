#pragma once

/** The stretches of audio an integrated loudness can be read over: since the measurement was
    last started or reset, or the last 10 minutes, hour or 24 hours of audio measured by the
    engine, across resets and format changes (SlidingIntegration). */
enum class IntegrationWindow
{
    sinceReset,
    last10Minutes,
    lastHour,
    last24Hours
};
