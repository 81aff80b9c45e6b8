#pragma once

#include <atomic>
#include <memory>

#include <juce_core/juce_core.h>

/** One HTTP(S) download at a time for a worker thread, which another thread can cancel while
    the request connects or while the body is read.

    The worker calls open(), reads and close(); cancel() may come from any thread, at any time.
    Once cancelled, every later open() fails at once until rearm() is called.

    Cancelling a web request closes its connection, but on Linux the worker may be waiting in
    select() for up to a second on the closed socket. cancel() therefore also wakes the worker
    with a signal while it is inside a request, so that it returns within milliseconds. (On
    Windows, closing the request's handle ends a waiting call by itself.)

    Closing a connection can itself block until a host-name look-up in progress ends, which
    may be never: cancel() closes it on a short-lived thread of its own and returns at once.
*/
class WebDownload
{
public:
    WebDownload() = default;
    ~WebDownload();

    /** Opens `url` (GET) with the given extra request headers and connection time-out, following
        up to 5 redirects. False when nothing could be opened or the download was cancelled.
        [worker thread] */
    bool open (const juce::URL& url, const juce::String& extraHeaders, int connectionTimeoutMs);

    /** The HTTP status of the open request (200 for a local file, 0 when nothing is open). [worker thread] */
    int getStatusCode() const noexcept    { return statusCode; }

    /** The last response's "Date" header, kept after close(); empty when it had none. [worker thread] */
    juce::String getDateHeader() const    { return dateHeader; }

    /** Reads up to `maxBytes` of the open body; 0 at its end, on an error or once cancelled. [worker thread] */
    int read (void* destination, int maxBytes);

    /** The rest of the open body as text (empty when nothing is open). [worker thread] */
    juce::String readEntireStreamAsString();

    /** Closes what open() opened. [worker thread] */
    void close();

    /** Aborts the open request, and every later one until rearm(). [any thread] */
    void cancel();

    /** Allows downloads again after cancel(). [worker thread, while no download runs] */
    void rearm()                          { cancelled.store (false); }

    bool isCancelled() const noexcept     { return cancelled.load(); }

    /** Cancelling threads that have not ended yet: each holds its stream until it ends, so a
        process that ends meanwhile may still be inside libcurl. [any thread] */
    static int countCancelsUnfinished() noexcept;

private:
    void adopt (std::shared_ptr<juce::InputStream> newStream, juce::WebInputStream* web);

    /** Runs one blocking call of the request while cancel() may wake the worker out of it. */
    template <typename Call>
    auto wakeable (Call&& call);

    juce::CriticalSection lock;                     // guards the fields below against cancel()
    std::shared_ptr<juce::InputStream> stream;      // shared with a cancelling thread while it cancels
    juce::WebInputStream* webStream = nullptr;      // `stream` when it is a web request
    bool workerInsideCall = false;
    int statusCode = 0;                             // [worker thread]
    juce::String dateHeader;                        // [worker thread]
    juce::Thread::ThreadID worker = nullptr;       // the thread inside a call, woken by cancel()
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (WebDownload)
};
