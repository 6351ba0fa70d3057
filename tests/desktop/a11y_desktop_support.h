#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

// The test helpers come first: Xlib's macros (None, Status …) break GoogleTest's headers.
#include <gtest/gtest.h>

#include "locator/search_roots.h"
#include "platform/linux/atspi_a11y.h"
#include "platform/linux/linux_env.h"
#include "platform/linux/linux_windows.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "x11_test_support.h"

namespace korivane::testing {

// Our GTK3 test window in a process of its own, with the rectangles of its controls as the toolkit
// reports them.
class A11yTestWindow {
public:
    explicit A11yTestWindow(std::string const& title)
        : m_report(m_dir.path() / "controls.txt"),
          m_process({ KORIVANE_A11Y_TEST_WINDOW, title, m_report.string() })
    {
        auto const found =
            run_command({ "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$" });
        m_window = std::strtoull(found.output.c_str(), nullptr, 10);
        for (int i = 0; i < 500 && !std::filesystem::exists(m_report); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::istringstream lines(test::read_file(m_report));
        std::string name;
        Rect r;
        while (lines >> name >> r.x >> r.y >> r.width >> r.height)
            m_controls[name] = r;
    }

    WindowId window() const { return m_window; }
    // "Save", "Open", "Wrap", "Note", "Password", "Size", "Print", "Portrait", "Landscape".
    std::map<std::string, Rect> const& controls() const { return m_controls; }

    // Asks the window to show its notebook's second page and to make "Note" a password field, and
    // waits until it has.
    bool change()
    {
        auto const changed = std::filesystem::path(m_report.string() + ".changed");
        kill(m_process.pid(), SIGUSR1);
        for (int i = 0; i < 500 && !std::filesystem::exists(changed); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(changed);
    }

private:
    test::TempDir m_dir;
    std::filesystem::path m_report;
    ChildProcess m_process;
    WindowId m_window = 0;
    std::map<std::string, Rect> m_controls;
};

// gtk3-widget-factory, a third-party GTK3 window full of controls, in a process of its own.
class WidgetFactoryWindow {
public:
    WidgetFactoryWindow() : m_process({ "gtk3-widget-factory" })
    {
        auto const found =
            run_command({ "xdotool", "search", "--sync", "--onlyvisible", "--class", "gtk3-widget-factory" });
        m_window = std::strtoull(found.output.c_str(), nullptr, 10);
    }

    // 0 when it did not show.
    WindowId window() const { return m_window; }

private:
    ChildProcess m_process;
    WindowId m_window = 0;
};

// The widget factory with the ports that read it.
struct WidgetFactoryDesktop {
    WidgetFactoryWindow factory;
    LinuxEnv env;
    LinuxWindows windows { LinuxWindows::application_dirs_from_environment(env) };
    AtspiA11y a11y;

    WindowId window() const { return factory.window(); }
    A11yDesktop desktop() { return A11yDesktop { windows, a11y }; }
};

} // namespace korivane::testing
