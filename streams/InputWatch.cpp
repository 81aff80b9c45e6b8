/*
 * Classifies each input FFmpeg opens by its first bytes and puts bounds on those that are read
 * whole. attach swaps in the context's open and close callbacks: openInput records each opened
 * AVIOContext with its open time, and closeInput drops it. check, called from the interrupt
 * callback, adds new bytes to each unjudged input's head through classify, then judges the input's
 * size and age.
 */
#include "streams/InputWatch.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

namespace
{
    constexpr std::uint8_t byteOrderMark[] = { 0xef, 0xbb, 0xbf };
    // Matched after any byte-order mark and leading blanks.
    constexpr const char* wholeBodyStarts[] = { "#EXTM3U", "<" };   // a playlist; XML markup (a manifest)

    bool isBlank (std::uint8_t c) noexcept   { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}

InputWatch::Kind InputWatch::kindOfBody (const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = 0;

    if (size >= sizeof (byteOrderMark) && std::memcmp (bytes, byteOrderMark, sizeof (byteOrderMark)) == 0)
        at = sizeof (byteOrderMark);

    while (at < size && isBlank (bytes[at]))
        ++at;

    const auto left = size - at;

    for (const auto* start : wholeBodyStarts)
    {
        const auto length = std::strlen (start);

        // Only the bytes present are compared, so a short prefix can still match: "#EX" matches
        // the first 3 bytes of "#EXTM3U" but is shorter than 7, so the result is unknown and more
        // bytes are needed.
        if (std::memcmp (bytes + at, start, std::min (left, length)) != 0)
            continue;

        // The first matching prefix decides; "#" and "<" cannot both match the same byte.
        return left >= length ? Kind::wholeBody : Kind::unknown;
    }

    // Non-blank bytes that match neither start are media; an empty or all-blank head stays
    // unknown.
    return left > 0 ? Kind::media : Kind::unknown;
}

InputWatch::Verdict InputWatch::judge (Kind kind, std::int64_t bytes, double elapsedMs, bool ended)
{
    // Media and unknown inputs have no bounds.
    if (kind != Kind::wholeBody)
        return Verdict::withinBounds;

    if (bytes > maxWholeBodyBytes)
        return Verdict::tooLarge;

    // The time bound stops applying once the body has ended; the size bound always applies.
    return ! ended && elapsedMs > maxWholeBodyMs ? Verdict::tooSlow : Verdict::withinBounds;
}

void InputWatch::attach (AVFormatContext& context)
{
    // FFmpeg's own callbacks are kept, so openInput and closeInput can hand the real work to them.
    ffmpegOpen = context.io_open;
    ffmpegClose = context.io_close2;
    context.opaque = this;
    context.io_open = &InputWatch::openInput;
    context.io_close2 = &InputWatch::closeInput;
}

int InputWatch::openInput (AVFormatContext* context, AVIOContext** io, const char* url, int flags, AVDictionary** options)
{
    auto* watch = static_cast<InputWatch*> (context->opaque);
    const int opened = watch->ffmpegOpen (context, io, url, flags, options);

    // Only a successful open that produced a context is tracked.
    if (opened >= 0 && *io != nullptr)
        watch->inputs.push_back ({ *io, juce::Time::getMillisecondCounterHiRes() });

    return opened;
}

int InputWatch::closeInput (AVFormatContext* context, AVIOContext* io)
{
    auto* watch = static_cast<InputWatch*> (context->opaque);
    auto& inputs = watch->inputs;
    inputs.erase (std::remove_if (inputs.begin(), inputs.end(), [io] (const Input& input) { return input.io == io; }),
                  inputs.end());

    // With no original close callback, 0 is reported as success.
    return watch->ffmpegClose != nullptr ? watch->ffmpegClose (context, io) : 0;
}

void InputWatch::classify (Input& input)
{
    // FFmpeg reads each chunk into the start of the input's buffer, and asks the interrupt
    // callback before every read: each chunk is seen here before the next one replaces it.
    // The first bytes are gathered from them until they tell the kind.
    const auto* io = input.io;
    // pos is the offset just past the buffered chunk: with pos 100 and 40 bytes buffered, the
    // buffer holds body bytes 60 to 99.
    const auto buffered = io->buf_end != nullptr && io->buffer != nullptr ? (std::int64_t) (io->buf_end - io->buffer) : 0;
    const auto bufferStart = io->pos - buffered;   // where in the body the buffer begins

    // pos at or below headSize means nothing has arrived beyond the bytes already kept.
    if (buffered <= 0 || io->pos <= (std::int64_t) input.headSize)
        return;   // nothing new has arrived

    if (bufferStart > (std::int64_t) input.headSize)
    {
        input.kind = Kind::media;   // its first bytes went by unseen: it is read as it goes, not kept whole
        return;
    }

    // With headSize 10, bufferStart 0 and 40 bytes buffered: from is 10, count is min(30, 54) =
    // 30, and headSize becomes 40.
    const auto from = (std::size_t) ((std::int64_t) input.headSize - bufferStart);
    const auto count = std::min ((std::size_t) buffered - from, headBytes - input.headSize);
    std::memcpy (input.head.data() + input.headSize, io->buffer + from, count);
    input.headSize += count;

    input.kind = kindOfBody (input.head.data(), input.headSize);

    // A full 64-byte head that is still undecided (all blanks) is treated as media.
    if (input.kind == Kind::unknown && input.headSize == headBytes)
        input.kind = Kind::media;
}

InputWatch::Verdict InputWatch::check (double nowMs)
{
    for (auto& input : inputs)
    {
        if (input.judged)
            continue;

        if (input.kind == Kind::unknown)
            classify (input);

        const bool ended = input.io->eof_reached != 0;
        // pos is the total number of body bytes read so far.
        const auto verdict = judge (input.kind, input.io->pos, nowMs - input.openedMs, ended);

        // The first input over a bound decides, and later inputs are not looked at on this call.
        if (verdict != Verdict::withinBounds)
            return verdict;

        // Judged inputs are skipped on later checks: media at once, a whole body only once it has
        // ended within bounds.
        input.judged = input.kind == Kind::media || (input.kind == Kind::wholeBody && ended);
    }

    return Verdict::withinBounds;
}
