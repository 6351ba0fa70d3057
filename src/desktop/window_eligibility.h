#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gfx/geometry.h"
#include "platform/windows.h"

namespace korivane {

// Kinds of windows that are never targets nor windows of a target's application: the desktop itself,
// panels and docks, and the short-lived popups that belong to whatever is under them.
inline constexpr std::array SKIPPED_WINDOW_TYPES {
    WindowType::desktop,       WindowType::dock,       WindowType::splash,
    WindowType::dropdown_menu, WindowType::popup_menu, WindowType::tooltip,
    WindowType::notification,  WindowType::combo,      WindowType::dnd,
};

// Floating tool palettes and torn-off menus: part of an application, never a target of their own.
inline constexpr std::array TOOL_WINDOW_TYPES { WindowType::utility, WindowType::toolbar, WindowType::menu };

bool is_skipped_window_type(WindowType type);
bool is_tool_window_type(WindowType type);

// Shown windows smaller than this in either direction are no targets.
inline constexpr std::uint32_t MIN_TARGET_SIDE = 101;

// Whether a window can be a guidance target: visible, not minimised (unless allowed), of another
// process than `own_process_id` and not owned by one of its windows, on screen, not a tool or
// click-through window, at least 101 x 101 when shown, and not of a skipped kind.
bool is_eligible_target(Windows& windows, WindowId window, std::uint32_t own_process_id,
                        bool allow_minimized);
bool is_eligible_target(Windows& windows, WindowFacts const& facts, std::uint32_t own_process_id,
                        bool allow_minimized);

struct TargetWindow {
    WindowId window = 0;
    Rect frame;

    bool operator==(TargetWindow const&) const = default;
};

// "The window in front": the focused window's root owner when it is eligible, else the topmost
// eligible window (or its root owner when that is eligible), with its visible frame.
std::optional<TargetWindow> foreground_target_window(Windows& windows);

} // namespace korivane
