#include "streams/WebDownload.h"

WebDownload::~WebDownload()
{
    close();
}

bool WebDownload::open (const juce::URL& url, const juce::String& extraHeaders, int connectionTimeoutMs)
{
    close();
    dateHeader.clear();

    if (url.isLocalFile())
    {
        localFile = url.getLocalFile().createInputStream();
        statusCode = localFile != nullptr ? 200 : 0;
        return localFile != nullptr && ! isCancelled();
    }

    if (isCancelled())
        return false;

    CurlTransfer::Request request;
    request.url = url.toString (true).toStdString();
    request.connectionTimeoutMs = connectionTimeoutMs;

    for (const auto& line : juce::StringArray::fromLines (extraHeaders))
        if (line.trim().isNotEmpty())
            request.headers.push_back (line.trim().toStdString());

    transfer = std::make_unique<CurlTransfer> (request);
    publish (transfer.get());

    if (! transfer->waitForResponse (cancelled))
    {
        close();
        return false;
    }

    statusCode = transfer->getStatusCode();
    dateHeader = juce::String (transfer->getDateHeader());
    return true;
}

int WebDownload::read (void* destination, int maxBytes)
{
    if (isCancelled())
        return 0;

    if (localFile != nullptr)
        return localFile->read (destination, maxBytes);

    return transfer != nullptr ? transfer->read (destination, maxBytes, cancelled) : 0;
}

void WebDownload::close()
{
    statusCode = 0;
    localFile.reset();
    publish (nullptr);
    transfer.reset();
}

void WebDownload::cancel()
{
    cancelled.store (true);

    const std::lock_guard<std::mutex> guard (lock);

    if (wakeable != nullptr)
        wakeable->wake();
}

void WebDownload::publish (CurlTransfer* request)
{
    const std::lock_guard<std::mutex> guard (lock);
    wakeable = request;
}
