#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows.h"
#include "x11_test_support.h"

namespace korivane::testing {

// gtk3-widget-factory in a process of its own, moved to the top-left corner at a given size. With
// `bridge` false it runs without the accessibility bridge: no tree, only pixels.
class WidgetFactory {
public:
    WidgetFactory(bool bridge, std::uint32_t width, std::uint32_t height)
        : m_process(bridge ? std::vector<std::string> { "gtk3-widget-factory" }
                           : std::vector<std::string> { "env", "NO_AT_BRIDGE=1", "gtk3-widget-factory" })
    {
        // This process's window (`env` runs the factory in its own process): the window of a factory
        // that has just been ended may still be listed.
        auto const found = run_command({ "xdotool", "search", "--sync", "--onlyvisible", "--all", "--pid",
                                         std::to_string(m_process.pid()), "--class", "gtk3-widget-factory" });
        m_window = std::strtoull(found.output.c_str(), nullptr, 10);
        auto const id = std::to_string(m_window);
        run_command({ "xdotool", "windowmove", "--sync", id, "0", "0" });
        run_command({ "xdotool", "windowsize", "--sync", id, std::to_string(width), std::to_string(height) });
        // Let the toolkit lay out and draw at the new size.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }

    WindowId window() const { return m_window; }
    // The factory's own process when it was started with the bridge (else the `env` in front of it).
    pid_t pid() const { return m_process.pid(); }

private:
    ChildProcess m_process;
    WindowId m_window = 0;
};

} // namespace korivane::testing
