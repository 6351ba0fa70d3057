#pragma once

#include <string>

#include "locator/search_roots.h"
#include "platform/fake/fake_platform.h"
#include "support/window_facts.h"
#include "util/log_capture.h"

namespace korivane::testing {

// A bounds record from a rectangle's position and extents.
inline A11yBounds bounds(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    return A11yBounds { x, y, x + width - 1, y + height - 1 };
}

// Whether a captured line contains the text (for lines that carry a measured time).
inline bool has_line_containing(log::CaptureScope const& logs, std::string_view text)
{
    for (auto const& line : logs.texts())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// One target window (pid 100, at 0,0, 1000 x 800) with an accessible frame of toolkit GTK.
class A11yFixture {
public:
    static constexpr WindowId TARGET = 0x1000;
    static constexpr std::uint32_t PID = 100;

    A11yFixture(std::optional<std::string> toolkit = "GTK")
    {
        platform.fake_desktop().add_window(app_window(TARGET, PID, "Editor", { 0, 0, 1000, 800 }));
        frame = a11y().add_window(TARGET, FakeA11y::control("Window", "Editor", bounds(0, 0, 1000, 800)),
                                  std::move(toolkit));
    }

    FakeA11y& a11y() { return platform.fake_a11y(); }
    A11yDesktop desktop() { return A11yDesktop { *platform.windows, *platform.a11y }; }

    std::size_t add(std::size_t parent, std::string type, std::string name, A11yBounds b)
    {
        return a11y().add_child(parent, FakeA11y::control(std::move(type), std::move(name), b));
    }

    FakePlatform platform;
    std::size_t frame = 0;
};

} // namespace korivane::testing
