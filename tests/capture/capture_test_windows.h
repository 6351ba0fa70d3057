#pragma once

#include <cstdint>
#include <string>

#include "gfx/geometry.h"
#include "gfx/rgba_frame.h"
#include "platform/windows.h"
#include "support/window_facts.h"

// The cast of the capture tests: this program, a target application and another one.
namespace korivane::testing {

inline constexpr std::uint32_t OWN = 4242;
inline constexpr std::uint32_t TARGET_PID = 100;
inline constexpr std::uint32_t OTHER_PID = 200;
inline constexpr WindowId TARGET = 0x100;
inline constexpr Rect TARGET_FRAME { 100, 100, 400, 300 };
inline constexpr Rgba WHITE { 255, 255, 255, 255 };

// A shown window with the given frame.
inline WindowFacts window(WindowId id, std::uint32_t process_id, Rect frame, std::string title = "")
{
    return app_window(id, process_id, std::move(title), frame);
}

} // namespace korivane::testing
