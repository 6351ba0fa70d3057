/*
 * Decides which windows may be targets and picks the one in front. The overload taking facts holds
 * the rules, the one taking an id fetches the facts first, and foreground_target_window applies
 * them to the focused window's root owner before it scans the top-level windows.
 */
#include "desktop/window_eligibility.h"

#include <algorithm>

#include "desktop/window_primitives.h"

namespace korivane {

bool is_skipped_window_type(WindowType type)
{
    return std::ranges::find(SKIPPED_WINDOW_TYPES, type) != SKIPPED_WINDOW_TYPES.end();
}

bool is_tool_window_type(WindowType type)
{
    return std::ranges::find(TOOL_WINDOW_TYPES, type) != TOOL_WINDOW_TYPES.end();
}

bool is_eligible_target(Windows& windows, WindowFacts const& facts, std::uint32_t own_process_id,
                        bool allow_minimized)
{
    if (!facts.visible)
        return false;
    if (facts.minimized && !allow_minimized)
        return false;
    if (facts.process_id == 0 || facts.process_id == own_process_id)
        return false;
    // A dialog of this program's own windows belongs to the program, whatever process shows it.
    if (auto const owner = root_owner(windows, facts.id); owner && *owner != facts.id) {
        // An owner whose facts cannot be read does not rule the window out.
        auto const owner_facts = windows.facts(*owner);
        if (owner_facts && owner_facts->process_id == own_process_id)
            return false;
    }
    if (facts.cloaked)
        return false;
    if (is_tool_window_type(facts.type) || facts.click_through)
        return false;
    // A minimised window that got this far was allowed by the caller, and neither its rectangle
    // nor its size is checked.
    if (!facts.minimized) {
        if (!facts.window_rect)
            return false;
        // As signed numbers, sizes from 2^31 up turn negative and fail the test too. A side of 100
        // is refused and 101 accepted.
        auto const w = static_cast<std::int32_t>(facts.window_rect->width);
        auto const h = static_cast<std::int32_t>(facts.window_rect->height);
        if (w < static_cast<std::int32_t>(MIN_TARGET_SIDE) || h < static_cast<std::int32_t>(MIN_TARGET_SIDE))
            return false;
    }
    return !is_skipped_window_type(facts.type);
}

bool is_eligible_target(Windows& windows, WindowId window, std::uint32_t own_process_id, bool allow_minimized)
{
    auto const facts = windows.facts(window);
    return facts && is_eligible_target(windows, *facts, own_process_id, allow_minimized);
}

std::optional<TargetWindow> foreground_target_window(Windows& windows)
{
    auto const own = windows.own_process_id();
    if (auto const foreground = windows.foreground_window()) {
        // When a dialog has the focus, its main window becomes the candidate; a window without a
        // root owner stands for itself.
        auto const candidate = root_owner(windows, *foreground).value_or(*foreground);
        // An ineligible candidate, or one without a frame, leads on to the scan below, not to an
        // empty answer.
        if (is_eligible_target(windows, candidate, own, false))
            if (auto const frame = window_frame_rect(windows, candidate))
                return TargetWindow { candidate, *frame };
    }

    std::optional<WindowId> found;
    // The first match wins, so the order of top_level_windows decides the result.
    for (auto const window : windows.top_level_windows()) {
        if (is_eligible_target(windows, window, own, false)) {
            found = window;
            break;
        }
    }
    if (!found)
        return std::nullopt;
    // The owner replaces the window found only if it passes the same rules; otherwise the window
    // itself stays the target.
    if (auto const owner = root_owner(windows, *found);
        owner && *owner != *found && is_eligible_target(windows, *owner, own, false))
        found = owner;
    if (auto const frame = window_frame_rect(windows, *found))
        return TargetWindow { *found, *frame };
    return std::nullopt;
}

} // namespace korivane
