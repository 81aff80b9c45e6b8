#pragma once

#include "streams/CurlTransfer.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <juce_core/juce_core.h>

/** One HTTP(S) download at a time for a worker thread, which another thread can cancel while
    the request connects or while the body is read.

    The worker calls open(), reads and close(); cancel() may come from any thread, at any time.
    Once cancelled, every later open() fails at once until rearm() is called.

    The request is a CurlTransfer, which only the worker ever drives or closes: cancel() sets a
    flag and wakes the worker out of its wait, and the worker then leaves the request within
    milliseconds. Closing a request whose host-name look-up has not ended holds the worker
    until it ends, never the thread that cancelled. A local file (a file:// URL, or a path)
    is read as it is.
*/
class WebDownload
{
public:
    WebDownload() = default;
    ~WebDownload();

    /** Opens `url` (GET) with the given extra request headers (lines "Name: value") and
        connection time-out, following up to 5 redirects. False when nothing could be opened
        or the download was cancelled. [worker thread] */
    bool open (const juce::URL& url, const juce::String& extraHeaders, int connectionTimeoutMs);

    /** The HTTP status of the open request (200 for a local file, 0 when nothing is open). [worker thread] */
    int getStatusCode() const noexcept    { return statusCode; }

    /** The last response's "Date" header, kept after close(); empty when it had none. [worker thread] */
    juce::String getDateHeader() const    { return dateHeader; }

    /** Reads up to `maxBytes` of the open body; 0 at its end, on an error or once cancelled. [worker thread] */
    int read (void* destination, int maxBytes);

    /** Closes what open() opened. [worker thread] */
    void close();

    /** Aborts the open request, and every later one until rearm(). [any thread] */
    void cancel();

    /** Allows downloads again after cancel(). [worker thread, while no download runs] */
    void rearm()                          { cancelled.store (false); }

    bool isCancelled() const noexcept     { return cancelled.load(); }

private:
    /** Hands the worker's request to cancel(), or takes it back (nullptr). [worker thread] */
    void publish (CurlTransfer* request);

    std::unique_ptr<CurlTransfer> transfer;         // [worker thread]
    std::unique_ptr<juce::InputStream> localFile;   // [worker thread]
    int statusCode = 0;                             // [worker thread]
    juce::String dateHeader;                        // [worker thread]

    std::mutex lock;                                // guards `wakeable` against cancel()
    CurlTransfer* wakeable = nullptr;               // `transfer`, while cancel() may wake it
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (WebDownload)
};
