#pragma once

#include "app/MetricsAddress.h"
#include "app/MetricsSnapshot.h"
#include "app/MetricsToken.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <optional>

struct mg_connection;
struct mg_context;

/** The HTTP server of a Prometheus probe (civetweb), answering GET requests for:

        /metrics       the latest snapshot in the Prometheus text format (MetricsExposition)
        /api/sources   the same snapshot as one JSON array of ReadingsLine objects (SourcesJson)

    The message thread publishes snapshots; the server's threads only ever read the latest one,
    under a lock held just to copy a pointer, so neither a slow nor a hostile client holds up
    the measurement or the window. Until the first snapshot both paths answer 503.

    Both are sent gzip-compressed to a client that takes it (GzipBody).

    Every input is bounded: a request's header at maxHeaderBytes (civetweb answers 400 beyond), its whole header
    within requestTimeoutMs of the connection (then the connection is closed), GET only and
    without a body (405 and 400 otherwise), workerThreads requests at once with
    connectionQueue more waiting, one request per connection. With a token every request needs
    "Authorization: Bearer <token>" (401 otherwise). stop() returns within civetweb's poll
    quantum (2 s), whatever the clients do.

    Create, start, publish and destroy on the message thread.
*/
class MetricsServer
{
public:
    static constexpr int workerThreads = 4;
    static constexpr int connectionQueue = 32;
    static constexpr int listenBacklog = 64;
    static constexpr int maxHeaderBytes = 8192;
    static constexpr int defaultRequestTimeoutMs = 5000;

    static constexpr const char* metricsPath = "/metrics";
    static constexpr const char* sourcesPath = "/api/sources";

    struct Settings
    {
        MetricsAddress address;                  // port 0: any free port (getPort tells which)
        std::optional<MetricsToken> token;       // none: no Authorization asked for
        int requestTimeoutMs = defaultRequestTimeoutMs;
    };

    enum class Outcome
    {
        serving,
        cannotListen   // the address is taken or cannot be bound; detail says
    };

    struct Started
    {
        Outcome outcome = Outcome::cannotListen;
        juce::String problem;
    };

    explicit MetricsServer (Settings settings);
    ~MetricsServer();

    /** Listens and serves from now on. */
    Started start();

    /** Stops serving; returns once the server's threads have ended. */
    void stop();

    /** The port it listens on; 0 before it serves. */
    int getPort() const noexcept   { return port; }

    /** Hands the server the snapshot later requests are answered with. [message thread] */
    void publish (std::shared_ptr<const MetricsSnapshot> snapshot);

private:
    static int handleRequest (mg_connection* connection, void* server);   // [server thread]
    int answer (mg_connection* connection) const;                         // [server thread]
    std::shared_ptr<const MetricsSnapshot> latest() const;                // [server thread]

    const Settings settings;
    mg_context* context = nullptr;
    int port = 0;

    mutable std::mutex snapshotLock;
    std::shared_ptr<const MetricsSnapshot> snapshot;   // guarded by snapshotLock

    JUCE_DECLARE_NON_COPYABLE (MetricsServer)
};
