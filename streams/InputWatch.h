#pragma once

#include "streams/FfmpegLibrary.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/** Bounds what FFmpeg may read of a body it reads whole.

    FFmpeg's HLS demuxer reads a playlist to its end (the top-level one, every variant playlist
    and every reload) and keeps all it parsed; so does its DASH demuxer with a manifest. A
    server that never ends such a body would make it read, and keep, without end, and its
    read time-out never fires while bytes keep coming. A watch sits in the format context's
    io_open and io_close2, so it sees every input FFmpeg opens for the run, nested ones
    included. An input whose first bytes are a playlist ("#EXTM3U") or XML markup is a
    whole-read body: it may take at most maxWholeBodyBytes and maxWholeBodyMs, and the run's
    interrupt callback asks check(), which says when one has passed its bound, so that the
    run cuts FFmpeg's work short. Media is read as it plays and is left alone.

    Everything here happens on the run's own thread. [decoder thread]
*/
class InputWatch
{
public:
    /** A real playlist or manifest is well under 1 MB; this leaves room for long on-demand lists. */
    static constexpr std::int64_t maxWholeBodyBytes = 4 * 1024 * 1024;

    /** The longest a whole-read body may take to arrive. */
    static constexpr double maxWholeBodyMs = 15000.0;

    enum class Verdict { withinBounds, tooLarge, tooSlow };

    /** What a body's first bytes say it is. */
    enum class Kind { unknown, wholeBody, media };

    /** The kind of a body that begins with these bytes (a byte-order mark and white space
        before the first sign are passed over); unknown while too few bytes are there to tell. */
    static Kind kindOfBody (const std::uint8_t* bytes, std::size_t size);

    /** The verdict on a body of this kind that has delivered `bytes` in `elapsedMs`, and
        whether it has ended. */
    static Verdict judge (Kind kind, std::int64_t bytes, double elapsedMs, bool ended);

    /** Puts the watch into the context's io_open and io_close2 (keeping FFmpeg's own to do the
        work) and makes the context's opaque point at it. The watch must outlive the context. */
    void attach (AVFormatContext& context);

    /** Looks at every input open now: the first bound passed, if any. */
    Verdict check (double nowMs);

    /** Forgets every input: call once the format context is closed. */
    void forgetAll()   { inputs.clear(); }

private:
    /** How many of a body's first bytes are kept to tell its kind. */
    static constexpr std::size_t headBytes = 64;

    struct Input
    {
        AVIOContext* io = nullptr;
        double openedMs = 0.0;
        Kind kind = Kind::unknown;
        bool judged = false;     // its whole body has arrived within bounds
        std::array<std::uint8_t, headBytes> head {};
        std::size_t headSize = 0;
    };

    static int openInput (AVFormatContext* context, AVIOContext** io, const char* url, int flags, AVDictionary** options);
    static int closeInput (AVFormatContext* context, AVIOContext* io);
    static void classify (Input& input);

    using OpenFunction = int (*) (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);
    using CloseFunction = int (*) (AVFormatContext*, AVIOContext*);

    OpenFunction ffmpegOpen = nullptr;
    CloseFunction ffmpegClose = nullptr;
    std::vector<Input> inputs;
};
