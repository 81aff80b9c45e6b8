#pragma once

/** The loudness log's file format: one SQLite database a UTC day, "YYYY-MM-DD.sqlite" in the
    log folder, written by the program and read by its reports.

    Every loudness is stored in hundredths of an LU (or dB) as an integer, NULL where the reading
    has no value; times are UTC, in seconds or milliseconds since 1970. The slices of a second are
    the K-weighted 100-ms energies measured in it, in order, coded by LogSliceCodec: from them the
    integrated loudness and the loudness range of any span can be computed again.

    The format's version is the database's user_version: a reader refuses a file whose version
    it does not know, whether older or newer. */
namespace LogSchema
{
    /** The user_version of files written in this format. */
    constexpr int formatVersion = 1;

    /** Hundredths per LU (or dB) in the integer columns. */
    constexpr double centiPerUnit = 100.0;

    /** The tables, created together in one transaction when a day's file is made. */
    constexpr const char* createTables =
        // A source as it was logged: the panel's number (1 for the first), its kind
        // ("device" or "stream"), its name (the device's name, or the URL without credentials
        // and query), and the target it was measured against. A new row whenever any of these
        // changes, and in every day's file for every source logged in it.
        "CREATE TABLE sources ("
        " id INTEGER PRIMARY KEY,"
        " panel INTEGER NOT NULL,"
        " kind TEXT NOT NULL,"
        " name TEXT NOT NULL,"
        " target_key TEXT NOT NULL,"
        " target_name TEXT NOT NULL,"
        " target_lufs INTEGER NOT NULL,"
        " target_tolerance_lu INTEGER NOT NULL,"
        " target_true_peak_dbtp INTEGER NOT NULL);"

        // Health texts, each stored once.
        "CREATE TABLE texts ("
        " id INTEGER PRIMARY KEY,"
        " text TEXT NOT NULL UNIQUE);"

        // One row a second for each source logged, written whether or not audio arrived:
        // momentary and short-term loudness at the end of the second, integrated loudness since
        // the last RESET and the loudness range at the end of it, the highest true peak (dBTP) and
        // sample peak (dBFS) within it, the frames analysed in it, outage 1 when no audio covered
        // the second, the health level (StreamHealth::Level as an integer) and text.
        "CREATE TABLE seconds ("
        " time INTEGER NOT NULL,"
        " source INTEGER NOT NULL,"
        " momentary INTEGER,"
        " short_term INTEGER,"
        " integrated INTEGER,"
        " lra INTEGER,"
        " true_peak INTEGER,"
        " sample_peak INTEGER,"
        " frames INTEGER NOT NULL,"
        " outage INTEGER NOT NULL,"
        " health_level INTEGER NOT NULL,"
        " health_text INTEGER NOT NULL,"
        " slices BLOB NOT NULL);"

        // Events of a source: kind is one of the marker kinds below; detail says more in words.
        "CREATE TABLE markers ("
        " time_ms INTEGER NOT NULL,"
        " source INTEGER NOT NULL,"
        " kind TEXT NOT NULL,"
        " detail TEXT NOT NULL);"

        // A programme (a segment started and stopped in a panel), written when it stops, into
        // the file of the day it stopped. Loudness values as in seconds; verdict in words.
        "CREATE TABLE programmes ("
        " id INTEGER PRIMARY KEY,"
        " source INTEGER NOT NULL,"
        " name TEXT NOT NULL,"
        " start_ms INTEGER NOT NULL,"
        " end_ms INTEGER NOT NULL,"
        " integrated INTEGER,"
        " lra INTEGER,"
        " max_true_peak INTEGER,"
        " max_short_term INTEGER,"
        " verdict TEXT NOT NULL);";

    // The kinds of marker.
    constexpr const char* markerSourceStart    = "source-start";     // logging of a source began (a new or changed source)
    constexpr const char* markerSourceEnd      = "source-end";       // the source was removed or replaced
    constexpr const char* markerReset          = "reset";
    constexpr const char* markerTarget         = "target";           // detail: the new target's key
    constexpr const char* markerProgrammeStart = "programme-start";
    constexpr const char* markerProgrammeStop  = "programme-stop";
    constexpr const char* markerAlarmStart     = "alarm-start";      // detail: the alarm's key (AlarmKinds::keyOf)
    constexpr const char* markerAlarmEnd       = "alarm-end";        // detail: the alarm's key
}
