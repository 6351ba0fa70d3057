/*
 * Builds the facts of a visible window for tests, with the frame and window rectangles equal and
 * every fact not set here left at its default.
 */
#pragma once

#include <string>

#include "platform/fake/fake_desktop.h"

namespace korivane::testing {

// A shown, ordinary 800x600 application window.
inline WindowFacts app_window(WindowId id, std::uint32_t process_id, std::string title,
                              Rect rect = { 100, 100, 800, 600 })
{
    WindowFacts facts;
    facts.id = id;
    facts.process_id = process_id;
    facts.title = std::move(title);
    facts.visible = true;
    facts.window_rect = rect;
    facts.frame_rect = rect;
    return facts;
}

} // namespace korivane::testing
