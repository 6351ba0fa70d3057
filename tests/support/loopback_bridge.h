#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korivane::test {

// A loopback bridge on an ephemeral port: answers each connection with the scripted reply for the
// query it received (or closes, or never answers), and records the queries.
class LoopbackBridge {
public:
    LoopbackBridge()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackBridge()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }

    std::uint16_t port = 0;
    // Raw bytes sent for a query ("state", "tools" …); a query without an entry is closed unanswered.
    std::map<std::string, std::string> replies;
    std::vector<std::string> queries;

private:
    void serve()
    {
        while (!m_stop) {
            int const client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char c = 0;
            while (::recv(client, &c, 1, 0) == 1 && c != '\n')
                request += c;
            queries.push_back(request);
            auto const q = request.substr(request.find(":\"") + 2);
            auto const name = q.substr(0, q.find('"'));
            if (auto const reply = replies.find(name); reply != replies.end())
                ::send(client, reply->second.data(), reply->second.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_listener = -1;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace korivane::test
