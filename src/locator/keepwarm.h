#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "locator/search_roots.h"
#include "util/clock.h"
#include "util/runtime.h"

// Keeps the accessibility connection to the window being guided warm: one structure-change
// subscription on it while guidance requests stream in, released after two idle minutes.
namespace korivane {

class KeepWarm {
public:
    struct Options {
        std::chrono::milliseconds idle { std::chrono::minutes(2) };
        // How often the thread looks at the clock while nothing arrives.
        std::chrono::milliseconds poll { std::chrono::seconds(1) };
    };

    // Starts the thread "a11y-keepwarm". The ports and the clock must outlive this object.
    KeepWarm(A11yDesktop desktop, Clock const& clock, Options options);
    explicit KeepWarm(A11yDesktop desktop) : KeepWarm(desktop, SystemClock::instance(), Options {}) {}
    // Closes the channel and waits for the thread to drop its subscription and end.
    ~KeepWarm();
    KeepWarm(KeepWarm const&) = delete;
    KeepWarm& operator=(KeepWarm const&) = delete;

    // Asks the thread to hold the window. Never blocks; false when the thread is not running.
    bool send(WindowId window);

    // The sending end of the thread's channel, for a sender that keeps its own handle on it.
    std::shared_ptr<Channel<WindowId>> channel() const { return m_channel; }

    // The window held now, 0 for none. A reader may see a value that is just being replaced.
    WindowId held_window() const { return m_held->load(); }

private:
    std::shared_ptr<Channel<WindowId>> m_channel;
    std::shared_ptr<std::atomic<WindowId>> m_held;
    std::thread m_thread;
};

// The body of the keep-warm thread; ends when the channel is closed.
void run_keepwarm(A11yDesktop desktop, Clock const& clock, KeepWarm::Options options,
                  Channel<WindowId>& receiver, std::atomic<WindowId>& held_window);

// The process's keep-warm thread, started on first use with the given ports; later calls return it
// as it is.
KeepWarm& keepwarm_sender(A11yDesktop desktop);

// The window the process's keep-warm thread holds; 0 when it holds none or was never started.
WindowId keepwarm_window();

} // namespace korivane
