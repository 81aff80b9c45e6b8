#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{
    /** An HTTP proxy on 127.0.0.1 that takes only CONNECT requests to 127.0.0.1 and relays the
        tunnel both ways, as a web proxy does for https. It counts the tunnels it opened. Runs
        from construction to destruction; the destructor ends every tunnel and joins its threads. */
    class LoopbackConnectProxy
    {
    public:
        LoopbackConnectProxy();
        ~LoopbackConnectProxy();

        LoopbackConnectProxy (const LoopbackConnectProxy&) = delete;
        LoopbackConnectProxy& operator= (const LoopbackConnectProxy&) = delete;

        /** "http://127.0.0.1:PORT", as http_proxy takes it. */
        std::string address() const;

        int tunnelsOpened() const noexcept   { return tunnels.load(); }

    private:
        void acceptLoop();
        void serve (int clientFd);

        int listenFd = -1;
        int listenPort = 0;
        std::atomic<bool> stopping { false };
        std::atomic<int> tunnels { 0 };
        std::thread acceptThread;
        std::mutex lock;
        std::vector<int> openSockets;
        std::vector<std::thread> connectionThreads;
    };
}
