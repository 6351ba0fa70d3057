#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "util/clock.h"
#include "util/file_io.h"

namespace korivane::test {

// A loopback listener on an ephemeral port that answers every connection it takes with one byte of
// `byte` per interval, forever, and never a line feed: a local program that keeps a reader busy
// without ever letting a single read time out. Its connections close when it is dropped.
class TricklingListener {
public:
    explicit TricklingListener(char byte = ' ',
                               std::chrono::milliseconds interval = std::chrono::milliseconds(50));
    ~TricklingListener();
    TricklingListener(TricklingListener const&) = delete;
    TricklingListener& operator=(TricklingListener const&) = delete;

    std::uint16_t port = 0;
    // Bytes sent so far, over every connection.
    std::size_t bytes_sent() const { return m_sent.load(); }

private:
    void serve();

    char m_byte;
    std::chrono::milliseconds m_interval;
    UniqueFd m_listener;
    UniqueFd m_wake;
    std::atomic<std::size_t> m_sent { 0 };
    std::thread m_thread;
};

// Waits until the listener has sent a few bytes, each well within one read's time-out, so that only
// a deadline can end a reader held by it; then moves `clock` on by `step` until `done` is ready.
// Answers whether it became ready within a generous real limit (10 s).
template<class Done>
bool ready_once_the_clock_passes(TricklingListener const& trickling, ManualClock& clock,
                                 std::chrono::milliseconds step, Done& done)
{
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (trickling.bytes_sent() < 3 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (std::chrono::steady_clock::now() < limit) {
        clock.advance(step);
        if (done.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready)
            return true;
    }
    return false;
}

} // namespace korivane::test
