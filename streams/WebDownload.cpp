#include "streams/WebDownload.h"

#include <atomic>
#include <thread>

namespace
{
    std::atomic<int> cancelsUnfinished { 0 };   // see WebDownload::countCancelsUnfinished()
}

#if JUCE_WINDOWS
namespace
{
    /** WinINet: closing the request's handle (cancel) ends a waiting call, nothing more is needed. */
    void prepareWake() {}
    void wake (juce::Thread::ThreadID) {}
}
#else
#include <csignal>
#include <pthread.h>

namespace
{
    /** The signal that wakes a worker out of select(). Its handler does nothing; SA_RESTART
        lets every other interrupted system call carry on as if nothing happened, while
        select() always returns early with EINTR. */
    int wakeSignal()
    {
        static const int number = []
        {
            const int sig = SIGRTMIN + 4;
            struct sigaction action {};
            action.sa_handler = [] (int) {};
            sigemptyset (&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction (sig, &action, nullptr);
            return sig;
        }();

        return number;
    }

    void prepareWake()
    {
        wakeSignal();
    }

    /** JUCE's thread id of a POSIX thread is its pthread_t. */
    void wake (juce::Thread::ThreadID worker)
    {
        pthread_kill ((pthread_t) worker, wakeSignal());
    }
}
#endif

WebDownload::~WebDownload()
{
    close();
}

template <typename Call>
auto WebDownload::wakeable (Call&& call)
{
    {
        const juce::ScopedLock sl (lock);
        worker = juce::Thread::getCurrentThreadId();
        workerInsideCall = true;
    }

    auto result = call();

    const juce::ScopedLock sl (lock);
    workerInsideCall = false;
    return result;
}

bool WebDownload::open (const juce::URL& url, const juce::String& extraHeaders, int connectionTimeoutMs)
{
    close();
    dateHeader.clear();
    prepareWake();

    if (url.isLocalFile())
    {
        adopt (url.getLocalFile().createInputStream(), nullptr);
        statusCode = stream != nullptr ? 200 : 0;
        return stream != nullptr && ! isCancelled();
    }

    auto web = std::make_shared<juce::WebInputStream> (url, false);

    if (extraHeaders.isNotEmpty())
        web->withExtraHeaders (extraHeaders);

    web->withConnectionTimeout (connectionTimeoutMs);
    web->withNumRedirectsToFollow (5);

    auto* request = web.get();
    adopt (std::move (web), request);

    if (isCancelled() || ! wakeable ([request] { return request->connect (nullptr); })
        || request->isError() || isCancelled())
    {
        close();
        return false;
    }

    statusCode = request->getStatusCode();
    const auto headers = request->getResponseHeaders();

    for (const auto& name : headers.getAllKeys())
        if (name.equalsIgnoreCase ("Date"))
            dateHeader = headers[name];

    return true;
}

int WebDownload::read (void* destination, int maxBytes)
{
    if (stream == nullptr || isCancelled())
        return 0;

    return wakeable ([&] { return stream->read (destination, maxBytes); });
}

juce::String WebDownload::readEntireStreamAsString()
{
    if (stream == nullptr || isCancelled())
        return {};

    return wakeable ([this] { return stream->readEntireStreamAsString(); });
}

void WebDownload::close()
{
    statusCode = 0;
    adopt (nullptr, nullptr);
}

int WebDownload::countCancelsUnfinished() noexcept
{
    return cancelsUnfinished.load();
}

void WebDownload::cancel()
{
    const juce::ScopedLock sl (lock);
    cancelled.store (true);

    // The thread holds the stream, so the worker may drop it meanwhile; the stream is freed
    // before the thread counts itself finished.
    if (webStream != nullptr)
    {
        cancelsUnfinished.fetch_add (1);

        std::thread ([request = stream, web = webStream]() mutable
        {
            web->cancel();
            request.reset();
            cancelsUnfinished.fetch_sub (1);
        }).detach();
    }

    // The worker is alive while it is inside a call: it clears the flag under this lock first.
    if (workerInsideCall && webStream != nullptr)
        wake (worker);
}

void WebDownload::adopt (std::shared_ptr<juce::InputStream> newStream, juce::WebInputStream* web)
{
    std::shared_ptr<juce::InputStream> old;

    {
        const juce::ScopedLock sl (lock);
        old = std::exchange (stream, std::move (newStream));
        webStream = web;
    }
}
