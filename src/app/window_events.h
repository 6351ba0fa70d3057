#pragma once

#include <string_view>

#include "app/app_handle.h"

namespace korivane {

// The window-event hook: closing the panel ends the whole program with exit code 0, whatever is
// still running. Every other event passes through untouched.
void on_window_event(AppHandle& app, std::string_view label, WindowEvent event);

} // namespace korivane
