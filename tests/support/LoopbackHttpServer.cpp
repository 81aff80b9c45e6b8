#include "LoopbackHttpServer.h"
#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport
{
    namespace
    {
        std::string lowerCase (std::string s)
        {
            std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
            return s;
        }

        std::string trim (const std::string& s)
        {
            const auto first = s.find_first_not_of (" \t\r\n");
            const auto last = s.find_last_not_of (" \t\r\n");
            return first == std::string::npos ? std::string() : s.substr (first, last - first + 1);
        }

        /** Reads up to the end of the request head; false if the peer closed or the server stops. */
        bool readRequestHead (int fd, const std::atomic<bool>& stopping, std::string& head)
        {
            char buffer[4096];

            while (head.find ("\r\n\r\n") == std::string::npos)
            {
                if (stopping.load())
                    return false;

                pollfd p { fd, POLLIN, 0 };
                if (::poll (&p, 1, 50) <= 0)
                    continue;

                const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
                if (n <= 0)
                    return false;

                head.append (buffer, (std::size_t) n);
            }

            return true;
        }

        LoopbackHttpServer::Request parseRequest (const std::string& head)
        {
            LoopbackHttpServer::Request request;
            std::istringstream lines (head);
            std::string line;
            std::getline (lines, line);
            std::istringstream (line) >> request.method >> request.target;

            const auto queryStart = request.target.find ('?');
            request.path = request.target.substr (0, queryStart);
            if (queryStart != std::string::npos)
                request.query = request.target.substr (queryStart + 1);

            while (std::getline (lines, line))
            {
                const auto colon = line.find (':');
                if (colon != std::string::npos)
                    request.headers[lowerCase (trim (line.substr (0, colon)))] = trim (line.substr (colon + 1));
            }

            return request;
        }

        std::string contentTypeFor (const std::string& path)
        {
            static const std::map<std::string, std::string> types {
                { "m3u8", "application/vnd.apple.mpegurl" }, { "mpd", "application/dash+xml" },
                { "ts", "video/mp2t" }, { "mp4", "video/mp4" }, { "m4s", "video/iso.segment" },
                { "m4a", "audio/mp4" }, { "mp3", "audio/mpeg" }, { "aac", "audio/aac" },
                { "wav", "audio/wav" }, { "xml", "text/xml" } };

            const auto dot = path.rfind ('.');
            const auto found = dot == std::string::npos ? types.end() : types.find (path.substr (dot + 1));
            return found == types.end() ? "application/octet-stream" : found->second;
        }

        std::string statusText (int code)
        {
            switch (code)
            {
                case 200: return "OK";
                case 206: return "Partial Content";
                case 404: return "Not Found";
                case 416: return "Range Not Satisfiable";
                case 503: return "Service Unavailable";
                default:  return "Error";
            }
        }

        /** The byte range [first, last] asked for by a "Range: bytes=a-b" header; false if none. */
        bool parseRange (const std::string& header, std::size_t size, std::size_t& first, std::size_t& last)
        {
            if (header.rfind ("bytes=", 0) != 0)
                return false;

            const auto dash = header.find ('-', 6);
            if (dash == std::string::npos || dash == 6)
                return false;

            first = std::stoull (header.substr (6, dash - 6));
            const auto end = header.substr (dash + 1);
            last = end.empty() ? size - 1 : std::min<std::size_t> (std::stoull (end), size - 1);
            return true;
        }
    }

    LoopbackHttpServer::LoopbackHttpServer (std::string rootFolder) : root (std::move (rootFolder))
    {
        listenFd = bindLoopbackSocket (SOCK_STREAM, listenPort);

        if (::listen (listenFd, 64) != 0)
        {
            ::close (listenFd);
            throw std::runtime_error ("listen() failed");
        }

        acceptThread = std::thread ([this] { acceptLoop(); });
    }

    LoopbackHttpServer::~LoopbackHttpServer()
    {
        stopping = true;
        ::shutdown (listenFd, SHUT_RDWR);
        acceptThread.join();
        ::close (listenFd);

        std::vector<std::thread> threads;
        {
            const std::lock_guard<std::mutex> guard (lock);
            for (const int fd : openConnections)
                ::shutdown (fd, SHUT_RDWR);

            ++stallGeneration;
            threads.swap (connectionThreads);
        }

        stallReleased.notify_all();

        for (auto& t : threads)
            t.join();
    }

    std::string LoopbackHttpServer::url (const std::string& pathAndQuery) const
    {
        return "http://127.0.0.1:" + std::to_string (listenPort) + pathAndQuery;
    }

    std::string LoopbackHttpServer::refusedUrl (const std::string& pathAndQuery)
    {
        // Bound but never listening, then released.
        return "http://127.0.0.1:" + std::to_string (freeLoopbackPort (SOCK_STREAM)) + pathAndQuery;
    }

    void LoopbackHttpServer::setBody (const std::string& path, std::string body, std::string contentType)
    {
        const std::lock_guard<std::mutex> guard (lock);
        bodies[path] = Body { std::move (body), std::move (contentType), true };
    }

    void LoopbackHttpServer::setBehaviour (const std::string& path, Behaviour behaviour, int times)
    {
        const std::lock_guard<std::mutex> guard (lock);
        rules[path] = Rule { behaviour, times };
    }

    void LoopbackHttpServer::clearBehaviour (const std::string& path)
    {
        const std::lock_guard<std::mutex> guard (lock);
        rules.erase (path);
    }

    void LoopbackHttpServer::releaseStalls()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            ++stallGeneration;
        }
        stallReleased.notify_all();
    }

    int LoopbackHttpServer::requestCount (const std::string& path) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return (int) std::count_if (log.begin(), log.end(), [&] (const Request& r) { return r.path == path; });
    }

    int LoopbackHttpServer::totalRequestCount() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return (int) log.size();
    }

    std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return log;
    }

    void LoopbackHttpServer::acceptLoop()
    {
        while (! stopping.load())
        {
            const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
            {
                if (stopping.load())
                    return;
                continue;
            }

            const std::lock_guard<std::mutex> guard (lock);
            if (stopping.load())
            {
                ::close (fd);
                return;
            }

            openConnections.push_back (fd);
            connectionThreads.emplace_back ([this, fd] { serveConnection (fd); });
        }
    }

    void LoopbackHttpServer::serveConnection (int fd)
    {
        std::string head;

        if (readRequestHead (fd, stopping, head))
        {
            auto request = parseRequest (head);
            Behaviour behaviour;
            {
                const std::lock_guard<std::mutex> guard (lock);
                log.push_back (request);
            }
            behaviour = takeBehaviour (request.path);
            answer (fd, request, behaviour);
        }

        forgetConnection (fd);
    }

    void LoopbackHttpServer::forgetConnection (int fd)
    {
        const std::lock_guard<std::mutex> guard (lock);
        openConnections.erase (std::remove (openConnections.begin(), openConnections.end(), fd),
                               openConnections.end());
        ::close (fd);
    }

    LoopbackHttpServer::Behaviour LoopbackHttpServer::takeBehaviour (const std::string& path)
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto rule = rules.find (path);
        if (rule == rules.end())
            rule = rules.find ("*");
        if (rule == rules.end())
            return {};

        const auto behaviour = rule->second.behaviour;
        if (rule->second.remaining > 0 && --rule->second.remaining == 0)
            rules.erase (rule);

        return behaviour;
    }

    LoopbackHttpServer::Body LoopbackHttpServer::findBody (const std::string& path) const
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            const auto found = bodies.find (path);
            if (found != bodies.end())
                return found->second;
        }

        if (root.empty() || path.find ("..") != std::string::npos)
            return {};

        std::ifstream file (root + path, std::ios::binary);
        if (! file)
            return {};

        std::ostringstream data;
        data << file.rdbuf();
        return Body { data.str(), contentTypeFor (path), true };
    }

    void LoopbackHttpServer::stallUntilReleased()
    {
        std::unique_lock<std::mutex> guard (lock);
        const int generation = stallGeneration;
        ++stalled;
        stallReleased.wait (guard, [&] { return stallGeneration != generation || stopping.load(); });
        --stalled;
    }

    void LoopbackHttpServer::sendEndlessly (int fd, const Body& body)
    {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + body.contentType + "\r\nConnection: close\r\n\r\n";

        if (body.data.empty() || ! sendAll (fd, head.data(), head.size()))
            return;

        while (! stopping.load() && sendAll (fd, body.data.data(), body.data.size()))
        {
        }
    }

    void LoopbackHttpServer::trickle (int fd, const char* data, std::size_t size, int intervalMs)
    {
        for (std::size_t i = 0; i < size && ! stopping.load(); ++i)
        {
            if (! sendAll (fd, data + i, 1))
                return;

            std::unique_lock<std::mutex> guard (lock);
            const int generation = stallGeneration;
            stallReleased.wait_for (guard, std::chrono::milliseconds (intervalMs),
                                    [&] { return stallGeneration != generation || stopping.load(); });
        }
    }

    void LoopbackHttpServer::answer (int fd, const Request& request, const Behaviour& behaviour)
    {
        using Kind = Behaviour::Kind;

        if (behaviour.kind == Kind::closeAtOnce)
            return;

        if (behaviour.kind == Kind::stallBeforeHeaders)
            return stallUntilReleased();

        const auto body = findBody (request.path);

        if (behaviour.kind == Kind::endless)
            return sendEndlessly (fd, body);
        int code = behaviour.kind == Kind::status ? behaviour.statusCode : (body.found ? 200 : 404);
        std::size_t first = 0, last = body.data.empty() ? 0 : body.data.size() - 1;
        std::string extraHeaders;

        if (code == 200 && ! body.data.empty())
        {
            const auto range = request.headers.find ("range");
            if (range != request.headers.end() && parseRange (range->second, body.data.size(), first, last))
            {
                code = first < body.data.size() ? 206 : 416;
                if (code == 206)
                    extraHeaders = "Content-Range: bytes " + std::to_string (first) + "-" + std::to_string (last)
                                 + "/" + std::to_string (body.data.size()) + "\r\n";
            }
        }

        if (const auto offset = clockOffsetSeconds.load(); offset != 0)
        {
            const std::time_t now = std::time (nullptr) + offset;
            std::tm utc {};
            gmtime_r (&now, &utc);
            char date[64] = {};
            std::strftime (date, sizeof (date), "%a, %d %b %Y %H:%M:%S GMT", &utc);
            extraHeaders += std::string ("Date: ") + date + "\r\n";
        }

        const bool hasBody = code == 200 || code == 206;
        const std::size_t length = hasBody && ! body.data.empty() ? last - first + 1 : 0;

        std::string head = "HTTP/1.1 " + std::to_string (code) + " " + statusText (code) + "\r\n"
                         + "Content-Type: " + (hasBody ? body.contentType : std::string ("text/plain")) + "\r\n"
                         + "Content-Length: " + std::to_string (length) + "\r\n"
                         + "Accept-Ranges: bytes\r\n" + extraHeaders + "Connection: close\r\n\r\n";

        if (! sendAll (fd, head.data(), head.size()) || request.method == "HEAD" || length == 0)
            return;

        const bool partial = behaviour.kind == Kind::stallAfterBytes || behaviour.kind == Kind::cutAfterBytes;
        const auto toSend = partial ? std::min (length, behaviour.bytes) : length;

        if (behaviour.kind == Kind::trickle)
            return trickle (fd, body.data.data() + first, toSend, behaviour.intervalMs);

        if (! sendAll (fd, body.data.data() + first, toSend))
            return;

        if (behaviour.kind == Kind::stallAfterBytes)
            stallUntilReleased();
    }
}
