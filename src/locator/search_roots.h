#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/a11y.h"
#include "platform/windows.h"

// Where the accessibility readers start: a window's popups, its search roots, and the kind of
// toolkit it is built with, which decides how it may be queried.
namespace korivane {

// The two ports every accessibility reader needs. Both must outlive the reader.
struct A11yDesktop {
    Windows& windows;
    A11y& a11y;
};

// "Chrome": a Chromium-based window; "Eager": a toolkit whose tree is read in bulk without harm
// (GTK, Qt, Gecko, LibreOffice); "Other".
enum class A11yFramework { Chrome, Eager, Other };

std::string_view to_display_name(A11yFramework framework);

// The framework of a toolkit name as the accessibility bus reports it; exact, case-sensitive names.
A11yFramework framework_of_toolkit(std::optional<std::string> const& toolkit_name);

// Built on Chromium (a browser or an Electron application).
bool is_chromium_window(A11yDesktop desktop, WindowId window);

// A surface of the desktop shell (the desktop, a panel or dock, a notification) that is never a
// target.
bool is_shell_surface_window(WindowFacts const& window);

A11yFramework detect_framework(A11yDesktop desktop, std::optional<WindowId> window);

// The shown windows of the target's process that belong to it: windows it owns, directly or
// through an owner, and menu-like windows without an owner; in the desktop's order, topmost first.
std::vector<WindowId> list_process_popups(A11yDesktop desktop, WindowId target);

// The elements under which to look in a window: its own element; nothing when it has none.
std::vector<A11yElementPtr> window_roots(A11yDesktop desktop, WindowId window);

// The open menus and lists of the window's application that the window manager never sees.
std::vector<A11yElementPtr> transient_roots(A11yDesktop desktop, WindowId window);

} // namespace korivane
