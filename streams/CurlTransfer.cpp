/*
 * Runs one HTTP(S) GET on libcurl's multi interface and hands its body to a single reader thread.
 * The constructor sets up the handles and options, and any failure there leaves the transfer ended
 * and failed. waitForResponse and read then drive step(), which runs libcurl and may wait in
 * curl_multi_poll. libcurl's callbacks fill the pending buffer and record the final response's
 * Date header. A full buffer pauses the transfer, and read resumes it once everything has been
 * read.
 */
#include "streams/CurlTransfer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

namespace
{
    /** libcurl's global state, made once before the first transfer of the process. */
    void initialiseLibcurl()
    {
        // C++ runs a local static's initialiser once per process, even when several threads arrive
        // at the same time.
        static const bool done = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        (void) done;
    }
}

CurlTransfer::CurlTransfer (const Request& request)
{
    initialiseLibcurl();
    multi = curl_multi_init();
    easy = curl_easy_init();

    // Marked ended and failed, waitForResponse returns false and read returns 0, and neither calls
    // into libcurl.
    if (multi == nullptr || easy == nullptr)
    {
        ended = failed = true;
        return;
    }

    // A header that libcurl fails to append is skipped, and the list built so far is kept.
    for (const auto& header : request.headers)
        if (auto* list = curl_slist_append (headerList, header.c_str()))
            headerList = list;

    const auto userAgent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    curl_easy_setopt (easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    // Redirects are held to the same two protocols as the first request.
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (easy, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::receiveBody);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::receiveHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, this);

    if (request.connectionTimeoutMs > 0)
    {
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) request.connectionTimeoutMs);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, (long) lowSpeedBytesPerSecond);
        // The stall time is the connection time-out rounded up to whole seconds. For example, 2500
        // ms allows 3 seconds below 100 bytes a second before the transfer fails.
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) ((request.connectionTimeoutMs + 999) / 1000));
    }

    added = curl_multi_add_handle (multi, easy) == CURLM_OK;

    if (! added)
        ended = failed = true;
}

CurlTransfer::~CurlTransfer()
{
    // The easy handle leaves the multi handle before either one is cleaned up.
    if (added)
        curl_multi_remove_handle (multi, easy);

    if (easy != nullptr)
        curl_easy_cleanup (easy);

    if (multi != nullptr)
        curl_multi_cleanup (multi);

    curl_slist_free_all (headerList);
}

void CurlTransfer::wake() noexcept
{
    if (multi != nullptr)
        curl_multi_wakeup (multi);
}

void CurlTransfer::step()
{
    int running = 0;

    if (curl_multi_perform (multi, &running) != CURLM_OK)
    {
        ended = failed = true;
        return;
    }

    int queued = 0;

    // Every queued message is drained, and only the done message for this transfer's handle sets
    // ended, with failed taken from its result.
    while (auto* message = curl_multi_info_read (multi, &queued))
    {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
        {
            ended = true;
            failed = message->data.result != CURLE_OK;
        }
    }

    // The poll happens only when no body arrived, so a step that delivered data returns at once;
    // wake() cuts the pollMs wait short.
    if (! ended && ! hasPending())
        curl_multi_poll (multi, nullptr, 0, pollMs, nullptr);
}

bool CurlTransfer::waitForResponse (const std::atomic<bool>& stop)
{
    // The loop stops at the first byte of the body, not at its end.
    while (! ended && ! hasPending() && ! stop.load())
        step();

    // A response that finished with an empty body still counts, but a stop makes the result false
    // even when data came.
    return ! stop.load() && (hasPending() || (ended && ! failed));
}

int CurlTransfer::read (void* destination, int maxBytes, const std::atomic<bool>& stop)
{
    if (maxBytes <= 0)
        return 0;

    while (! hasPending())
    {
        if (ended || stop.load())
            return 0;

        if (paused)
        {
            paused = false;
            // Hands over what libcurl held back, through receiveBody, before it reads on.
            curl_easy_pause (easy, CURLPAUSE_CONT);
            // The loop checks again what resuming delivered before it steps libcurl.
            continue;
        }

        step();
    }

    if (stop.load())
        return 0;

    const auto count = std::min ((std::size_t) maxBytes, pending.size() - pendingStart);
    std::memcpy (destination, pending.data() + pendingStart, count);
    pendingStart += count;

    // Once everything has been read the buffer starts over empty, so it does not keep growing
    // across reads.
    if (pendingStart == pending.size())
    {
        pending.clear();
        pendingStart = 0;
    }

    return (int) count;
}

int CurlTransfer::getStatusCode() const
{
    long code = 0;

    if (easy == nullptr || curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return 0;

    return (int) code;
}

std::size_t CurlTransfer::receiveBody (char* data, std::size_t size, std::size_t count, void* self)
{
    auto& transfer = *static_cast<CurlTransfer*> (self);
    const auto bytes = size * count;

    // The transfer pauses only once a full maxPendingBytes is unread, so one chunk may push the
    // buffer past that limit. For example, with 1 MiB minus one byte unread, a 16 KiB chunk is
    // still taken.
    if (transfer.pending.size() - transfer.pendingStart >= maxPendingBytes)
    {
        transfer.paused = true;
        // libcurl keeps this chunk and offers it again after read() resumes the transfer.
        return CURL_WRITEFUNC_PAUSE;
    }

    transfer.pending.insert (transfer.pending.end(), data, data + bytes);
    return bytes;
}

std::size_t CurlTransfer::receiveHeader (char* data, std::size_t size, std::size_t count, void* self)
{
    auto& transfer = *static_cast<CurlTransfer*> (self);
    const auto bytes = size * count;

    // Each response's status line starts its headers again: only the last response's count.
    const auto line = juce::String::fromUTF8 (data, (int) bytes);

    if (line.startsWithIgnoreCase ("HTTP/"))
        transfer.dateHeader.clear();
    else if (line.startsWithIgnoreCase ("Date:"))
        transfer.dateHeader = line.substring (5).trim().toStdString();

    return bytes;
}
