#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korivane {

// An optional text as the relay's log lines show it: Some("text") with quotes, backslashes and line
// breaks escaped, or None.
std::string optional_debug_text(std::optional<std::string_view> text);

} // namespace korivane
