#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"

namespace korivane {

class Shell;
class ShellWindow;

// The "window" and "webview" operations a page may call on its own window (after the shell checked
// its grant). Sizes and positions are answered in physical pixels; calls that set them take
// "unit": "logical" (the default) or "physical".
void call_window_operation(Shell& shell, ShellWindow& window, std::string_view group,
                           std::string_view operation, nlohmann::json const& args, Responder& responder);

// {"x":…,"y":…} of the window's outer position and {"width":…,"height":…} of its inner size, physical.
std::string window_position_json(ShellWindow& window);
std::string window_size_json(ShellWindow& window);

} // namespace korivane
