/*
 * Keeps the window list and the screen's pixels that the fake ports work on. The frame's own
 * corner is (0, 0), so paint subtracts the corner of screen_rect from desktop coordinates;
 * set_screen must run first to size the frame.
 */
#include "platform/fake/fake_desktop.h"

#include <algorithm>

#include "gfx/geometry.h"

namespace korivane {

FakeWindow& FakeDesktop::add_window(WindowFacts facts)
{
    windows.push_back(FakeWindow { std::move(facts), std::nullopt, false });
    // The reference points into the vector, so a later add_window may leave it dangling.
    return windows.back();
}

FakeWindow* FakeDesktop::find_window(WindowId id)
{
    auto it = std::ranges::find_if(windows, [id](FakeWindow const& w) { return w.facts.id == id; });
    return it == windows.end() ? nullptr : &*it;
}

void FakeDesktop::set_screen(Rect rect, Rgba fill)
{
    screen_rect = rect;
    screen = RgbaFrame::filled(rect.width, rect.height, fill);
}

void FakeDesktop::paint(Rect rect, Rgba colour)
{
    auto const area = intersect(rect, screen_rect);
    if (!area)
        return;
    // With the screen at x = -100, an area starting at x = -90 paints from frame column 10.
    for (std::uint32_t y = 0; y < area->height; ++y)
        for (std::uint32_t x = 0; x < area->width; ++x)
            screen.set(static_cast<std::uint32_t>(area->x - screen_rect.x) + x,
                       static_cast<std::uint32_t>(area->y - screen_rect.y) + y, colour);
}

} // namespace korivane
