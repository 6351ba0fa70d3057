/*
 * Runs one thread that accepts loopback connections and sends a byte to each on a fixed schedule.
 * The constructor obtains the port and starts the thread; the destructor wakes it through an
 * eventfd and joins it. The connections belong to serve(), so they close when it returns.
 */
#include "support/trickling_listener.h"

#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korivane::test {

TricklingListener::TricklingListener(char byte, std::chrono::milliseconds interval)
    : m_byte(byte), m_interval(interval), m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener.get(), 16);
    // The port was bound as 0, which lets the kernel choose a free one; getsockname reads it back.
    socklen_t length = sizeof address;
    ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

TricklingListener::~TricklingListener()
{
    std::uint64_t const one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);
    m_thread.join();
}

void TricklingListener::serve()
{
    std::vector<UniqueFd> connections;
    auto next = std::chrono::steady_clock::now();
    while (true) {
        pollfd watched[] = { { m_wake.get(), POLLIN, 0 }, { m_listener.get(), POLLIN, 0 } };
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on 0; a past moment gives 0,
        // as a negative time-out would wait without end.
        auto const left =
            std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        ::poll(watched, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (watched[0].revents != 0)
            return;
        if (watched[1].revents != 0)
            connections.emplace_back(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (std::chrono::steady_clock::now() < next)
            continue;
        next += m_interval;
        // MSG_DONTWAIT keeps a full socket buffer from stalling the other connections, and
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        for (auto const& connection : connections)
            if (::send(connection.get(), &m_byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                ++m_sent;
    }
}

} // namespace korivane::test
