#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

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

} // namespace korivane::test
