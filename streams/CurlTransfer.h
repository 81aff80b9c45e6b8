#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <curl/curl.h>

/** One HTTP(S) GET through libcurl's multi interface, owned and driven by the one thread that
    reads it: libcurl is never entered by another thread, except through wake(), which libcurl
    allows from any thread and which ends the reader's wait at once.

    The reader waits in curl_multi_poll() for at most pollMs at a time, and gives up as soon as
    the stop flag it passes is set (check it, then wake()). Redirects are followed (5 at most),
    over HTTP and HTTPS only. A connection that does not open within the connection time-out,
    or a transfer slower than 100 bytes a second for as long, fails. At most maxPendingBytes of
    the body wait to be read: past that the transfer pauses until the reader catches up.

    Closing a transfer whose host-name look-up is still running waits for the look-up to end
    (libcurl's resolver thread is joined): the reader's thread may be held there, but nobody who
    wakes it ever is. [worker thread, unless tagged] */
class CurlTransfer
{
public:
    struct Request
    {
        std::string url;
        std::vector<std::string> headers;   // "Name: value"
        int connectionTimeoutMs = 0;        // 0: libcurl's own
    };

    explicit CurlTransfer (const Request& request);
    ~CurlTransfer();

    /** Runs the request until the body begins, the transfer ends or `stop` is set. True when a
        response came (of any status) and the transfer was not stopped. */
    bool waitForResponse (const std::atomic<bool>& stop);

    /** Up to `maxBytes` of the body; 0 at its end, on an error or once `stop` is set. */
    int read (void* destination, int maxBytes, const std::atomic<bool>& stop);

    /** The final response's status (0 before one came). */
    int getStatusCode() const;

    /** The final response's "Date" header, empty without one. */
    const std::string& getDateHeader() const noexcept   { return dateHeader; }

    /** Ends a wait of the reader's at once. [any thread, while the transfer lives] */
    void wake() noexcept;

    static constexpr int pollMs = 1000;
    static constexpr std::size_t maxPendingBytes = 1 << 20;
    static constexpr int lowSpeedBytesPerSecond = 100;
    static constexpr long maxRedirects = 5;

private:
    bool hasPending() const noexcept   { return pendingStart < pending.size(); }

    /** Lets libcurl work once, then waits for the network (or wake()) if nothing came. */
    void step();

    static std::size_t receiveBody (char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t receiveHeader (char* data, std::size_t size, std::size_t count, void* self);

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    bool added = false;                // `easy` is in `multi`
    std::vector<char> pending;         // body received, not read yet, from pendingStart
    std::size_t pendingStart = 0;
    bool paused = false;               // libcurl holds body back until the reader catches up
    bool ended = false;
    bool failed = false;
    std::string dateHeader;

    CurlTransfer (const CurlTransfer&) = delete;
    CurlTransfer& operator= (const CurlTransfer&) = delete;
};
