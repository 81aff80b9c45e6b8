/*
 * Runs an embedded civetweb server that answers on its own threads from the snapshot last
 * published by the message thread. start() sets bounded options and one handler for every path.
 * answer() checks token, method, body and path in that order before building the text, and
 * respond() sends one complete response. Snapshots pass between threads as shared pointers swapped
 * and copied under snapshotLock.
 */
#include "app/MetricsServer.h"

#include "app/GzipBody.h"
#include "app/MetricsExposition.h"
#include "app/SourcesJson.h"

#include <civetweb.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{
    /** The statuses it answers with. */
    enum HttpStatus : int
    {
        httpOk = 200, httpBadRequest = 400, httpUnauthorised = 401, httpNotFound = 404,
        httpMethodNotAllowed = 405, httpUnavailable = 503
    };

    constexpr std::size_t errorTextBytes = 256;   // civetweb's reason why it cannot start

    /** One whole response, with a length, and the connection closed after it. [server thread] */
    /** civetweb as Debian builds it writes each response's Date header through gmtime(), whose
        result is one buffer for the whole process: the server threads make their headers one at
        a time. [server thread] */
    std::mutex responseHeaderLock;

    // The lock covers only the header. A slow client's body write in mg_write holds up its own
    // thread, not other threads' headers. Content-Length is the size of the body as sent, which is
    // the compressed size with gzip.
    int respond (mg_connection* connection, int status, const char* contentType, const std::string& body,
                 const std::vector<std::pair<const char*, const char*>>& extraHeaders = {})
    {
        {
            const std::lock_guard<std::mutex> oneAtATime (responseHeaderLock);
            mg_response_header_start (connection, status);
            mg_response_header_add (connection, "Content-Type", contentType, -1);
            mg_response_header_add (connection, "Content-Length", std::to_string (body.size()).c_str(), -1);
            mg_response_header_add (connection, "Cache-Control", "no-store", -1);

            for (const auto& [name, value] : extraHeaders)
                mg_response_header_add (connection, name, value, -1);

            mg_response_header_send (connection);
        }

        mg_write (connection, body.data(), body.size());
        return status;
    }

    int respondPlain (mg_connection* connection, int status, const std::string& text,
                      const std::vector<std::pair<const char*, const char*>>& extraHeaders = {})
    {
        // The added newline ends the text's line, and Content-Length counts it.
        return respond (connection, status, "text/plain; charset=utf-8", text + "\n", extraHeaders);
    }

    /** Civetweb's own messages would let any client fill the error output: they are dropped. */
    int dropLogMessage (const mg_connection*, const char*)   { return 1; }
}

MetricsServer::MetricsServer (Settings s) : settings (std::move (s)) {}

MetricsServer::~MetricsServer()
{
    stop();
}

MetricsServer::Started MetricsServer::start()
{
    // A second start while serving changes nothing and reports serving again.
    if (context != nullptr)
        return { Outcome::serving, {} };

    // Paired with mg_exit_library, here on failure or in stop().
    mg_init_library (0);

    const auto listening = settings.address.text().toStdString();
    const auto threads = std::to_string (workerThreads);
    const auto queue = std::to_string (connectionQueue);
    const auto backlog = std::to_string (listenBacklog);
    const auto headerBytes = std::to_string (maxHeaderBytes);
    const auto timeout = std::to_string (settings.requestTimeoutMs);

    // The array points into the strings above, so they must live until mg_start2 returns, and the
    // trailing nullptr ends the name-value list. With keep-alive off, each connection carries one
    // request.
    const char* options[] = {
        "listening_ports", listening.c_str(),
        "num_threads", threads.c_str(),
        "connection_queue", queue.c_str(),
        "listen_backlog", backlog.c_str(),
        "max_request_size", headerBytes.c_str(),
        "request_timeout_ms", timeout.c_str(),
        "enable_keep_alive", "no",
        "linger_timeout_ms", "0",
        nullptr
    };

    mg_callbacks callbacks {};
    callbacks.log_message = dropLogMessage;

    mg_init_data init {};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;

    unsigned code = 0;
    char text[errorTextBytes] = {};
    mg_error_data error {};
    error.code = &code;
    error.text = text;
    error.text_buffer_size = sizeof (text);

    context = mg_start2 (&init, &error);

    if (context == nullptr)
    {
        mg_exit_library();
        return { Outcome::cannotListen, "cannot serve metrics on " + settings.address.text() + " (" + juce::String (text) + ")" };
    }

    // Registered on "/" so every path reaches answer(), which itself answers 404 for anything but
    // the two paths.
    mg_set_request_handler (context, "/", handleRequest, this);

    mg_server_port ports[1] {};
    // With port 0 the system picks a free port; this reads the one bound, or 0 if none is
    // reported.
    port = mg_get_server_ports (context, 1, ports) == 1 ? ports[0].port : 0;
    return { Outcome::serving, {} };
}

void MetricsServer::stop()
{
    if (context == nullptr)
        return;

    // mg_stop returns after the worker threads end, so no answer() runs past this line.
    mg_stop (context);
    context = nullptr;
    port = 0;
    mg_exit_library();
}

void MetricsServer::publish (std::shared_ptr<const MetricsSnapshot> next)
{
    const std::lock_guard<std::mutex> lock (snapshotLock);
    snapshot.swap (next);
    // The one replaced is freed here, outside of nothing a server thread waits on but this lock.
}

std::shared_ptr<const MetricsSnapshot> MetricsServer::latest() const
{
    // Copying the pointer under the lock lets a request keep its snapshot alive after publish
    // replaces it.
    const std::lock_guard<std::mutex> lock (snapshotLock);
    return snapshot;
}

int MetricsServer::handleRequest (mg_connection* connection, void* server)
{
    return static_cast<const MetricsServer*> (server)->answer (connection);
}

int MetricsServer::answer (mg_connection* connection) const
{
    const auto* request = mg_get_request_info (connection);

    // The token is checked first, so a client without it gets 401 whatever method or path it asks
    // for.
    if (settings.token.has_value() && ! settings.token->isAuthorisedBy (mg_get_header (connection, "Authorization")))
        return respondPlain (connection, httpUnauthorised, "a bearer token is needed", { { "WWW-Authenticate", "Bearer" } });

    if (std::strcmp (request->request_method, "GET") != 0)
        return respondPlain (connection, httpMethodNotAllowed, "GET only", { { "Allow", "GET" } });

    if (request->content_length > 0 || mg_get_header (connection, "Transfer-Encoding") != nullptr)
        return respondPlain (connection, httpBadRequest, "a GET without a body only");

    // Paths compare exactly: "/metrics/" gets 404.
    const bool metrics = std::strcmp (request->local_uri, metricsPath) == 0;

    if (! metrics && std::strcmp (request->local_uri, sourcesPath) != 0)
        return respondPlain (connection, httpNotFound, "not found; try " + std::string (metricsPath) + " or " + sourcesPath);

    const auto current = latest();

    // Until the first publish the pointer is null, and both paths answer 503.
    if (current == nullptr)
        return respondPlain (connection, httpUnavailable, "no readings yet");

    // The text is made here, on this server thread, from the snapshot it holds.
    const auto text = metrics ? MetricsExposition::textOf (*current) : SourcesJson::textOf (*current);
    const auto contentType = metrics ? MetricsExposition::contentType : SourcesJson::contentType;

    if (GzipBody::isAccepted (mg_get_header (connection, "Accept-Encoding")))
        return respond (connection, httpOk, contentType, GzipBody::compress (text),
                        { { "Content-Encoding", "gzip" }, { "Vary", "Accept-Encoding" } });

    // Vary is sent on both answers, so a cache keeps compressed and plain bodies apart.
    return respond (connection, httpOk, contentType, text, { { "Vary", "Accept-Encoding" } });
}
