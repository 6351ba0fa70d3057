#pragma once

#include <optional>
#include <string>

#include "gfx/geometry.h"
#include "platform/windows.h"

namespace korivane {

// Who a window is: the name shown for it, its application's executable and the title.

// The window's trimmed title (the application part of it for a host of other processes' windows),
// cut to 57 characters and "..." when longer than 60; for an untitled window the executable's stem,
// or "Unknown app" when the executable is unknown.
std::string window_display_name(Windows& windows, WindowId window, std::string const& exe_path);

struct AppIdentity {
    // Lower case; the hosted application's for a host of other processes' windows.
    std::string exe_stem;
    std::string display_name;
    // Executables on this desktop carry no version resource, so this stays empty.
    std::optional<std::string> file_version;

    bool operator==(AppIdentity const&) const = default;
};

struct WindowIdentity {
    std::string exe_stem;
    std::string display_name;
    std::optional<std::string> file_version;
    std::string title;

    bool operator==(WindowIdentity const&) const = default;
};

struct WindowAppInfo {
    std::string display_name;
    // The executable's file name with its extension; empty when it cannot be read.
    std::string exe_name;
    WindowId window = 0;
    Rect frame;

    bool operator==(WindowAppInfo const&) const = default;
};

// None for process 0 or an executable that cannot be read.
std::optional<AppIdentity> resolve_app_identity(Windows& windows, WindowId window);
std::optional<WindowIdentity> read_window_identity(Windows& windows, std::optional<WindowId> window);

// None when the window has no frame.
std::optional<WindowAppInfo> window_app_info(Windows& windows, WindowId window);
std::optional<WindowAppInfo> foreground_app_info(Windows& windows);

} // namespace korivane
