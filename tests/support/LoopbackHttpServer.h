#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{
    /** A small HTTP/1.1 server on 127.0.0.1 for tests, on an ephemeral port.

        It serves the files of a folder (GET and HEAD, with single byte ranges) and bodies set
        in memory, and it can be told to misbehave per path: stall before answering, stall or
        cut the connection after part of the body, or answer with an error status. Every
        request is recorded (method, path, query, headers) and counted per path. Every answer
        carries "Connection: close".

        The server runs from construction to destruction; the destructor stops it, ends every
        stalled connection and joins all its threads.

        Example:
            LoopbackHttpServer server (folder.getFullPathName().toStdString());
            server.setBehaviour ("/song.mp3", { Behaviour::Kind::stallAfterBytes, 100000 });
            decoder.start (server.url ("/song.mp3"));
    */
    class LoopbackHttpServer
    {
    public:
        struct Behaviour
        {
            enum class Kind
            {
                serve,              // answer normally
                stallBeforeHeaders, // read the request, then never answer
                stallAfterBytes,    // send the headers and `bytes` of the body, then send nothing more
                cutAfterBytes,      // send the headers and `bytes` of the body, then close the connection
                status,             // answer with `statusCode` and an empty body
                closeAtOnce,        // close the connection without answering
                endless,            // send the body again and again, without a length, until the client goes
                trickle             // send the body one byte every `intervalMs`
            };

            Kind kind = Kind::serve;
            std::size_t bytes = 0;
            int statusCode = 500;
            int intervalMs = 0;
        };

        struct Request
        {
            std::string method, target, path, query;
            std::map<std::string, std::string> headers;   // names in lower case
        };

        /** Serves files from rootFolder (may be empty: only bodies set in memory). */
        explicit LoopbackHttpServer (std::string rootFolder = {});
        ~LoopbackHttpServer();

        LoopbackHttpServer (const LoopbackHttpServer&) = delete;
        LoopbackHttpServer& operator= (const LoopbackHttpServer&) = delete;

        int port() const noexcept    { return listenPort; }

        /** "http://127.0.0.1:PORT" followed by pathAndQuery (which starts with '/'). */
        std::string url (const std::string& pathAndQuery) const;

        /** Serves this body at this path (instead of a file); may be changed at any time. */
        void setBody (const std::string& path, std::string body,
                      std::string contentType = "application/octet-stream");

        /** Misbehaves on this path ("*" for every path without its own behaviour) for the next
            `times` requests (negative: until changed). */
        void setBehaviour (const std::string& path, Behaviour behaviour, int times = -1);
        void clearBehaviour (const std::string& path);

        /** Answers carry a "Date" header of a clock this many seconds ahead of ours (0: no header). */
        void setClockOffset (int seconds) noexcept    { clockOffsetSeconds = seconds; }

        /** Ends every connection that is stalled now. */
        void releaseStalls();

        int requestCount (const std::string& path) const;
        int totalRequestCount() const;
        std::vector<Request> requests() const;

        /** Connections currently held in a stall. */
        int stalledConnections() const noexcept   { return stalled.load(); }

        /** A URL on a loopback port with nothing listening: connecting to it is refused. */
        static std::string refusedUrl (const std::string& pathAndQuery);

    private:
        struct Rule { Behaviour behaviour; int remaining; };
        struct Body { std::string data, contentType; bool found = false; };

        void acceptLoop();
        void serveConnection (int fd);
        Behaviour takeBehaviour (const std::string& path);
        Body findBody (const std::string& path) const;
        void answer (int fd, const Request& request, const Behaviour& behaviour);
        void stallUntilReleased();
        void sendEndlessly (int fd, const Body& body);
        void trickle (int fd, const char* data, std::size_t size, int intervalMs);
        void forgetConnection (int fd);

        std::string root;
        int listenFd = -1;
        int listenPort = 0;
        std::atomic<bool> stopping { false };
        std::atomic<int> stalled { 0 };
        std::atomic<int> clockOffsetSeconds { 0 };
        std::thread acceptThread;

        mutable std::mutex lock;
        std::condition_variable stallReleased;
        int stallGeneration = 0;
        std::map<std::string, Body> bodies;
        std::map<std::string, Rule> rules;
        std::vector<Request> log;
        std::vector<int> openConnections;
        std::vector<std::thread> connectionThreads;
    };
}
