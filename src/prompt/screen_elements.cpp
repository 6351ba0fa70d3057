/*
 * Builds the text that lists the screen's interactive elements in the prompt. The block opens with
 * the legends, adding those for states and popups only when the rows can carry such marks, then
 * gives a column header and one row per element in the order received. Each row's position is
 * scaled to the frame, so it stays the same whatever the frame's pixel size or its place on the
 * desktop.
 */
#include "prompt/screen_elements.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "util/unicode.h"

namespace korivane {

namespace {

// The legend's last words point at the system prompt's rule on element ids and greyed-out rows.
constexpr std::string_view LEGEND =
    "\n[Screen Elements] \u2014 interactive elements detected on the current screen.\n"
    "If your target is one of these, set target_element_id to its id (and still fill target_text).\n"
    "A row ending in | DISABLED is greyed out and CANNOT be clicked \u2014 see rule 7.\n";
constexpr std::string_view STATE_LEGEND =
    "| ON or | OFF is a switch or check box's current state, | SELECTED the "
    "current choice, | value=\"...\" a box's current value.\n";
constexpr std::string_view POPUP_LEGEND =
    "| POPUP marks an element of the open menu, list or dialog in front of the window.\n";
constexpr std::string_view HEADER = "id | role | name | center x,y (0-1000)\n";

constexpr std::size_t SHOWN_NAME_CHARS = 60;
constexpr std::string_view ELLIPSIS = "\u2026";

// One coordinate of the element's centre on the frame's 0-1000 grid, halves rounded away from zero.
// The offset is taken in 64 bits so that no pair of 32-bit coordinates can wrap around.
long grid_coordinate(std::int32_t position, std::uint32_t extent, std::int32_t frame_position,
                     std::uint32_t frame_extent)
{
    auto const offset = static_cast<double>(std::int64_t { position } - frame_position);
    // Half the extent moves the offset from the element's edge to its middle. With a frame at
    // -1920 that is 1920 wide, an element at -960 that is 100 wide gives (960 + 50) / 1920 * 1000
    // = 526.04, so 526.
    double const centre = (offset + extent * 0.5) / frame_extent * 1000.0;
    // An element partly outside the frame can have its centre beyond the edge; clamping keeps the
    // result within the 0-1000 the header promises.
    return std::lround(std::clamp(centre, 0.0, 1000.0));
}

} // namespace

std::string screen_elements_block(std::span<ScreenElement const> elements, Rect const& frame,
                                  bool list_states)
{
    // A zero width or height would be a divisor in grid_coordinate, so such a frame has to be
    // turned away before any row is built.
    if (elements.empty() || frame.width == 0 || frame.height == 0)
        return {};

    std::string block(LEGEND);
    if (list_states)
        block += STATE_LEGEND;
    if (std::any_of(elements.begin(), elements.end(), [](ScreenElement const& e) { return e.popup; }))
        block += POPUP_LEGEND;
    block += HEADER;

    for (auto const& element : elements) {
        auto const shown_name = unicode::truncate_chars(element.name, SHOWN_NAME_CHARS);
        // The name was shortened exactly when the kept text has fewer bytes than the full one;
        // only then does the ellipsis follow it, inside the quotes.
        auto const cut = shown_name.size() < element.name.size();
        auto const cx = grid_coordinate(element.rect.x, element.rect.width, frame.x, frame.width);
        auto const cy = grid_coordinate(element.rect.y, element.rect.height, frame.y, frame.height);
        fmt::format_to(std::back_inserter(block), "{} | {} | \"{}{}\" | {},{}", element.id, element.role,
                       shown_name, cut ? ELLIPSIS : std::string_view(), cx, cy);
        if (!element.enabled)
            block += " | DISABLED";
        if (element.popup)
            block += " | POPUP";
        if (list_states && element.state) {
            block += " | ";
            block += *element.state;
        }
        block += '\n';
    }
    return block;
}

} // namespace korivane
